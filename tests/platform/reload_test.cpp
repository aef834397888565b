// A host that loads the manager library, initialises a manager, shuts it down, unloads the
// library and then does it all again: every round must get a window of its own, and no
// window class may be left behind that points at the code of an unloaded library.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "service_api.h"
#include "test_paths.h"

namespace {

constexpr wchar_t kClassName[] = L"HiddenKelvadorWindowClass";
constexpr DWORD kThreadEndTimeoutMs = 30000;  // a bound for a broken build, never a pause

using InitFn = int (*)();
using AcqireFn = service::IServiceMgr* (*)();

// GetProcAddress's result as the entry's own type, through an untyped pointer.
template <typename Fn>
Fn Entry(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

bool ClassInfo(WNDCLASSEXW* info) {
  *info = {};
  info->cbSize = sizeof *info;
  return GetClassInfoExW(GetModuleHandleW(nullptr), kClassName, info) != FALSE;
}

TEST(ManagerReload, EachLoadOfTheLibraryGetsItsOwnWindow) {
  testing_support::TempDir modules;
  ASSERT_EQ(GetModuleHandleW(L"servicemgr.dll"), nullptr);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // By its bare name: the program's own folder, where the build puts it, comes first.
    HMODULE library = LoadLibraryW(L"servicemgr.dll");
    ASSERT_NE(library, nullptr);
    auto init = Entry<InitFn>(library, "ZOLServiceMrgInit");
    auto uninit = Entry<InitFn>(library, "ZOLServiceMrgUnInit");
    auto acqire = Entry<AcqireFn>(library, "ZOLServiceMrgAcqire");
    ASSERT_TRUE(init != nullptr && uninit != nullptr && acqire != nullptr);

    ASSERT_EQ(init(), 0);
    service::IServiceMgr* mgr = acqire();
    ASSERT_NE(mgr, nullptr);
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr->Init(modules.Utf8().c_str());
    const char* published = mgr->GetServiceCfg()->Get("NativeWindow");
    ASSERT_NE(published, nullptr);
    HWND window = reinterpret_cast<HWND>(
        static_cast<uintptr_t>(std::strtoull(published, nullptr, 16)));
    ASSERT_TRUE(IsWindow(window));

    // The class in use is the one of this load of the library.
    WNDCLASSEXW info;
    ASSERT_TRUE(ClassInfo(&info));
    HMODULE owner = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(info.lpfnWndProc), &owner));
    EXPECT_EQ(owner, library);

    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(window, nullptr));
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(uninit(), 0);
    FreeLibrary(library);
    // The window thread keeps the library loaded until it has ended; then both are gone.
    EXPECT_EQ(WaitForSingleObject(thread, kThreadEndTimeoutMs), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(GetModuleHandleW(L"servicemgr.dll"), nullptr);
    EXPECT_FALSE(ClassInfo(&info));
  }
}

}  // namespace
