// The hidden native window: what it looks like, how it ends, and how its class follows
// the windows that use it, so that every later window (and every later manager) gets one.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/platform/window/hidden_window.h"
#include "service_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"

namespace service {
namespace {

#if defined(_WIN32)

constexpr wchar_t kClassName[] = L"HiddenKelvadorWindowClass";
constexpr DWORD kThreadEndTimeoutMs = 30000;  // a bound for a broken build, never a pause

HWND AsWindow(NativeWindowHandle window) { return static_cast<HWND>(window); }

bool ClassRegistered() {
  WNDCLASSEXW info = {};
  info.cbSize = sizeof info;
  return GetClassInfoExW(GetModuleHandleW(nullptr), kClassName, &info) != FALSE;
}

// The window's message thread, opened so the test can wait for its end.
class WindowThread {
 public:
  explicit WindowThread(NativeWindowHandle window) {
    DWORD id = GetWindowThreadProcessId(AsWindow(window), nullptr);
    handle_ = id != 0 ? OpenThread(SYNCHRONIZE, FALSE, id) : nullptr;
  }
  ~WindowThread() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;
  bool valid() const { return handle_ != nullptr; }
  bool WaitForEnd() const {
    return handle_ != nullptr && WaitForSingleObject(handle_, kThreadEndTimeoutMs) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Counts the close messages that reach the window, by putting itself in front of the
// window's procedure (allowed from any thread of the process).
std::atomic<int> g_closeMessages{0};
WNDPROC g_originalProc = nullptr;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) ++g_closeMessages;
  return CallWindowProcW(g_originalProc, window, message, wParam, lParam);
}

void CountCloseMessages(NativeWindowHandle window) {
  g_closeMessages = 0;
  g_originalProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(AsWindow(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc)));
  ASSERT_NE(g_originalProc, nullptr);
}

// Closes the window and waits for its thread, so the next test starts from nothing.
void CloseAndWait(NativeWindowHandle window) {
  WindowThread thread(window);
  ASSERT_TRUE(thread.valid());
  CloseHiddenNativeWindow(window);
  ASSERT_TRUE(thread.WaitForEnd());
}

TEST(HiddenWindow, IsAnInvisiblePopupOfItsClassOnItsOwnThread) {
  NativeWindowHandle window = CreateHiddenNativeWindow();
  ASSERT_NE(window, nullptr);
  HWND hwnd = AsWindow(window);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindowVisible(hwnd));

  wchar_t text[256] = {};
  ASSERT_GT(GetClassNameW(hwnd, text, 256), 0);
  EXPECT_STREQ(text, kClassName);
  ASSERT_GT(GetWindowTextW(hwnd, text, 256), 0);
  EXPECT_STREQ(text, L"Kelvador Content Hidden Window");

  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  EXPECT_NE(style & WS_POPUP, 0u);
  EXPECT_EQ(style & WS_VISIBLE, 0u);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_EXSTYLE), 0);
  RECT rect = {};
  ASSERT_TRUE(GetWindowRect(hwnd, &rect));
  EXPECT_EQ(rect.right - rect.left, 0);
  EXPECT_EQ(rect.bottom - rect.top, 0);
  EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)),
            GetModuleHandleW(nullptr));

  DWORD process = 0;
  DWORD thread = GetWindowThreadProcessId(hwnd, &process);
  EXPECT_EQ(process, GetCurrentProcessId());
  EXPECT_NE(thread, GetCurrentThreadId());

  CloseAndWait(window);
}

TEST(HiddenWindow, CloseDeliversOneCloseMessageAndEndsTheThread) {
  CloseHiddenNativeWindow(nullptr);  // nothing to close: nothing happens

  NativeWindowHandle window = CreateHiddenNativeWindow();
  ASSERT_NE(window, nullptr);
  CountCloseMessages(window);
  WindowThread thread(window);
  ASSERT_TRUE(thread.valid());

  CloseHiddenNativeWindow(window);
  ASSERT_TRUE(thread.WaitForEnd());
  EXPECT_EQ(g_closeMessages.load(), 1);
  EXPECT_FALSE(IsWindow(AsWindow(window)));
  // The last window gone, its class is gone too: no class is left whose procedure
  // could outlive this code.
  EXPECT_FALSE(ClassRegistered());
}

TEST(HiddenWindow, LaterAndConcurrentWindowsEachGetTheirOwn) {
  NativeWindowHandle first = CreateHiddenNativeWindow();
  ASSERT_NE(first, nullptr);
  CloseAndWait(first);
  EXPECT_FALSE(ClassRegistered());

  // After the first was closed.
  NativeWindowHandle second = CreateHiddenNativeWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(IsWindow(AsWindow(second)));

  // Beside a live one: both use the class, and closing one leaves it to the other.
  NativeWindowHandle third = CreateHiddenNativeWindow();
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third, second);
  EXPECT_NE(GetWindowThreadProcessId(AsWindow(second), nullptr),
            GetWindowThreadProcessId(AsWindow(third), nullptr));
  CloseAndWait(second);
  EXPECT_TRUE(ClassRegistered());
  EXPECT_TRUE(IsWindow(AsWindow(third)));

  NativeWindowHandle fourth = CreateHiddenNativeWindow();
  ASSERT_NE(fourth, nullptr);
  CloseAndWait(third);
  CloseAndWait(fourth);
  EXPECT_FALSE(ClassRegistered());
}

// The "NativeWindow" setting of an initialised manager, as a window handle.
NativeWindowHandle PublishedWindow(IServiceMgr* mgr) {
  const char* text = mgr->GetServiceCfg()->Get("NativeWindow");
  if (text == nullptr) return nullptr;
  EXPECT_EQ(std::string(text).size(), 16u) << text;
  return reinterpret_cast<NativeWindowHandle>(
      static_cast<uintptr_t>(std::strtoull(text, nullptr, 16)));
}

// A manager created after an earlier one was destroyed gets a window of its own.
TEST(HiddenWindow, EachManagerInTurnPublishesItsWindow) {
  testing_support::TempDir modules;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ZOLServiceMrgInit(), 0);
    IServiceMgr* mgr = ZOLServiceMrgAcqire();
    ASSERT_NE(mgr, nullptr);
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr->Init(modules.Utf8().c_str());
    NativeWindowHandle window = PublishedWindow(mgr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsWindow(AsWindow(window)));
    CountCloseMessages(window);
    WindowThread thread(window);
    ASSERT_TRUE(thread.valid());

    ZOLServiceMrgUnInit();
    ASSERT_TRUE(thread.WaitForEnd());
    EXPECT_EQ(g_closeMessages.load(), 1);
    EXPECT_FALSE(ClassRegistered());
  }
}

// Someone else has registered a class of that name under the executable first (here the
// test): no window can be made. Init still returns 0 and publishes nothing, and the log
// says why, with the system's error.
TEST(HiddenWindow, AWindowThatCannotBeMadeIsLoggedWithTheSystemsError) {
  WNDCLASSEXW other = {};
  other.cbSize = sizeof other;
  other.lpfnWndProc = &DefWindowProcW;
  other.hInstance = GetModuleHandleW(nullptr);
  other.lpszClassName = kClassName;
  ASSERT_NE(RegisterClassExW(&other), 0);
  const std::string expected =
      testing_support::Position(logpos::kWindowClassNotRegistered) +
      " service::CreateHiddenNativeWindow the window class could not be registered "
      "reason[error 1410: ";
  {
    testing_support::LogCapture log;
    EXPECT_EQ(CreateHiddenNativeWindow(), nullptr);
    const std::vector<testing_support::LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].text.rfind(expected, 0), 0u) << lines[0].text;
    EXPECT_EQ(lines[0].text.back(), ']');
  }
  {
    testing_support::TempDir modules;
    ASSERT_EQ(ZOLServiceMrgInit(), 0);
    IServiceMgr* mgr = ZOLServiceMrgAcqire();
    ASSERT_NE(mgr, nullptr);
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    testing_support::LogCapture log;
    EXPECT_EQ(mgr->Init(modules.Utf8().c_str()), 0);
    EXPECT_EQ(mgr->GetServiceCfg()->Get("NativeWindow"), nullptr);
    EXPECT_EQ(log.Matching(expected).size(), 1u);
    ZOLServiceMrgUnInit();
  }
  ASSERT_TRUE(UnregisterClassW(kClassName, GetModuleHandleW(nullptr)));

  // Once the class is free again, windows are made again.
  NativeWindowHandle window = CreateHiddenNativeWindow();
  ASSERT_NE(window, nullptr);
  CloseAndWait(window);
}

#else  // !_WIN32

TEST(HiddenWindow, NoneOnPosix) {
  EXPECT_EQ(CreateHiddenNativeWindow(), nullptr);
  CloseHiddenNativeWindow(nullptr);

  testing_support::TempDir modules;
  ASSERT_EQ(ZOLServiceMrgInit(), 0);
  IServiceMgr* mgr = ZOLServiceMrgAcqire();
  ASSERT_NE(mgr, nullptr);
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  mgr->Init(modules.Utf8().c_str());
  EXPECT_EQ(mgr->GetServiceCfg()->Get("NativeWindow"), nullptr);
  ZOLServiceMrgUnInit();
}

#endif

}  // namespace
}  // namespace service
