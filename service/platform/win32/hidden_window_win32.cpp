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
#include <windows.h>

#include <memory>
#include <mutex>

#include "hidden_window.h"
#include "os.h"

namespace service {

LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int HiddenWindowThreadProc(void* argument);

namespace {

constexpr wchar_t kClassName[] = L"HiddenKelvadorWindowClass";
constexpr wchar_t kWindowTitle[] = L"Kelvador Content Hidden Window";

// What the creator and the window thread share for one creation. The thread's argument
// points at it, and so at the creator's event handle, its first member. The thread
// writes `window` before it signals the event and touches neither afterwards.
struct Handshake {
  HANDLE event = nullptr;
  HWND window = nullptr;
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

bool AcquireWindowClass(HINSTANCE instance) {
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
    if (RegisterClassExW(&windowClass) == 0) return false;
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

  if (!AcquireWindowClass(instance)) {
    handshake->window = nullptr;
    SetEvent(event);
    return -1;
  }
  HWND window = CreateWindowExW(0, kClassName, kWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
  handshake->window = window;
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
  if (event.get() == nullptr) return nullptr;

  Handshake handshake;
  handshake.event = event.get();
  std::unique_ptr<os::Thread> thread = os::Thread::Start(&HiddenWindowThreadProc, &handshake);
  if (!thread) return nullptr;
  WaitForSingleObject(event.get(), INFINITE);
  // Letting the thread object go closes its handle; the thread runs on with its loop.
  thread.reset();
  return handshake.window;
}

void CloseHiddenNativeWindow(NativeWindowHandle window) {
  if (window != nullptr) PostMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0);
}

}  // namespace service
