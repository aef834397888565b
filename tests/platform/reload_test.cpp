// A host that loads the manager library, initialises a manager, shuts it down, unloads the
// library and then does it all again. The library stays mapped from its first load to the
// end of the process (it pins itself), so every load finds the same mapping; every round
// must still get a manager with a window of its own, and a window class is registered
// only while a window thread uses it. A manager that outlives the host's unload goes,
// with its window, when the host drops its last object, without pulling code from under
// anyone. (tests/unload runs the same cycles through the whole road, on every platform.)
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "service_api.h"
#include "tests/support/test_paths.h"

namespace {

constexpr wchar_t kClassName[] = L"HiddenKelvadorWindowClass";
constexpr DWORD kThreadEndTimeoutMs = 30000;  // a bound for a broken build, never a pause

using InitFn = int (*)();
using AcqireFn = service::IServiceMgr* (*)();

// The thread of a manager's published window, opened for waiting; null if none.
HANDLE WindowThread(service::IServiceMgr* mgr) {
  const char* published = mgr->GetServiceCfg()->Get("NativeWindow");
  if (published == nullptr) return nullptr;
  HWND window =
      reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(published, nullptr, 16)));
  if (!IsWindow(window)) return nullptr;
  return OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(window, nullptr));
}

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

TEST(ManagerReload, EachLoadFindsTheSameMappingAndMakesAManagerWithItsOwnWindow) {
  testing_support::TempDir modules;
  HMODULE mapping = GetModuleHandleW(L"servicemgr.dll");  // null unless loaded before

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // By its bare name: the program's own folder, where the build puts it, comes first.
    HMODULE library = LoadLibraryW(L"servicemgr.dll");
    ASSERT_NE(library, nullptr);
    if (mapping == nullptr) mapping = library;
    EXPECT_EQ(library, mapping);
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
    HWND window =
        reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(published, nullptr, 16)));
    ASSERT_TRUE(IsWindow(window));

    // The class in use is the library's.
    WNDCLASSEXW info;
    ASSERT_TRUE(ClassInfo(&info));
    HMODULE owner = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(info.lpfnWndProc), &owner));
    EXPECT_EQ(owner, library);

    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(window, nullptr));
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(uninit(), 0);
    FreeLibrary(library);
    // The window thread ends with its window, and the class goes with the last of them;
    // the library stays.
    EXPECT_EQ(WaitForSingleObject(thread, kThreadEndTimeoutMs), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_FALSE(ClassInfo(&info));
    EXPECT_EQ(GetModuleHandleW(L"servicemgr.dll"), mapping);
  }
}

TEST(ManagerReload, AManagerThatOutlivesTheUnloadGoesWithTheHostsLastObject) {
  const std::string modules = testing_support::PathUtf8(testing_support::BinDir() / "modules");

  HMODULE first = LoadLibraryW(L"servicemgr.dll");
  ASSERT_NE(first, nullptr);
  auto init = Entry<InitFn>(first, "ZOLServiceMrgInit");
  auto uninit = Entry<InitFn>(first, "ZOLServiceMrgUnInit");
  auto acqire = Entry<AcqireFn>(first, "ZOLServiceMrgAcqire");
  ASSERT_TRUE(init != nullptr && uninit != nullptr && acqire != nullptr);

  // A session kept past the last UnInit keeps the manager, and its window, alive.
  ASSERT_EQ(init(), 0);
  auto* old = static_cast<service::IServiceMgrEx*>(acqire());
  ASSERT_NE(old, nullptr);
  old->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
  old->Init(modules.c_str());
  HANDLE oldThread = WindowThread(old);
  ASSERT_NE(oldThread, nullptr);
  std::shared_ptr<service::IService> engine = old->GetService(service::EngineServiceGuid);
  ASSERT_NE(engine, nullptr);
  service::ISession* session = engine->CreateSession(nullptr);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(uninit(), 0);
  FreeLibrary(first);  // the host's last load: the library stays, its objects work
  EXPECT_EQ(GetModuleHandleW(L"servicemgr.dll"), first);
  EXPECT_EQ(WaitForSingleObject(oldThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The host's last object goes: the manager, and with it its window thread.
  EXPECT_EQ(engine->DestroySession(session), 0);
  engine.reset();
  EXPECT_EQ(WaitForSingleObject(oldThread, kThreadEndTimeoutMs), WAIT_OBJECT_0);
  CloseHandle(oldThread);

  // Loaded again: the same mapping, and a new manager with a window of its own.
  HMODULE second = LoadLibraryW(L"servicemgr.dll");
  ASSERT_EQ(second, first);
  ASSERT_EQ(init(), 0);
  service::IServiceMgr* fresh = acqire();
  ASSERT_NE(fresh, nullptr);
  fresh->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
  fresh->Init(modules.c_str());
  HANDLE freshThread = WindowThread(fresh);
  ASSERT_NE(freshThread, nullptr);
  ASSERT_EQ(uninit(), 0);
  FreeLibrary(second);
  EXPECT_EQ(WaitForSingleObject(freshThread, kThreadEndTimeoutMs), WAIT_OBJECT_0);
  CloseHandle(freshThread);
  EXPECT_EQ(GetModuleHandleW(L"servicemgr.dll"), first);
  WNDCLASSEXW info;
  EXPECT_FALSE(ClassInfo(&info));
}

}  // namespace
