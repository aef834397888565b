// A host that loads the manager library at run time (LoadLibraryW / dlopen, never
// linked), resolves its four exports, runs the whole road, unloads the library and loads
// it again, several times; also right after a probe was started, and after a run that
// left a manager alive through a session. Nothing may crash or leak, and every manager
// must work as the first did (on Windows: publish its own window).
//
// The manager's own OS layer is not used here: the library is loaded dynamically, so
// the loader calls are written out below. On POSIX the library is linked never to be
// unmapped (-z nodelete), so a dlclose leaves it in place; on Windows its threads keep it
// loaded while they run, and it goes with the last of them (tests/platform/reload_test.cpp
// checks the window class and the unmapping there).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "fake_module_api.h"
#include "hostlib_test_api.h"
#include "service_api.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// ---- The platform's loader ---------------------------------------------------------------

#if defined(_WIN32)
using Library = HMODULE;
constexpr char kManagerFile[] = "servicemgr.dll";
constexpr char kModuleSuffix[] = ".dll";

Library Load(const fs::path& path) { return LoadLibraryW(path.wstring().c_str()); }
void* Symbol(Library library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}
void Unload(Library library) { FreeLibrary(library); }
std::string LoadError() { return "error " + std::to_string(GetLastError()); }
#else
using Library = void*;
constexpr char kManagerFile[] = "libservicemgr.so";
constexpr char kModuleSuffix[] = ".so";

int LoadFlags() {
#if defined(SERVICEMGR_KEEP_LIBRARIES_LOADED)
  // Sanitizer builds keep every library mapped, so that leak reports keep their frames.
  return RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
  return RTLD_NOW | RTLD_LOCAL;
#endif
}
Library Load(const fs::path& path) { return dlopen(path.c_str(), LoadFlags()); }
void* Symbol(Library library, const char* name) { return dlsym(library, name); }
void Unload(Library library) { dlclose(library); }
std::string LoadError() {
  const char* text = dlerror();
  return text != nullptr ? text : "";
}
#endif

// The entry's own type from the loader's untyped pointer.
template <typename Fn>
Fn Entry(Library library, const char* name) {
  return reinterpret_cast<Fn>(Symbol(library, name));
}

fs::path ManagerPath() { return testing_support::BinDir() / kManagerFile; }
std::string ModulesDir() { return testing_support::PathUtf8(testing_support::BinDir() / "modules"); }

// ---- The manager library, loaded ---------------------------------------------------------------

class Manager {
 public:
  Manager() : library_(Load(ManagerPath())) {
    if (library_ == nullptr) return;
    init = Entry<int (*)()>(library_, "ZOLServiceMrgInit");
    uninit = Entry<int (*)()>(library_, "ZOLServiceMrgUnInit");
    acqire = Entry<service::IServiceMgr* (*)()>(library_, "ZOLServiceMrgAcqire");
    testEncoder = Entry<bool (*)(const char*)>(library_, "ZolServiceHelpTestEncoder");
  }
  ~Manager() { Close(); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  bool ok() const {
    return library_ != nullptr && init != nullptr && uninit != nullptr && acqire != nullptr &&
           testEncoder != nullptr;
  }
  Library library() const { return library_; }
  // Gives the host's load back now.
  void Close() {
    if (library_ != nullptr) Unload(library_);
    library_ = nullptr;
  }

  int (*init)() = nullptr;
  int (*uninit)() = nullptr;
  service::IServiceMgr* (*acqire)() = nullptr;
  bool (*testEncoder)(const char*) = nullptr;

 private:
  Library library_;
};

// The test entries of one fake module library, loaded by the test itself.
class Module {
 public:
  explicit Module(const std::string& base)
      : library_(Load(testing_support::BinDir() / "modules" / (base + kModuleSuffix))) {
    counter_ = Entry<FakeModuleCounterFn>(library_, "FakeModuleCounter");
    reset_ = Entry<FakeModuleResetFn>(library_, "FakeModuleReset");
    if (reset_ != nullptr) reset_();
  }
  ~Module() {
    if (library_ != nullptr) Unload(library_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool ok() const { return counter_ != nullptr && reset_ != nullptr; }
  int Count(FakeCounter counter) const { return counter_(counter); }

 private:
  Library library_;
  FakeModuleCounterFn counter_ = nullptr;
  FakeModuleResetFn reset_ = nullptr;
};

// Init, Acqire, the probe off, Init with the fake modules: the host's bring-up.
service::IServiceMgrEx* BringUp(const Manager& manager) {
  EXPECT_EQ(manager.init(), 0);
  auto* mgr = static_cast<service::IServiceMgrEx*>(manager.acqire());
  if (mgr == nullptr) return nullptr;
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
  EXPECT_EQ(mgr->Init(ModulesDir().c_str()), 0);
  return mgr;
}

// The road of one host: services, a parameter object, plain and shared sessions.
void RunTheRoad(service::IServiceMgr* mgr) {
  std::shared_ptr<service::IServiceParam> param = mgr->GetServiceParam(service::EngineServiceGuid);
  EXPECT_NE(param, nullptr);
  std::shared_ptr<service::IService> engine = mgr->GetService(service::EngineServiceGuid);
  ASSERT_NE(engine, nullptr);
  service::ISession* session = engine->CreateSession(nullptr);
  ASSERT_NE(session, nullptr);
  std::shared_ptr<service::ISession> shared = engine->CreateSessionShared(nullptr);
  EXPECT_NE(shared, nullptr);
  EXPECT_EQ(engine->DestroySession(session), 0);
  EXPECT_NE(mgr->GetService(service::DecoderServiceGuid), nullptr);
#if defined(_WIN32)
  // Each manager publishes a window of its own.
  const char* window = mgr->GetServiceCfg()->Get("NativeWindow");
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(window, nullptr, 16)))));
#endif
}

class UnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_.ok());
    ASSERT_TRUE(decoder_.ok());
  }
  void TearDown() override {
    for (const Module* module : {&engine_, &decoder_}) {
      EXPECT_EQ(module->Count(kFakeCountAliveServices), 0);
      EXPECT_EQ(module->Count(kFakeCountAliveSessions), 0);
      EXPECT_EQ(module->Count(kFakeCountAliveParams), 0);
      EXPECT_EQ(module->Count(kFakeCountDestroyService), module->Count(kFakeCountCreateService));
    }
#if !defined(_WIN32)
    // The POSIX library is never unmapped: a host's dlclose leaves it in place.
    void* still = dlopen(ManagerPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still != nullptr) dlclose(still);
#endif
  }

  Module engine_{"svcengine"};
  Module decoder_{"svcdecoder"};
};

TEST_F(UnloadTest, LoadRunUnloadCyclesEachGetAWorkingManager) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Manager manager;
    ASSERT_TRUE(manager.ok()) << ManagerPath() << ": " << LoadError();
    EXPECT_EQ(manager.acqire(), nullptr);
    service::IServiceMgrEx* mgr = BringUp(manager);
    ASSERT_NE(mgr, nullptr);
    RunTheRoad(mgr);
    EXPECT_EQ(manager.uninit(), 0);
    EXPECT_EQ(manager.acqire(), nullptr);
    manager.Close();
    EXPECT_EQ(engine_.Count(kFakeCountCreateService), round + 1);
    EXPECT_EQ(engine_.Count(kFakeCountDestroyService), round + 1);
  }
}

TEST_F(UnloadTest, UnloadRightAfterAProbeWasStarted) {
  KVLogTestSetAppPath(testing_support::BinDir().wstring().c_str());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testing_support::TempDir xmlDir("svcmgr-unload-probe");
    KvCudaTestReset();
    Manager manager;
    ASSERT_TRUE(manager.ok()) << LoadError();
    ASSERT_NE(BringUp(manager), nullptr);
    EXPECT_TRUE(manager.testEncoder(xmlDir.Utf8().c_str()));
    EXPECT_EQ(manager.uninit(), 0);  // the manager's end waits for the probe
    manager.Close();
    EXPECT_EQ(KvCudaTestCallCount(), 1);
    EXPECT_TRUE(fs::exists(xmlDir.path() / "GpuEncodeTypeXml.xml"));
  }
}

// A host that kept a session past its last UnInit, and let go of it only after it had
// given its load of the library back: the manager lives on (its shell caches the service)
// and a probe it started runs on. The library is loaded again and serves a new manager;
// the old one is cleaned up explicitly through the pointer the host kept. The probe is
// waited for by whichever manager goes first.
TEST_F(UnloadTest, AManagerLeftAliveBySessionOutlivesAnUnloadAndIsCleanedUpLater) {
  KVLogTestSetAppPath(testing_support::BinDir().wstring().c_str());
  KvCudaTestReset();
  testing_support::TempDir xmlDir("svcmgr-unload-alive");

  Manager first;
  ASSERT_TRUE(first.ok()) << LoadError();
  service::IServiceMgrEx* old = BringUp(first);
  ASSERT_NE(old, nullptr);
  std::shared_ptr<service::IService> engine = old->GetService(service::EngineServiceGuid);
  ASSERT_NE(engine, nullptr);
  service::ISession* session = engine->CreateSession(nullptr);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(first.uninit(), 0);
  EXPECT_EQ(first.acqire(), nullptr);
  // Still bound to the host's libraries: the probe starts, and the library is unloaded
  // while it may still run.
  EXPECT_TRUE(first.testEncoder(xmlDir.Utf8().c_str()));
  EXPECT_EQ(engine->DestroySession(session), 0);
  engine.reset();
  first.Close();

  Manager second;
  ASSERT_TRUE(second.ok()) << LoadError();
  service::IServiceMgrEx* fresh = BringUp(second);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  RunTheRoad(fresh);
  EXPECT_EQ(second.uninit(), 0);

  // The old manager goes with its idle services.
  EXPECT_EQ(engine_.Count(kFakeCountAliveServices), 1);
  old->ReleaseIdleServices();
  EXPECT_EQ(engine_.Count(kFakeCountAliveServices), 0);
  second.Close();
  EXPECT_EQ(KvCudaTestCallCount(), 1);
  EXPECT_TRUE(fs::exists(xmlDir.path() / "GpuEncodeTypeXml.xml"));
}

}  // namespace
