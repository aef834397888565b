// The manager's end on a release path: a manager whose last reference goes through a
// host's object, not inside the exports, may be destroyed under the platform's loader
// lock (a host plugin dropping a service from its global destructors), so it waits for no
// thread: not for a running GPU probe, not for the background preload. The KV_log library
// stays loaded until the last probe that calls into it has ended, however the probe was
// started. This program does not link the KV_log stand-in, so the library is really
// unloaded when the last holder lets go (except in the sanitizer builds, which keep every
// library loaded); the kvCUDA stand-in keeps a probe running on request.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostlib_test_api.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/os/os.h"
#include "service/platform/probe/gpu_probe.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/everything_released.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

using fake_module::CallActions;
using fake_module::FakeModule;
using testing_support::Gate;
using testing_support::LogCapture;
using testing_support::WaitUntil;
using testing_support::WithinBound;

#if defined(SERVICEMGR_KEEP_LIBRARIES_LOADED)
constexpr bool kLibrariesReallyUnload = false;
#else
constexpr bool kLibrariesReallyUnload = true;
#endif

// The KV_log stand-in as the manager loaded it, if it is in the process; an extra load is
// taken only for the moment of the call.
bool KvLogMapped() {
#if defined(_WIN32)
  return GetModuleHandleW(L"KV_log.dll") != nullptr;
#else
  void* handle = dlopen(hostlib::kKvLogLibraryName, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

// Tells the loaded KV_log stand-in where the probe library is. Its state goes with it when
// it is unloaded, so this is done again for each library load the manager makes.
void PointLoadedKvLogAtTheProbeLibrary() {
  ASSERT_TRUE(KvLogMapped());
  os::LibraryHandle library = os::LoadHostLibrary(hostlib::kKvLogLibraryName).value();
  using SetAppPathFn = void (*)(const wchar_t*);
  auto set = reinterpret_cast<SetAppPathFn>(os::FindSymbol(library, "KVLogTestSetAppPath"));
  ASSERT_NE(set, nullptr);
  set(testing_support::BinDir().wstring().c_str());
  os::FreeLibraryHandle(library);
}

// Where libraries really unload: the last holder of KV_log lets go of it soon.
void ExpectKvLogUnloaded() {
  if (!kLibrariesReallyUnload) return;
  EXPECT_TRUE(WaitUntil([] { return !KvLogMapped(); }));
}

class ReleasePath : public ::testing::Test {
 protected:
  void SetUp() override {
    KvCudaTestReset();
    KvCudaTestHold(0);
    if (kLibrariesReallyUnload) {
      ASSERT_FALSE(KvLogMapped());
    }
  }
  void TearDown() override {
    KvCudaTestHold(0);
    gpuEncodeProbe.Join();
    testing_support::GiveBackInitsAndExpectNoManager();
    // Nothing holds the library any more.
    ExpectKvLogUnloaded();
  }

  // Init through the exports, with a probe directory configured, and Init of the manager.
  IServiceMgrEx* BringUpWithProbe(const std::string& modules) {
    ZOLServiceMrgInit();
    auto* mgr = static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire());
    if (mgr == nullptr) return nullptr;
    PointLoadedKvLogAtTheProbeLibrary();
    mgr->GetServiceCfg()->Insert("SetCfgPath", xmlDir_.Utf8().c_str());
    mgr->Init(modules.c_str());
    return mgr;
  }

  testing_support::TempDir xmlDir_{"svcmgr-release-path"};
  testing_support::TempDir noModules_{"svcmgr-release-path-none"};
};

// The manager outlives its last UnInit through a reference the host holds; the host's
// Release destroys it while its probe is still inside the probe library. That Release may
// run under the platform's loader lock, so it must not wait for the probe; the probe ends
// later with its own load of KV_log, which goes only then.
TEST_F(ReleasePath, AReleaseOutsideTheExportsDoesNotWaitForTheProbe) {
  KvCudaTestHold(1);
  ASSERT_NE(BringUpWithProbe(noModules_.Utf8()), nullptr);
  ASSERT_TRUE(WaitUntil([] { return KvCudaTestWaiting() == 1; }));
  auto* held = static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire());
  ASSERT_NE(held, nullptr);
  held->AddRef();  // as a host's service would
  ZOLServiceMrgUnInit();

  LogCapture log;
  WithinBound(
      "the host's last Release", [held] { EXPECT_EQ(held->Release(), 0); },
      [] { KvCudaTestHold(0); });
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
  EXPECT_EQ(hostlib::KVLogEx.load(), nullptr);  // the manager's binding is gone ...
  EXPECT_TRUE(KvLogMapped());                   // ... but not the probe's

  KvCudaTestHold(0);
  ExpectKvLogUnloaded();
  EXPECT_EQ(KvCudaTestCallCount(), 1);
}

// A probe started while a host's object is being released (here by a module whose
// destroyService starts one, as the last session of a service kept past the last UnInit
// ends) holds KV_log of its own: the manager, destroyed next, unloads nothing under it.
TEST_F(ReleasePath, AProbeStartedOnAReleasePathKeepsKvLogLoaded) {
  FakeModule playback("svcplayback");
  ASSERT_TRUE(playback.ok()) << playback.LoadError();
  static std::string probeDir;
  probeDir = xmlDir_.Utf8();
  playback.SetCallHook(
      [](const char*, const char* call, void*) {
        if (std::string(call) == "destroyService") ZolServiceHelpTestEncoder(probeDir.c_str());
      },
      nullptr);

  ZOLServiceMrgInit();
  auto* mgr = static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire());
  ASSERT_NE(mgr, nullptr);
  PointLoadedKvLogAtTheProbeLibrary();
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
  mgr->Init(fake_module::ModulesDir().c_str());
  std::shared_ptr<IService> service = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(service, nullptr);
  ISession* session = service->CreateSession(nullptr);
  ASSERT_NE(session, nullptr);
  ZOLServiceMrgUnInit();  // kept alive by the session

  KvCudaTestHold(1);
  LogCapture log;
  WithinBound(
      "the release of the host's objects",
      [&] {
        EXPECT_EQ(service->DestroySession(session), 0);  // the service goes: a probe starts
        service.reset();                                 // the manager goes
      },
      [] { KvCudaTestHold(0); });
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 1);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
  ASSERT_TRUE(WaitUntil([] { return KvCudaTestWaiting() == 1; }));
  EXPECT_TRUE(KvLogMapped());

  KvCudaTestHold(0);
  ExpectKvLogUnloaded();
  EXPECT_EQ(KvCudaTestCallCount(), 1);
  playback.SetCallHook(nullptr, nullptr);
}

// The export starts probes while the manager is being destroyed, inside the last UnInit
// and by a host's last Release: whatever the interleaving, no probe outlives the library
// load it calls through (the sanitizers and unmapped code would show it).
TEST_F(ReleasePath, TestEncoderRacingTheManagersDestruction) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    IServiceMgrEx* mgr = BringUpWithProbe(noModules_.Utf8());
    ASSERT_NE(mgr, nullptr);
    const bool throughRelease = round % 2 == 1;
    IServiceMgrEx* held = throughRelease ? mgr : nullptr;
    if (held != nullptr) held->AddRef();  // as a host's service would
    std::atomic<bool> stop{false};
    std::thread starter([this, &stop] {
      while (!stop) {
        ZolServiceHelpTestEncoder(xmlDir_.Utf8().c_str());
        std::this_thread::yield();
      }
    });
    ZOLServiceMrgUnInit();
    if (held != nullptr) held->Release();
    for (int i = 0; i < 20; ++i) {
      ZolServiceHelpTestEncoder(xmlDir_.Utf8().c_str());  // after the end: starts nothing
      std::this_thread::yield();
    }
    stop = true;
    starter.join();
    EXPECT_EQ(hostlib::KVLogEx.load(), nullptr);
    gpuEncodeProbe.Join();
    ExpectKvLogUnloaded();
  }
}

// ---- A host plugin that keeps a service in a global -----------------------------------------

// The test-only plugin library, loaded and unloaded with the platform's own calls (never
// kept loaded, whatever the build): unloading it runs its global destructors.
class HolderPlugin {
 public:
  HolderPlugin() {
    const std::filesystem::path path =
        testing_support::BinDir() / (std::string("test_holder_plugin") + os::kModuleSuffix);
#if defined(_WIN32)
    library_ = LoadLibraryW(path.wstring().c_str());
    keep_ = reinterpret_cast<KeepFn>(reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(library_), "HolderPluginKeep")));
#else
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    keep_ = reinterpret_cast<KeepFn>(dlsym(library_, "HolderPluginKeep"));
#endif
  }
  ~HolderPlugin() { Unload(); }
  HolderPlugin(const HolderPlugin&) = delete;
  HolderPlugin& operator=(const HolderPlugin&) = delete;

  bool ok() const { return keep_ != nullptr; }
  void Keep(const std::shared_ptr<IService>& service) { keep_(&service); }
  void Unload() {
    if (library_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library_));
#else
    dlclose(library_);
#endif
    library_ = nullptr;
  }

 private:
  using KeepFn = void (*)(const std::shared_ptr<IService>*);
  void* library_ = nullptr;
  KeepFn keep_ = nullptr;
};

// The plugin holds the manager's last reference while the manager's probe is inside the
// probe library; the plugin is unloaded. The manager goes right there, without waiting
// for the probe, whose own load of KV_log keeps the library until it has ended.
TEST_F(ReleasePath, APluginUnloadedWhileTheProbeRunsLetsTheManagerGoAtOnce) {
  HolderPlugin plugin;
  ASSERT_TRUE(plugin.ok());
  KvCudaTestHold(1);
  IServiceMgrEx* mgr = BringUpWithProbe(fake_module::ModulesDir());
  ASSERT_NE(mgr, nullptr);
  ASSERT_TRUE(WaitUntil([] { return KvCudaTestWaiting() == 1; }));
  std::shared_ptr<IService> service = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(service, nullptr);
  plugin.Keep(service);
  service.reset();
  ZOLServiceMrgUnInit();  // the plugin's service keeps the manager

  LogCapture log;
  WithinBound(
      "the plugin's unload", [&plugin] { plugin.Unload(); }, [] { KvCudaTestHold(0); });
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
  EXPECT_TRUE(KvLogMapped());
  KvCudaTestHold(0);
  ExpectKvLogUnloaded();
  EXPECT_EQ(KvCudaTestCallCount(), 1);
}

// The plugin holds the host's last reference while the background preload walks; the
// plugin is unloaded. The walk holds a reference of its own, so nothing waits for it and
// nothing is destroyed under it: the manager goes on the preload thread once the walk is
// done. (A module folder with the GPU and decoder modules only; the walk's first shell is
// a decoder key, where the test holds it.)
TEST(PreloadRelease, APluginUnloadedWhileThePreloadWalksLeavesTheEndToTheWalk) {
  HolderPlugin plugin;
  ASSERT_TRUE(plugin.ok());
  testing_support::TempDir dir("svcmgr-preload-end");
  std::vector<std::unique_ptr<FakeModule>> modules;
  for (const char* base : {"svcgpu", "svcdecoder"}) {
    std::filesystem::copy_file(
        std::filesystem::u8path(fake_module::ModulePath(base)),
        dir.path() / std::filesystem::u8path(std::string(base) + os::kModuleSuffix));
    modules.push_back(std::make_unique<FakeModule>(FakeModule::ByPath{},
                                                   dir.Utf8() + "/" + base + os::kModuleSuffix));
    ASSERT_TRUE(modules.back()->ok()) << modules.back()->LoadError();
  }
  FakeModule& gpu = *modules[0];
  FakeModule& decoder = *modules[1];

  ZOLServiceMrgInit();
  auto* mgr = static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire());
  ASSERT_NE(mgr, nullptr);
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
  mgr->Init(dir.Utf8().c_str());
  // A session keeps the manager past the last UnInit; no walk has started yet.
  std::shared_ptr<IService> kept = mgr->GetService(GpuServiceGuid2);
  ASSERT_NE(kept, nullptr);
  ISession* keptSession = kept->CreateSession(nullptr);
  ASSERT_NE(keptSession, nullptr);
  ZOLServiceMrgUnInit();

  // The walk starts and stops at its first shell until the test lets it go on.
  Gate gate;
  CallActions actions;
  actions.On("init", [&gate] { gate.Pass(); });
  FakeModuleConfig noService;
  noService.createServiceNull = 1;
  decoder.Configure(noService);
  decoder.SetCallHook(&CallActions::Hook, &actions);
  std::shared_ptr<IService> gpuService = mgr->GetService(GpuServiceGuid);
  ASSERT_NE(gpuService, nullptr);
  ASSERT_TRUE(gate.WaitUntilEntered());
  gpu.Configure(noService);  // the rest of the walk caches nothing

  // Each service's last session ends: its shell lets it go without waiting for the shell
  // the walk holds. The host's last reference is the plugin's.
  ISession* session = gpuService->CreateSession(nullptr);
  EXPECT_EQ(gpuService->DestroySession(session), 0);
  EXPECT_EQ(kept->DestroySession(keptSession), 0);
  EXPECT_EQ(gpu.Count(kFakeCountAliveServices), 0);
  plugin.Keep(gpuService);
  gpuService.reset();
  kept.reset();

  LogCapture log;
  WithinBound(
      "the plugin's unload", [&plugin] { plugin.Unload(); }, [&gate] { gate.Open(); });
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 0);  // the walk still holds it
  gate.Open();
  EXPECT_TRUE(WaitUntil([&log] { return log.Count("ZOL Service Mrg uninit  end") == 1; }));
  EXPECT_EQ(testing_support::ManagersAlive(), 0);
  decoder.SetCallHook(nullptr, nullptr);
  EXPECT_EQ(decoder.Count(kFakeCountAliveServices), 0);
}

}  // namespace
}  // namespace service
