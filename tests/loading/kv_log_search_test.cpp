// Where the manager finds the host's KV_log library: a copy the process has loaded
// already, else the one beside the executable, else the one beside the manager library;
// never one planted in the working directory or on PATH (Windows), nor one that an empty
// entry of LD_LIBRARY_PATH leads to (POSIX). This program lives in a
// folder of its own without KV_log and runs in a working directory that holds a planted
// copy, which has an entry of its own ("KVLogPlanted"). CTest runs each case in a process
// of its own (tests/loading/CMakeLists.txt).
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include "tests/loading/on_path.h"
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "service/manager/core/mgr.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/os/os.h"
#include "tests/loading/planted.h"
#include "tests/support/test_paths.h"

namespace service {
namespace {

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::PathUtf8;

fs::path ProgramDir() {
  const os::Result<std::string> program = os::ExecutablePath();
  EXPECT_TRUE(program.ok()) << program.error().Describe();
  return fs::u8path(program.value()).parent_path();
}

fs::path BesideProgram() { return ProgramDir() / hostlib::kKvLogLibraryName; }
fs::path Planted() {
  return fs::absolute(fs::u8path(LOADING_PLANTED_DIR)) / hostlib::kKvLogLibraryName;
}
fs::path HostsCopy() { return BinDir() / hostlib::kKvLogLibraryName; }

// The file of the KV_log library the process has loaded; empty when there is none.
fs::path LoadedKvLog() {
#if defined(_WIN32)
  HMODULE module = GetModuleHandleW(fs::path(hostlib::kKvLogLibraryName).wstring().c_str());
  if (module == nullptr) return fs::path();
  wchar_t file[32768];
  const DWORD length = GetModuleFileNameW(module, file, 32768);
  return length == 0 ? fs::path() : fs::path(std::wstring(file, length));
#else
  void* library = dlopen(hostlib::kKvLogLibraryName, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return fs::path();
  Dl_info info{};
  const bool found = dladdr(dlsym(library, "KVLogEx"), &info) != 0 && info.dli_fname != nullptr;
  dlclose(library);
  return found ? fs::path(info.dli_fname) : fs::path();
#endif
}

bool Same(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

#if defined(_WIN32)
using loading_test::OnPath;
#endif

class KvLogSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ignored;
    fs::remove(BesideProgram(), ignored);  // left over by a broken run
    // The premises: a planted copy where the program runs, none loaded yet.
    ASSERT_TRUE(fs::exists(fs::current_path() / hostlib::kKvLogLibraryName));
    ASSERT_TRUE(Same(fs::current_path() / hostlib::kKvLogLibraryName, Planted()));
    ASSERT_EQ(LoadedKvLog(), fs::path());
#if defined(_WIN32)
    onPath_ = std::make_unique<OnPath>(Planted().parent_path());
#endif
  }
  void TearDown() override {
    EXPECT_EQ(loading_test::PlantedRan(), "") << "the planted copy ran";
    std::error_code ignored;
    fs::remove(BesideProgram(), ignored);
  }

#if defined(_WIN32)
  std::unique_ptr<OnPath> onPath_;
#endif
};

TEST_F(KvLogSearch, APlantedCopyIsNeverLoaded) {
  hostlib::KvLogBindingPtr bound = hostlib::BindKvLog();
  EXPECT_EQ(bound, nullptr);
  EXPECT_EQ(hostlib::KVLogEx.load(), nullptr);
  EXPECT_EQ(LoadedKvLog(), fs::path()) << "a KV_log was loaded";
  hostlib::UnbindKvLog(std::move(bound));

  // A whole manager does without it as well.
  ServiceMgr* mgr = CreateServiceMgr();
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(hostlib::KVLogEx.load(), nullptr);
  EXPECT_EQ(LoadedKvLog(), fs::path()) << "a KV_log was loaded";
  EXPECT_EQ(mgr->Release(), 0);
}

TEST_F(KvLogSearch, TheCopyBesideTheExecutableIsTaken) {
  fs::copy_file(HostsCopy(), BesideProgram());
  hostlib::KvLogBindingPtr bound = hostlib::BindKvLog();
  ASSERT_NE(bound, nullptr);
  EXPECT_NE(hostlib::KVLogEx.load(), nullptr);
  EXPECT_EQ(os::FindSymbol(bound->library(), "KVLogPlanted"), nullptr);
  EXPECT_TRUE(Same(LoadedKvLog(), BesideProgram())) << PathUtf8(LoadedKvLog());
  hostlib::UnbindKvLog(std::move(bound));
}

// The host loaded its own from wherever it keeps it: the manager shares that one, with a
// reference of its own, and leaves it loaded for the host when it lets it go.
TEST_F(KvLogSearch, ACopyTheHostHasLoadedIsShared) {
  fs::copy_file(HostsCopy(), BesideProgram());  // not taken while the host's is loaded
  os::LoadResult hosts = os::LoadLibraryUtf8(PathUtf8(HostsCopy()));
  ASSERT_NE(hosts.value(), nullptr) << hosts.error().Describe();

  hostlib::KvLogBindingPtr bound = hostlib::BindKvLog();
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(bound->library(), hosts.value());
  EXPECT_TRUE(Same(LoadedKvLog(), HostsCopy())) << PathUtf8(LoadedKvLog());
  hostlib::UnbindKvLog(std::move(bound));
  EXPECT_TRUE(Same(LoadedKvLog(), HostsCopy())) << "the host's load was given back";
  EXPECT_NE(os::FindSymbol(hosts.value(), "KVLogEx"), nullptr);
  os::FreeLibraryHandle(hosts.value());
}

// A host that keeps the manager library and KV_log in a folder of their own, away from
// its executable.
TEST_F(KvLogSearch, TheCopyBesideTheManagerLibraryIsTaken) {
  testing_support::TempDir folder("svcmgr-manager-folder");
  const fs::path managerFile = folder.path() / fs::u8path(LOADING_MANAGER_FILE).filename();
  fs::copy_file(fs::u8path(LOADING_MANAGER_FILE), managerFile);
  fs::copy_file(HostsCopy(), folder.path() / hostlib::kKvLogLibraryName);

  // Its own imports (tessel, vigilo) are loaded already, by this program.
  const os::LoadResult manager = os::LoadLibraryUtf8(PathUtf8(managerFile));
  ASSERT_TRUE(manager.ok()) << manager.error().Describe();
  using ExportFn = int (*)();
  auto init = reinterpret_cast<ExportFn>(os::FindSymbol(manager.value(), "ZOLServiceMrgInit"));
  auto uninit = reinterpret_cast<ExportFn>(os::FindSymbol(manager.value(), "ZOLServiceMrgUnInit"));
  ASSERT_NE(init, nullptr);
  ASSERT_NE(uninit, nullptr);

  EXPECT_EQ(init(), 0);  // the manager is made, and binds KV_log
  EXPECT_TRUE(Same(LoadedKvLog(), folder.path() / hostlib::kKvLogLibraryName))
      << PathUtf8(LoadedKvLog());
  uninit();  // the last one: the manager is destroyed and gives KV_log back
#if !defined(SERVICEMGR_KEEP_LIBRARIES_LOADED)
  EXPECT_EQ(LoadedKvLog(), fs::path());
#endif
  os::FreeLibraryHandle(manager.value());
}

}  // namespace
}  // namespace service
