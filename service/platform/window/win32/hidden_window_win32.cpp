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

#include "service/locks/mutex.h"
#include "service/platform/hostlibs/log.h"
#include "service/platform/os/os.h"
#include "service/platform/window/hidden_window.h"

namespace service {

LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int HiddenWindowThreadProc(void* argument);

namespace {

constexpr wchar_t kClassName[] = L"HiddenKelvadorWindowClass";
constexpr wchar_t kWindowTitle[] = L"Kelvador Content Hidden Window";

// A level 6 line: no window, which step failed, and the system's error for it.
void LogNoWindow(const logpos::Position& at, const char* what, const os::Error& error) {
  SERVICE_LOG(kLogFailure, "%s[%d] %s %s reason[%s]", at.source, at.number,
              "service::CreateHiddenNativeWindow", what, error.Describe().c_str());
}

void LogNoWindow(const logpos::Position& at, const char* what, DWORD code) {
  LogNoWindow(at, what, os::SystemError(static_cast<int>(code)));
}

// What the creator and the window thread share for one creation. The thread's argument
// points at it, and so at the creator's event handle, its first member. The thread
// writes `window`, and on failure the step that failed and its error code, before it
// signals the event and touches none of them afterwards.
struct Handshake {
  HANDLE event = nullptr;
  HWND window = nullptr;
  // The step that made no window, and what it was.
  const logpos::Position* failedAt = nullptr;
  const char* failure = nullptr;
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

// Guards the count of the class's users. Held across the class's registration and its
// unregistration, so that a thread never registers the class while another takes it away;
// no window is created or destroyed under it.
Mutex g_classMutex;
// Uses of the window class by running window threads, process-wide for this library.
int g_classUsers GUARDED_BY(g_classMutex) = 0;

// False, with the registration's error code in *error, when the class cannot be had.
bool AcquireWindowClass(HINSTANCE instance, DWORD* error) EXCLUDES(g_classMutex) {
  MutexLock lock(g_classMutex);  // the count and the registration; never a window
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

void ReleaseWindowClass(HINSTANCE instance) EXCLUDES(g_classMutex) {
  MutexLock lock(g_classMutex);  // the count and the unregistration; never a window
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
    handshake->failedAt = &logpos::kWindowClassNotRegistered;
    handshake->failure = "the window class could not be registered";
    SetEvent(event);
    return -1;
  }
  HWND window = CreateWindowExW(0, kClassName, kWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                instance, nullptr);
  handshake->window = window;
  if (window == nullptr) {
    handshake->failedAt = &logpos::kWindowNotCreated;
    handshake->failure = "the window could not be created";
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
    LogNoWindow(logpos::kWindowNoEvent, "no event to wait for the window thread", GetLastError());
    return nullptr;
  }

  Handshake handshake;
  handshake.event = event.get();
  os::Result<std::unique_ptr<os::Thread>> thread =
      os::StartThread(&HiddenWindowThreadProc, &handshake);
  if (!thread) {
    LogNoWindow(logpos::kWindowThreadNotStarted, "the window thread could not be started",
                thread.error());
    return nullptr;
  }
  WaitForSingleObject(event.get(), INFINITE);
  // Letting the thread object go closes its handle; the thread runs on with its loop.
  thread.value().reset();
  if (handshake.failedAt != nullptr) {
    LogNoWindow(*handshake.failedAt, handshake.failure, handshake.error);
  }
  return handshake.window;
}

void CloseHiddenNativeWindow(NativeWindowHandle window) {
  if (window != nullptr) PostMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0);
}

}  // namespace service
