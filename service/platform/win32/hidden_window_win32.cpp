// The hidden native window on Windows: an invisible popup window of the class
// "HiddenKelvadorWindowClass", owned by a thread of its own that runs its message loop
// until the window is closed.
//
// The class is registered under the executable's instance, but its window procedure is
// code of this library. So the class must not outlive the windows that use it: each
// window thread holds one use of the class, and the last thread to finish unregisters it.
// The next window registers it again. The library itself stays mapped for the life of
// the process (it pins itself when loaded), so a window thread may outlive the host's
// last FreeLibrary.
//
// The manager goes on without a window when none can be made, but says why in the log.
#include <windows.h>

#include <memory>
#include <mutex>

#include "hidden_window.h"
#include "log.h"
#include "os.h"

namespace service {

LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int HiddenWindowThreadProc(void* argument);

namespace {

constexpr wchar_t kClassName[] = L"HiddenKelvadorWindowClass";
constexpr wchar_t kWindowTitle[] = L"Kelvador Content Hidden Window";

constexpr const char kWindowSource[] = "service/platform/win32/hidden_window_win32.cpp";
// Position numbers of the failure lines.
constexpr int kPositionClass = 1;
constexpr int kPositionWindow = 2;
constexpr int kPositionThread = 3;
constexpr int kPositionEvent = 4;

// A level 6 line: no window, which step failed, and the system's error for it.
void LogNoWindow(int position, const char* what, DWORD code) {
  SERVICE_LOG(kLogFailure, "%s[%d] %s %s reason[%s]", kWindowSource, position,
              "service::CreateHiddenNativeWindow", what,
              os::SystemError(static_cast<int>(code)).Describe().c_str());
}

// What the creator and the window thread share for one creation. The thread's argument
// points at it, and so at the creator's event handle, its first member. The thread
// writes `window`, and on failure the step that failed and its error code, before it
// signals the event and touches none of them afterwards.
struct Handshake {
  HANDLE event = nullptr;
  HWND window = nullptr;
  int failedStep = 0;  // kPositionClass or kPositionWindow when there is no window
  DWORD error = 0;
};

// Closes the handshake event when the creation is over.
class EventHandle {
 public:
  explicit EventHandle(HANDLE event) : event_(event) {}
  ~EventHandle() {
    if (event_ != nullptr) CloseHandle(event_);
  }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  HANDLE get() const { return event_; }

 private:
  HANDLE event_;
};

// Uses of the window class by running window threads, process-wide for this library.
std::mutex g_classMutex;
int g_classUsers = 0;

// False, with the registration's error code in *error, when the class cannot be had.
bool AcquireWindowClass(HINSTANCE instance, DWORD* error) {
  std::lock_guard<std::mutex> lock(g_classMutex);
  if (g_classUsers == 0) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = 0;
    windowClass.lpfnWndProc = &HiddenWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    if (RegisterClassExW(&windowClass) == 0) {
      *error = GetLastError();
      return false;
    }
  }
  ++g_classUsers;
  return true;
}

void ReleaseWindowClass(HINSTANCE instance) {
  std::lock_guard<std::mutex> lock(g_classMutex);
  if (--g_classUsers == 0) UnregisterClassW(kClassName, instance);
}

}  // namespace

LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  // The class is a Unicode class, so its messages carry UTF-16 text (the title in
  // WM_NCCREATE among them) and take the Unicode default processing.
  return DefWindowProcW(window, message, wParam, lParam);
}

int HiddenWindowThreadProc(void* argument) {
  auto* handshake = static_cast<Handshake*>(argument);
  const HANDLE event = handshake->event;
  HINSTANCE instance = GetModuleHandleW(nullptr);

  if (!AcquireWindowClass(instance, &handshake->error)) {
    handshake->window = nullptr;
    handshake->failedStep = kPositionClass;
    SetEvent(event);
    return -1;
  }
  HWND window = CreateWindowExW(0, kClassName, kWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
  handshake->window = window;
  if (window == nullptr) {
    handshake->failedStep = kPositionWindow;
    handshake->error = GetLastError();
  }
  SetEvent(event);  // from here on the handshake belongs to the creator alone
  if (window == nullptr) {
    ReleaseWindowClass(instance);
    return -1;
  }

  ShowWindow(window, SW_HIDE);
  UpdateWindow(window);
  MSG message;
  // GetMessageW gives -1 on failure; that ends the loop as well as WM_QUIT does.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A loop ended by anything but the window's own destruction leaves the window behind;
  // it must go before the class can.
  if (IsWindow(window)) DestroyWindow(window);
  ReleaseWindowClass(instance);
  return 0;
}

NativeWindowHandle CreateHiddenNativeWindow() {
  // Without the event the creator could not wait for the window thread's result.
  EventHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (event.get() == nullptr) {
    LogNoWindow(kPositionEvent, "no event to wait for the window thread", GetLastError());
    return nullptr;
  }

  Handshake handshake;
  handshake.event = event.get();
  std::unique_ptr<os::Thread> thread = os::Thread::Start(&HiddenWindowThreadProc, &handshake);
  if (!thread) {
    SERVICE_LOG(kLogFailure, "%s[%d] %s the window thread could not be started", kWindowSource,
                kPositionThread, "service::CreateHiddenNativeWindow");
    return nullptr;
  }
  WaitForSingleObject(event.get(), INFINITE);
  // Letting the thread object go closes its handle; the thread runs on with its loop.
  thread.reset();
  if (handshake.failedStep == kPositionClass) {
    LogNoWindow(kPositionClass, "the window class could not be registered", handshake.error);
  } else if (handshake.failedStep == kPositionWindow) {
    LogNoWindow(kPositionWindow, "the window could not be created", handshake.error);
  }
  return handshake.window;
}

void CloseHiddenNativeWindow(NativeWindowHandle window) {
  if (window != nullptr) PostMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0);
}

}  // namespace service
