// End to end through the exports: a host brings the manager up, initialises it with a
// directory of real module libraries, obtains services, sessions and parameter objects,
// and brings it down again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostlib_test_api.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service/platform/os/os.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/everything_released.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"

namespace service {
namespace {

using fake_module::FakeModule;
using fake_module::ModulePath;
using fake_module::ModulesDir;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::Position;
using testing_support::TempDir;

IServiceMgrEx* AcqireEx() { return static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire()); }

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// Every test starts and ends with no outstanding Init and no manager left.
class EndToEndTest : public ::testing::Test {
 protected:
  // A manager kept alive by a test must be gone by now.
  void TearDown() override { testing_support::GiveBackInitsAndExpectNoManager(); }

  // Init + Acqire + the settings a test wants + Init(directory).
  IServiceMgrEx* BringUp(const char* directory, bool probe = false) {
    ZOLServiceMrgInit();
    IServiceMgrEx* mgr = AcqireEx();
    if (mgr != nullptr && !probe) mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
    if (mgr != nullptr) mgr->Init(directory);
    return mgr;
  }
};

// Lines that are not the shells' own "released ok." lines of the tear-down.
std::vector<std::string> WithoutShellReleases(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const std::string& text : texts) {
    if (!StartsWith(text, "service::ServiceShellImpl::~ServiceShellImpl")) kept.push_back(text);
  }
  return kept;
}

TEST_F(EndToEndTest, TheWholeWayThroughTheExportsLogsExactlyWhatHappens) {
  FakeModule playback("svcplayback");
  ASSERT_TRUE(playback.ok()) << playback.LoadError();
  const std::string path = ModulePath("svcplayback");
  const std::string dir = ModulesDir();

  LogCapture log;
  ZOLServiceMrgInit();
  IServiceMgr* mgr = ZOLServiceMrgAcqire();
  ASSERT_NE(mgr, nullptr);
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
  EXPECT_EQ(mgr->Init(dir.c_str()), 0);
  {
    std::shared_ptr<IServiceParam> param = mgr->GetServiceParam(PlaybackServiceGuid);
    ASSERT_NE(param, nullptr);
    std::shared_ptr<IService> svc = mgr->GetService(PlaybackServiceGuid);
    ASSERT_NE(svc, nullptr);
    EXPECT_STREQ(svc->GetNick(), "svcplayback");
    EXPECT_EQ(playback.LastAppliedParam(), static_cast<void*>(param.get()));
    ISession* session = svc->CreateSession(nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(svc->DestroySession(session), 0);
    std::shared_ptr<ISession> shared = svc->CreateSessionShared(nullptr);
    EXPECT_NE(shared, nullptr);
  }
  ZOLServiceMrgUnInit();

  std::vector<std::string> texts = log.Texts();
  // The CPU report comes first in Init; its values depend on the machine.
  auto cpu = std::find_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return StartsWith(t, "[CPU] Model: "); });
  ASSERT_NE(cpu, texts.end());
  ASSERT_GE(texts.end() - cpu, 4);
  EXPECT_TRUE(StartsWith(cpu[1], "[CPU] Physical cores: "));
  EXPECT_TRUE(StartsWith(cpu[2], "[CPU] Logical cores: "));
  EXPECT_TRUE(StartsWith(cpu[3], "[CPU] SSE: "));
  texts.erase(cpu, cpu + 4);
  // The hidden window exists on Windows only; its handle is published as a setting.
  texts.erase(std::remove_if(texts.begin(), texts.end(),
                             [](const std::string& t) {
                               return StartsWith(
                                   t, "service::IServiceCfgImpl::Insert key[NativeWindow]");
                             }),
              texts.end());

  const std::vector<std::string> expected = {
      "service::ZOLServiceMrgInit~~~~~ begin",
      "service::ZOLServiceMrgInit~~~~~ end",
      "service::IServiceCfgImpl::Insert key[NoGPUEncodeTest] value[1]",
      "load " + path + " begin",
      "load " + path + " end",
      "service::ZOLServiceMrgUnInit~~~~~ begin",
      "service::ServiceWrap::~ServiceWrap nick[svcplayback] begin",
      "service::ServiceWrap::~ServiceWrap nick[svcplayback] end",
      "ZOL Service Mrg uninit begin",
      "release service begin",
      "release service end",
      "release plugin begin",
      "release plugin end",
      "ZOL Service Mrg uninit  end",
      "service::ZOLServiceMrgUnInit~~~~~ end",
  };
  EXPECT_EQ(WithoutShellReleases(texts), expected);

  // One shell per distinct key went with the manager; only the one that served was described.
  int released = 0;
  for (const std::string& text : texts) {
    if (StartsWith(text, "service::ServiceShellImpl::~ServiceShellImpl")) ++released;
  }
  EXPECT_EQ(released, 99);
  EXPECT_EQ(log.Count("service::ServiceShellImpl::~ServiceShellImpl nick[svcplayback][" + path +
                      "] released ok."),
            1);
  EXPECT_EQ(log.Flushes(), 2);
  EXPECT_EQ(playback.Count(kFakeCountCreateService), 1);
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 1);
  EXPECT_EQ(playback.Count(kFakeCountAliveParams), 0);
  EXPECT_EQ(playback.Count(kFakeCountAliveSessions), 0);
}

TEST_F(EndToEndTest, AServiceTheHostKeepsOutlivesTheLastUnInitAndTakesTheManagerWithIt) {
  FakeModule playback("svcplayback");
  ASSERT_TRUE(playback.ok());
  IServiceMgrEx* mgr = BringUp(ModulesDir().c_str());
  std::shared_ptr<IService> kept = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(kept, nullptr);

  LogCapture log;
  ZOLServiceMrgUnInit();
  // The shell dropped its copy: the wrap and the module's service are gone ...
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 1);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 0);
  // ... so the kept service answers as expired, and the manager lives on for it.
  EXPECT_EQ(kept->CreateSession(nullptr), nullptr);
  EXPECT_EQ(log.Count(Position(logpos::kSafeServiceCreateSessionReleased)), 1);

  kept.reset();  // the last reference: the manager is destroyed here
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 1);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
}

TEST_F(EndToEndTest, ALiveSessionKeepsItsServiceAndTheManagerPastTheLastUnInit) {
  FakeModule playback("svcplayback");
  ASSERT_TRUE(playback.ok());
  IServiceMgrEx* mgr = BringUp(ModulesDir().c_str());
  std::shared_ptr<IService> svc = mgr->GetService(PlaybackServiceGuid);
  ASSERT_NE(svc, nullptr);
  ISession* session = svc->CreateSession(nullptr);
  ASSERT_NE(session, nullptr);

  LogCapture log;
  ZOLServiceMrgUnInit();
  EXPECT_EQ(log.Count("svcplayback still has 1 session alive"), 1);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 0);
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 0);

  // Still served after the last UnInit, with a line that says so.
  log.Clear();
  ISession* late = svc->CreateSession(nullptr);
  EXPECT_NE(late, nullptr);
  EXPECT_EQ(svc->DestroySession(late), 0);
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 0);
  EXPECT_EQ(svc->DestroySession(session), 0);
  // With its last session gone the shell lets the service go, as the last UnInit would
  // have: the host's copy answers as expired from now on ...
  EXPECT_EQ(
      log.Lines(),
      (std::vector<LogLine>{
          {6, "mgr", "service::safeService::CreateSession nick[svcplayback] after mgr uninit()"},
          {5, "mgr", "service::safeService::DestroySession nick[svcplayback] after mgr uninit()"},
          {5, "mgr", "service::safeService::DestroySession nick[svcplayback] after mgr uninit()"},
          {4, "mgr", "service::ServiceWrap::~ServiceWrap nick[svcplayback] begin"},
          {4, "mgr", "service::ServiceWrap::~ServiceWrap nick[svcplayback] end"},
      }));
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 1);
  EXPECT_EQ(playback.Count(kFakeCountAliveSessions), 0);

  // ... and the manager goes with the host's last reference.
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 0);
  svc.reset();
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit begin"), 1);
  EXPECT_EQ(log.Count("ZOL Service Mrg uninit  end"), 1);
}

TEST_F(EndToEndTest, TwoInitsAndOneUnInitKeepEveryServiceCached) {
  FakeModule playback("svcplayback");
  ASSERT_TRUE(playback.ok());
  IServiceMgrEx* mgr = BringUp(ModulesDir().c_str());
  ZOLServiceMrgInit();
  std::shared_ptr<IService> first = mgr->GetService(PlaybackServiceGuid);
  ZOLServiceMrgUnInit();
  EXPECT_EQ(mgr->GetService(PlaybackServiceGuid), first);
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 0);
  first.reset();
  ZOLServiceMrgUnInit();
  EXPECT_EQ(playback.Count(kFakeCountDestroyService), 1);
}

TEST_F(EndToEndTest, UnknownAndNullKeysAreRefusedWithTheirPositionLines) {
  IServiceMgrEx* mgr = BringUp(ModulesDir().c_str());
  LogCapture log;
  EXPECT_EQ(mgr->GetService(nullptr), nullptr);
  EXPECT_EQ(mgr->GetService("not-a-key"), nullptr);
  // A table key asked in the other letter case is unknown too.
  EXPECT_EQ(mgr->GetService("4BE625A8-C54D-45AD-A4A5-634CE188FC6E"), nullptr);
  EXPECT_EQ(mgr->GetServiceParam(nullptr), nullptr);
  EXPECT_EQ(mgr->GetServiceParam("not-a-key"), nullptr);
  EXPECT_EQ(log.Lines(),
            (std::vector<LogLine>{
                {6, "mgr", Position(logpos::kMgrUnknownKey) + " guid[]"},
                {6, "mgr", Position(logpos::kMgrUnknownKey) + " guid[not-a-key]"},
                {6, "mgr",
                 Position(logpos::kMgrUnknownKey) + " guid[4BE625A8-C54D-45AD-A4A5-634CE188FC6E]"},
                {6, "mgr", Position(logpos::kMgrUnknownParamKey)},
                {6, "mgr", Position(logpos::kMgrUnknownParamKey)},
            }));
}

TEST_F(EndToEndTest, BeforeInitNothingIsKnown) {
  ZOLServiceMrgInit();
  LogCapture log;
  EXPECT_EQ(ZOLServiceMrgAcqire()->GetService(PlaybackServiceGuid), nullptr);
  EXPECT_EQ(log.Count(Position(logpos::kMgrUnknownKey) + " guid[" + PlaybackServiceGuid + "]"), 1);
}

TEST_F(EndToEndTest, ASecondInitChangesNothing) {
  IServiceMgrEx* mgr = BringUp("first-directory");
  LogCapture log;
  EXPECT_EQ(mgr->Init(ModulesDir().c_str()), 0);
  EXPECT_TRUE(log.Lines().empty());
  mgr->GetService(PlaybackServiceGuid);  // still looked for where the first Init said
  EXPECT_EQ(
      log.Count(std::string("load first-directory/svcplayback") + os::kModuleSuffix + " begin"), 1);
}

TEST_F(EndToEndTest, ModuleDirectoryRules) {
  struct Case {
    const char* name;
    bool useNull;
    std::string directory;
    std::string expectedPrefix;
  };
  const os::Result<std::string> program = os::ExecutablePath();
  ASSERT_TRUE(program.ok()) << program.error().Describe();
  const std::string& exe = program.value();
  const std::string exeDir = exe.substr(0, exe.rfind(os::kExecutableDirSeparator));
  const Case cases[] = {
      {"null: the executable's directory", true, "", exeDir + "/"},
      {"given: a '/' is appended", false, ModulesDir(), ModulesDir() + "/"},
      {"a trailing separator is kept", false, ModulesDir() + "/", ModulesDir() + "//"},
      {"empty: the executable's directory, as for null", false, "", exeDir + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    IServiceMgrEx* mgr = BringUp(c.useNull ? nullptr : c.directory.c_str());
    // Nothing is loaded, and nothing is missed, before a service is asked for.
    EXPECT_TRUE(log.Matching("load ").empty());
    mgr->GetService(EngineServiceGuid);
    EXPECT_EQ(log.Count("load " + c.expectedPrefix + "svcengine" + os::kModuleSuffix + " begin"),
              1);
    ZOLServiceMrgUnInit();
  }
}

TEST_F(EndToEndTest, AMissingModuleShowsOnlyWhenItIsAskedFor) {
  TempDir empty("svcmgr-empty");
  const std::string path = empty.Utf8() + "/svcengine" + os::kModuleSuffix;
  IServiceMgrEx* mgr = BringUp(empty.Utf8().c_str());
  LogCapture log;
  EXPECT_EQ(mgr->GetService(EngineServiceGuid), nullptr);
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "load " + path + " begin");
  EXPECT_EQ(texts[1], Position(logpos::kShellLoadFailed) + " load " + path + " failed");
  // The platform's reason for the missing file follows.
  EXPECT_EQ(texts[2].rfind(Position(logpos::kShellLoadReason) + " dll[" + path + "] reason[", 0),
            0u)
      << texts[2];
  EXPECT_EQ(texts[3], Position(logpos::kShellServiceNotDescribed));
  // The request can be repeated: the shell tries again.
  log.Clear();
  EXPECT_EQ(mgr->GetService(EngineServiceGuid), nullptr);
  EXPECT_EQ(log.Count(Position(logpos::kShellLoadFailed) + " load " + path + " failed"), 1);
}

// ---- Background preload ------------------------------------------------------------------

// A module folder with copies of some fake modules only: the others are missing.
class PreloadTest : public EndToEndTest {
 protected:
  void SetUp() override {
    for (const char* base : {"svcgpu", "svcplayback", "svcdecoder"}) {
      std::filesystem::copy_file(
          std::filesystem::u8path(ModulePath(base)),
          dir_.path() / std::filesystem::u8path(std::string(base) + os::kModuleSuffix));
      modules_.push_back(std::make_unique<FakeModule>(
          FakeModule::ByPath{}, dir_.Utf8() + "/" + base + os::kModuleSuffix));
      ASSERT_TRUE(modules_.back()->ok()) << modules_.back()->LoadError();
    }
  }
  void TearDown() override {
    EndToEndTest::TearDown();
    modules_.clear();
  }
  FakeModule& gpu() { return *modules_[0]; }
  FakeModule& playback() { return *modules_[1]; }
  FakeModule& decoder() { return *modules_[2]; }
  std::string MissingEngineLine() const {
    return Position(logpos::kShellLoadFailed) + " load " + dir_.Utf8() + "/svcengine" +
           os::kModuleSuffix + " failed";
  }

  TempDir dir_{"svcmgr-preload"};
  std::vector<std::unique_ptr<FakeModule>> modules_;
};

TEST_F(PreloadTest, TheFirstGpuServiceLoadsEveryPresentModuleInTheBackgroundOnce) {
  IServiceMgrEx* mgr = BringUp(dir_.Utf8().c_str());
  LogCapture log;
  ASSERT_NE(mgr->GetService(GpuServiceGuid), nullptr);
  ASSERT_NE(mgr->GetService(GpuServiceGuid), nullptr);  // a second success starts no second walk
  ZOLServiceMrgUnInit();  // the destructor waits for the walk before the shells go

  // Every key of every present module got its service; the missing module was logged
  // once by its one shell and the walk went on past it.
  EXPECT_EQ(gpu().Count(kFakeCountCreateService), 4);
  EXPECT_EQ(playback().Count(kFakeCountCreateService), 16);
  EXPECT_EQ(decoder().Count(kFakeCountCreateService), 4);
  EXPECT_EQ(log.Count(MissingEngineLine()), 1);
  for (FakeModule* module : {&gpu(), &playback(), &decoder()}) {
    EXPECT_EQ(module->Count(kFakeCountDestroyService), module->Count(kFakeCountCreateService));
    EXPECT_EQ(module->Count(kFakeCountInit), module->Count(kFakeCountCreateService));
  }
  // Each library was loaded once, whatever the number of its keys.
  EXPECT_EQ(
      log.Matching("load " + dir_.Utf8() + "/svcplayback" + os::kModuleSuffix + " end").size(), 1u);
}

TEST_F(PreloadTest, OtherServicesAndFailedGpuRequestsStartNoPreload) {
  FakeModuleConfig noService;
  noService.createServiceNull = 1;
  gpu().Configure(noService);
  IServiceMgrEx* mgr = BringUp(dir_.Utf8().c_str());
  LogCapture log;
  EXPECT_NE(mgr->GetService(PlaybackServiceGuid), nullptr);
  EXPECT_EQ(mgr->GetService(GpuServiceGuid), nullptr);
  EXPECT_TRUE(log.Matching(Position(logpos::kShellServiceNotCreated)).empty())
      << "no line for the GPU service";
  ZOLServiceMrgUnInit();
  // Had a walk started, the destructor would have waited for it to make them all.
  EXPECT_EQ(playback().Count(kFakeCountCreateService), 1);
  EXPECT_EQ(decoder().Count(kFakeCountCreateService), 0);
  EXPECT_EQ(log.Count(MissingEngineLine()), 0);
}

TEST_F(PreloadTest, AFailedGpuRequestStillLetsALaterSuccessStartIt) {
  FakeModuleConfig noService;
  noService.createServiceNull = 1;
  gpu().Configure(noService);
  IServiceMgrEx* mgr = BringUp(dir_.Utf8().c_str());
  EXPECT_EQ(mgr->GetService(GpuServiceGuid), nullptr);
  gpu().Configure(FakeModuleConfig{});
  EXPECT_NE(mgr->GetService(GpuServiceGuid), nullptr);
  ZOLServiceMrgUnInit();
  EXPECT_EQ(decoder().Count(kFakeCountCreateService), 4);
}

// ---- Settings that Init reads and writes ---------------------------------------------------

TEST_F(EndToEndTest, TheProbeRunsFromTheConfiguredDirectoryUnlessSwitchedOff) {
  struct Case {
    const char* name;
    const char* noGpuValue;  // null: the key is absent
    bool expectProbe;
  };
  const Case cases[] = {{"no switch", nullptr, true},
                        {"switched off by an empty value", "", false},
                        {"switched off by any value", "0", false}};
  const std::wstring bin = testing_support::BinDir().wstring();
  KVLogTestSetAppPath(bin.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cfgDir("svcmgr-probe");
    KvCudaTestReset();
    ZOLServiceMrgInit();
    IServiceMgrEx* mgr = AcqireEx();
    mgr->GetServiceCfg()->Insert("SetCfgPath", cfgDir.Utf8().c_str());
    if (c.noGpuValue != nullptr) mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", c.noGpuValue);
    mgr->Init(ModulesDir().c_str());
    ZOLServiceMrgUnInit();  // joins the probe thread first of all
    EXPECT_EQ(KvCudaTestCallCount(), c.expectProbe ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(cfgDir.path() / "GpuEncodeTypeXml.xml"), c.expectProbe);
  }
}

#if defined(_WIN32)
TEST_F(EndToEndTest, TheHiddenWindowIsPublishedAsSixteenUpperCaseHexDigits) {
  IServiceMgrEx* mgr = BringUp(ModulesDir().c_str());
  const char* text = mgr->GetServiceCfg()->Get("NativeWindow");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text).size(), 16u);
  EXPECT_EQ(std::string(text).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  const wchar_t* wide = mgr->GetServiceCfg()->Get(L"NativeWindow");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide).size(), 16u);
}

TEST_F(EndToEndTest, AHostsOwnNativeWindowSettingStays) {
  ZOLServiceMrgInit();
  IServiceMgrEx* mgr = AcqireEx();
  mgr->GetServiceCfg()->Insert("NativeWindow", "host");
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
  mgr->Init(ModulesDir().c_str());
  EXPECT_STREQ(mgr->GetServiceCfg()->Get("NativeWindow"), "host");
}
#else
TEST_F(EndToEndTest, NoNativeWindowIsPublishedWhereThereIsNone) {
  IServiceMgrEx* mgr = BringUp(ModulesDir().c_str());
  EXPECT_EQ(mgr->GetServiceCfg()->Get("NativeWindow"), nullptr);
}
#endif

}  // namespace
}  // namespace service
