// A host that loads the manager library at run time (LoadLibraryW / dlopen, never
// linked), resolves its four exports, runs the whole road, unloads the library and loads
// it again, several times; also right after a probe was started. Then hosts that give
// back their last load of the library before they drop what the manager gave them, and a
// manager kept alive past its last UnInit that serves again while a newer one lives: in
// those runs the test never loads a module itself, so the modules really go when the
// manager lets them go (the fake modules announce it in the log), and nothing of a module
// may be used after that.
//
// The manager's own OS layer is not used here: the library is loaded dynamically, so
// the loader calls are written out below. Once loaded, the library stays mapped for the
// life of the process (POSIX: -z nodelete; Windows: it pins itself), so a reload finds
// the same mapping and makes a fresh, fully working manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "hostlib_test_api.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"
#include "tests/support/watchdog.h"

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
// The library's mapping if it is in the process, without taking a load; null otherwise.
Library Mapped(const fs::path& path) { return GetModuleHandleW(path.wstring().c_str()); }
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
// The library's handle if it is in the process, without keeping a load; null otherwise.
Library Mapped(const fs::path& path) {
  Library handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle;
}
#endif

#if defined(SERVICEMGR_KEEP_LIBRARIES_LOADED)
// Sanitizer builds never unload a library, so unloading cannot be watched there.
constexpr bool kModulesReallyUnload = false;
#else
constexpr bool kModulesReallyUnload = true;
#endif

// The entry's own type from the loader's untyped pointer.
template <typename Fn>
Fn Entry(Library library, const char* name) {
  return reinterpret_cast<Fn>(Symbol(library, name));
}

fs::path ManagerPath() { return testing_support::BinDir() / kManagerFile; }
std::string ModulesDir() {
  return testing_support::PathUtf8(testing_support::BinDir() / "modules");
}
fs::path ModulePath(const std::string& base) {
  return testing_support::BinDir() / "modules" / (base + kModuleSuffix);
}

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
  explicit Module(const std::string& base) : library_(Load(ModulePath(base))) {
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
  EXPECT_TRUE(
      IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(window, nullptr, 16)))));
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
    // The library is never unmapped: a host's last unload leaves it in place.
    EXPECT_NE(Mapped(ManagerPath()), nullptr);
  }

  Module engine_{"svcengine"};
  Module decoder_{"svcdecoder"};
};

TEST_F(UnloadTest, LoadRunUnloadCyclesEachGetAWorkingManager) {
  Library first = nullptr;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Manager manager;
    ASSERT_TRUE(manager.ok()) << ManagerPath() << ": " << LoadError();
    // The same mapping every time: it stayed when the host let go of it.
    if (round == 0) first = manager.library();
    EXPECT_EQ(manager.library(), first);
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

// ---- Hosts that hold objects past their last unload ----------------------------------------

// Writes a line of the test's own into the log, so that the order of the host's steps
// and the manager's and modules' lines can be checked afterwards.
void Mark(const std::string& step) { ZovuLogPrint("host", 4, "%s", step.c_str()); }

// The position of the first captured line with `tag` and `text`; -1 if there is none.
int IndexOf(const std::vector<testing_support::LogLine>& lines, const std::string& tag,
            const std::string& text) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].tag == tag && lines[i].text == text) return static_cast<int>(i);
  }
  return -1;
}

int CountOf(const std::vector<testing_support::LogLine>& lines, const std::string& tag,
            const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.tag == tag && line.text == text;
  }));
}

// One thing the host drops, and the module it belongs to.
struct Drop {
  std::string name;
  std::string module;
  std::function<void()> run;
};

// Runs the drops in order. Before each, the module of every object not yet dropped must
// still be mapped; the host's step is marked in the log.
void DropInOrder(const std::vector<Drop>& drops) {
  for (std::size_t i = 0; i < drops.size(); ++i) {
    for (std::size_t later = i; later < drops.size(); ++later) {
      if (drops[later].module.empty()) continue;
      EXPECT_NE(Mapped(ModulePath(drops[later].module)), nullptr)
          << drops[later].module << " unmapped under " << drops[later].name;
    }
    Mark("drops " + drops[i].name);
    drops[i].run();
  }
}

// Each module that announced its unloading did so only after the host had dropped every
// object of that module (the order of `drops`), and only once.
void ExpectModulesWentLast(const std::vector<testing_support::LogLine>& lines,
                           const std::vector<Drop>& drops) {
  std::map<std::string, int> lastDrop;
  for (const Drop& drop : drops) {
    if (drop.module.empty()) continue;
    lastDrop[drop.module] =
        std::max(lastDrop[drop.module], IndexOf(lines, "host", "drops " + drop.name));
  }
  for (const auto& entry : lastDrop) {
    SCOPED_TRACE(entry.first);
    if (!kModulesReallyUnload) continue;
    EXPECT_EQ(CountOf(lines, "fakemod", "unload " + entry.first), 1);
    EXPECT_GT(IndexOf(lines, "fakemod", "unload " + entry.first), entry.second);
    EXPECT_EQ(Mapped(ModulePath(entry.first)), nullptr);
  }
}

// Waits until `runs` probe runs in all have reported their end (after the probe library
// wrote its file), and says whether `xml` was written.
bool WaitForProbe(int runs, const fs::path& xml) {
  testing_support::WaitUntil([runs] { return KVLogTestMessageCount() >= runs; });
  return KVLogTestMessageCount() == runs && KvCudaTestCallCount() == runs && fs::exists(xml);
}

// The test never loads a module itself: the manager alone maps them in and out.
class HeldPastUnloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("FAKE_MODULE_ANNOUNCE"), nullptr) << "set by the test's environment";
    for (const char* base : {"svcengine", "svcdecoder"}) {
      if (kModulesReallyUnload) {
        ASSERT_EQ(Mapped(ModulePath(base)), nullptr) << base;
      }
    }
    KVLogTestSetAppPath(testing_support::BinDir().wstring().c_str());
    KVLogTestReset();
    KvCudaTestReset();
  }
};

// The host gives back its last load of the library, then drops what it still holds, in
// every order in which a host can (a plain session goes through its service, so before
// it): a parameter object, a guarded service, a plain and a shared session. A probe it
// started runs meanwhile. Nothing crashes, the manager goes with the last object, with
// its usual lines, and its modules go after it. The library stays mapped, and a reload
// finds the same mapping and a fresh, working manager.
TEST_F(HeldPastUnloadTest, TheHostUnloadsTheLibraryBeforeItDropsItsObjects) {
  std::vector<std::string> order = {"param", "plain session", "service", "shared session"};
  std::sort(order.begin(), order.end());
  Library mapping = nullptr;
  int round = 0;
  do {
    const auto plain = std::find(order.begin(), order.end(), "plain session");
    if (plain > std::find(order.begin(), order.end(), "service")) continue;
    SCOPED_TRACE(::testing::PrintToString(order));
    testing_support::TempDir xmlDir("svcmgr-unload-held");
    testing_support::LogCapture log;

    Manager manager;
    ASSERT_TRUE(manager.ok()) << LoadError();
    if (mapping == nullptr) mapping = manager.library();
    EXPECT_EQ(manager.library(), mapping);
    service::IServiceMgrEx* mgr = BringUp(manager);
    ASSERT_NE(mgr, nullptr);
    std::shared_ptr<service::IServiceParam> param =
        mgr->GetServiceParam(service::EngineServiceGuid);
    std::shared_ptr<service::IService> service = mgr->GetService(service::EngineServiceGuid);
    ASSERT_NE(param, nullptr);
    ASSERT_NE(service, nullptr);
    service::ISession* session = service->CreateSession(nullptr);
    std::shared_ptr<service::ISession> shared = service->CreateSessionShared(nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(manager.uninit(), 0);
    EXPECT_TRUE(manager.testEncoder(xmlDir.Utf8().c_str()));  // the manager still lives
    manager.Close();
    ASSERT_NE(Mapped(ManagerPath()), nullptr);

    const std::map<std::string, std::function<void()>> steps = {
        {"param", [&] { param.reset(); }},
        {"plain session", [&] { EXPECT_EQ(service->DestroySession(session), 0); }},
        {"service", [&] { service.reset(); }},
        {"shared session", [&] { shared.reset(); }},
    };
    std::vector<Drop> drops;
    for (const std::string& name : order) drops.push_back({name, "svcengine", steps.at(name)});
    DropInOrder(drops);
    Mark("holds nothing");

    const std::vector<testing_support::LogLine> lines = log.Lines();
    EXPECT_EQ(CountOf(lines, "mgr", "ZOL Service Mrg uninit begin"), 1);
    EXPECT_EQ(CountOf(lines, "mgr", "ZOL Service Mrg uninit  end"), 1);
    EXPECT_GT(IndexOf(lines, "mgr", "ZOL Service Mrg uninit begin"),
              IndexOf(lines, "host", "drops " + order[2]));
    ExpectModulesWentLast(lines, drops);
    // The probe, let go by the manager's destruction, still ends its run.
    EXPECT_TRUE(WaitForProbe(++round, xmlDir.path() / "GpuEncodeTypeXml.xml"));
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(round, 12);

  // Loaded again: the same mapping, and a manager that works as the first did.
  Manager again;
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.library(), mapping);
  service::IServiceMgrEx* fresh = BringUp(again);
  ASSERT_NE(fresh, nullptr);
  RunTheRoad(fresh);
  EXPECT_EQ(again.uninit(), 0);
}

// A manager kept alive past its last UnInit by a session serves another request after a
// new Init made a newer manager. That service and its session hold the old manager, on
// whose shells they live, not the newer one: however the host lets go, the old manager
// and its modules stay until the last of them is gone.
TEST_F(HeldPastUnloadTest, AnOldManagerServingBesideANewOneKeepsItsModulesForItsObjects) {
  const std::vector<std::vector<std::string>> orders = {
      {"old session", "old service", "new shared session", "new service", "newer uninit"},
      {"newer uninit", "new shared session", "new service", "old session", "old service"},
      {"new service", "newer uninit", "old session", "new shared session", "old service"},
      {"new shared session", "old session", "newer uninit", "old service", "new service"},
  };
  for (const std::vector<std::string>& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    testing_support::LogCapture log;
    Manager manager;
    ASSERT_TRUE(manager.ok()) << LoadError();

    service::IServiceMgrEx* old = BringUp(manager);
    ASSERT_NE(old, nullptr);
    std::shared_ptr<service::IService> oldService = old->GetService(service::EngineServiceGuid);
    ASSERT_NE(oldService, nullptr);
    service::ISession* oldSession = oldService->CreateSession(nullptr);
    ASSERT_NE(oldSession, nullptr);
    ASSERT_EQ(manager.uninit(), 0);  // kept alive by the session

    service::IServiceMgrEx* newer = BringUp(manager);
    ASSERT_NE(newer, nullptr);
    ASSERT_NE(newer, old);
    std::shared_ptr<service::IService> newService = old->GetService(service::DecoderServiceGuid);
    ASSERT_NE(newService, nullptr);
    std::shared_ptr<service::ISession> newShared = newService->CreateSessionShared(nullptr);
    ASSERT_NE(newShared, nullptr);
    // The old manager holds: its cached engine service (also the host's), the engine
    // session, the decoder service and its session. The newer one only its Init.
    EXPECT_EQ(old->AddRef(), 4);
    old->Release();
    EXPECT_EQ(newer->AddRef(), 1);
    newer->Release();

    const std::map<std::string, std::function<void()>> steps = {
        {"old session", [&] { EXPECT_EQ(oldService->DestroySession(oldSession), 0); }},
        {"old service", [&] { oldService.reset(); }},
        {"new shared session", [&] { newShared.reset(); }},
        {"new service", [&] { newService.reset(); }},
        {"newer uninit", [&] { EXPECT_EQ(manager.uninit(), 0); }},
    };
    const std::map<std::string, std::string> modules = {{"old session", "svcengine"},
                                                        {"old service", "svcengine"},
                                                        {"new shared session", "svcdecoder"},
                                                        {"new service", "svcdecoder"},
                                                        {"newer uninit", ""}};
    std::vector<Drop> drops;
    for (const std::string& name : order) drops.push_back({name, modules.at(name), steps.at(name)});
    DropInOrder(drops);
    manager.Close();

    const std::vector<testing_support::LogLine> lines = log.Lines();
    EXPECT_EQ(CountOf(lines, "mgr", "ZOL Service Mrg uninit  end"), 2);  // both went
    ExpectModulesWentLast(lines, drops);
  }
}

}  // namespace
