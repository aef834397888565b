// Faults fed to the whole manager through its exports, with real files: module files
// that are no modules, records that fail in every way, a probe library that is missing
// or incomplete, directories with non-ASCII and over-long names, and texts of a megabyte.
// Each case must fail (or succeed) cleanly, and leave no manager, service, session or
// parameter object behind once the host has shut the manager down.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostlib_test_api.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service/platform/os/os.h"
#include "service/platform/probe/probe_messages.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/everything_released.h"
#include "tests/support/log_capture.h"
#include "tests/support/probe_records.h"
#include "tests/support/test_paths.h"

namespace service {
namespace {

using testing_support::LastProbePath;
using testing_support::ProbeMessages;

namespace fs = std::filesystem;
using fake_module::FakeModule;
using fake_module::ModulePath;
using fake_module::ModulesDir;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::PathUtf8;
using testing_support::Position;
using testing_support::TempDir;

const std::wstring kLoadFailed = kProbeMessageLoadFailed;
const std::wstring kEntryMissing = kProbeMessageEntryMissing;
const std::wstring kSuccess = kProbeMessageSuccess;

// Failed conversions are recorded as test failures naming the text and the platform's reason, and
// the result is then whatever value() holds; the UTF-8 test below expects that to be an empty
// text.
std::wstring Wide(const std::string& utf8) {
  os::Result<std::wstring> wide = os::Utf8ToWide(utf8);
  EXPECT_TRUE(wide.ok()) << utf8 << ": " << wide.error().Describe();
  return std::move(wide).value();
}

// Gives the bare file name, for example the base plus the platform suffix, so paths inside
// temporary folders match what the manager builds from the folder handed to Init.
std::string ModuleFile(const std::string& base) { return base + os::kModuleSuffix; }

// Every test starts and ends with no outstanding Init and no manager left.
class FaultsTest : public ::testing::Test {
 protected:
  // TearDown runs even after a failed ASSERT, so an Init a test did not give back cannot leak a
  // manager into the next test.
  void TearDown() override { testing_support::GiveBackInitsAndExpectNoManager(); }

  // Init, Acqire, the probe switched off unless wanted, Init(directory).
  static IServiceMgrEx* BringUp(const char* directory, const char* probeDirectory = nullptr) {
    // Init comes before Acqire; every BringUp is paired with a ZOLServiceMrgUnInit in the test or
    // with the give-back in TearDown.
    ZOLServiceMrgInit();
    auto* mgr = static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire());
    if (mgr == nullptr) return nullptr;
    if (probeDirectory != nullptr) {
      mgr->GetServiceCfg()->Insert("SetCfgPath", probeDirectory);
    } else {
      mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
    }
    // Init's outcome is not checked: the fault tests expect the manager to go on with broken,
    // refused or over-long folders and check the failures through the log instead.
    mgr->Init(directory);
    return mgr;
  }
};

// ---- Module files that are no modules ---------------------------------------------------------

// A module folder of broken files beside one good GPU module, whose service starts the
// preload: the walk meets every broken file, and the shutdown still waits for it and
// leaves nothing behind.
TEST_F(FaultsTest, BrokenModuleFilesFailCleanlyAlsoUnderThePreload) {
  TempDir dir("svcmgr-broken-modules");
  const std::string root = dir.Utf8();
  // The test loads the copy by its new path before the manager does, so the manager's later load
  // of root/svcgpu shares this instance and its counters.
  fs::copy_file(fs::u8path(ModulePath("svcgpu")), dir.path() / ModuleFile("svcgpu"));
  FakeModule gpu(FakeModule::ByPath{}, root + "/" + ModuleFile("svcgpu"));
  ASSERT_TRUE(gpu.ok()) << gpu.LoadError();

  std::ofstream(dir.path() / ModuleFile("svcplayback")) << "this is not a library\n";
  // A zero-byte file; the stream is closed so the file is complete on disk before the manager
  // walks the folder.
  std::ofstream empty(dir.path() / ModuleFile("svcdecoder"));
  empty.close();
  // The library without GetServiceModuleInfo, placed under svcengine's file name: it maps, but the
  // manager finds no entry in it.
  fs::copy_file(fs::u8path(fake_module::NoEntryModulePath()), dir.path() / ModuleFile("svcengine"));
  // A folder that carries a module's file name.
  fs::create_directory(dir.path() / ModuleFile("svcvideoanalysis"));
  {
    // A library cut after its first header (a cut further on may still map and run).
    std::ifstream whole(fs::u8path(ModulePath("svccache")), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(whole)),
                            std::istreambuf_iterator<char>());
    std::ofstream cut(dir.path() / ModuleFile("svccache"), std::ios::binary);
    // Only the first 64 bytes of the real svccache library are written; the vector must hold at
    // least that many bytes.
    cut.write(bytes.data(), 64);
  }

  struct Case {
    const char* base;
    const char* key;
    bool loads;  // the library loads but is no module
  };
  // Each broken file is paired with a key whose load, judging by the expected log lines, goes to
  // that file's path.
  const Case cases[] = {
      {"svcplayback", PlaybackServiceGuid, false},
      {"svcdecoder", DecoderServiceGuid, false},
      {"svcengine", EngineServiceGuid, true},
      {"svcvideoanalysis", VideoAnalysisSceneCutGuid, false},
      {"svccache", CacheServiceGuid, false},
  };

  IServiceMgrEx* mgr = BringUp(root.c_str());
  ASSERT_NE(mgr, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string path = root + "/" + ModuleFile(c.base);
    // A fresh capture per case, so the counts below cover only this case's two calls.
    LogCapture log;
    // GetService and GetServiceParam each try the file once, hence two load-failure or no-entry
    // lines per case and one not-described line for each call.
    EXPECT_EQ(mgr->GetService(c.key), nullptr);
    EXPECT_EQ(mgr->GetServiceParam(c.key), nullptr);
    if (c.loads) {
      // The text is matched character for character as the shell writes it.
      EXPECT_EQ(log.Count(Position(logpos::kShellNoEntry) + " " + path + " not service modoule!"),
                2);
    } else {
      EXPECT_EQ(log.Count(Position(logpos::kShellLoadFailed) + " load " + path + " failed"), 2);
    }
    EXPECT_EQ(log.Count(Position(logpos::kShellServiceNotDescribed)), 1);
    EXPECT_EQ(log.Count(Position(logpos::kShellParamNotDescribed)), 1);
  }

  // A capture that sees only the GPU service and the shutdown.
  LogCapture log;
  ASSERT_NE(mgr->GetService(GpuServiceGuid), nullptr);
  ZOLServiceMrgUnInit();  // waits for the walk over every broken file
  testing_support::ExpectNoManager();
  // Every service the GPU module made is destroyed by the shutdown: creations and destructions
  // match.
  EXPECT_EQ(gpu.Count(kFakeCountCreateService), 4);
  EXPECT_EQ(gpu.Count(kFakeCountDestroyService), 4);
  // The library without the entry stayed registered: the walk did not load it again.
  EXPECT_EQ(log.Count("load " + root + "/" + ModuleFile("svcengine") + " end"), 0);
  // During the shutdown the no-entry library is reported once, with no successful load of it.
  EXPECT_EQ(log.Count(Position(logpos::kShellNoEntry) + " " + root + "/" + ModuleFile("svcengine") +
                      " not service modoule!"),
            1);
}

// ---- Records and entries that fail -----------------------------------------------------------

TEST_F(FaultsTest, FailingRecordsAndEntriesLeaveNothingBehind) {
  // Loaded first so the manager shares this instance; each case resets and configures it again.
  FakeModule engine("svcengine");
  ASSERT_TRUE(engine.ok()) << engine.LoadError();
  const char* key = EngineServiceGuid;
  // Used by the case whose record carries the key in the other letter case.
  const std::string lowerKey = "7b571d44-475c-4507-b1a9-9e822ef88f57";
  const unsigned all = kFakeAllEntries;
  // A zero-filled spec that is static, so its address stays valid for every case: a non-null array
  // with count 0 means no records, while a null array would bring back the default records.
  static const FakeRecordSpec kNoRecord{};

  // paramFirst asks for the parameter object before the service; served and paramServed are the
  // expected non-null results; positions are the shell's position numbers in log order.
  struct Case {
    const char* name;
    std::vector<FakeRecordSpec> records;  // empty: no record at all
    FakeModuleConfig behaviour;
    bool paramFirst;
    bool served;
    bool paramServed;
    std::vector<int> positions;  // service_shell position lines expected
  };
  FakeModuleConfig plain;
  FakeModuleConfig nullArray;
  // With nullArray set, the module hands out the count 3 with a null array and ignores records.
  nullArray.nullArray = 1;
  nullArray.recordCount = 3;
  FakeModuleConfig initFalse;
  initFalse.initResult = 0;
  FakeModuleConfig noService;
  noService.createServiceNull = 1;
  FakeModuleConfig refusesParam;
  refusesParam.applyParamResult = 0;
  FakeModuleConfig noParam;
  noParam.createParamNull = 1;
  FakeModuleConfig noSession;
  noSession.createSessionNull = 1;

  // The shell's position numbers the cases expect.
  constexpr int kIncomplete = logpos::kShellRecordIncomplete.number;
  constexpr int kNoKeyRecord = logpos::kShellNoRecord.number;
  constexpr int kInitFalse = logpos::kShellInitFalse.number;
  constexpr int kNoService = logpos::kShellServiceNotCreated.number;
  constexpr int kRefused = logpos::kShellParamRefused.number;
  constexpr int kNoParamMade = logpos::kShellParamNotCreated.number;
  constexpr int kNoParam = logpos::kShellNoParam.number;
  // Positions follow the calls, for example "the only record lacks destroyService": GetService
  // logs incomplete then no-record, and GetServiceParam logs the same pair, giving four entries.
  const std::vector<Case> cases = {
      {"no records", {}, plain, false, false, false, {kNoKeyRecord, kNoKeyRecord}},
      {"a count with a null array",
       {{key, "svcengine", all}},
       nullArray,
       false,
       false,
       false,
       {kNoKeyRecord, kNoKeyRecord}},
      {"the only record lacks destroyService",
       {{key, "svcengine", all & ~kFakeDestroyService}},
       plain,
       false,
       false,
       false,
       {kIncomplete, kNoKeyRecord, kIncomplete, kNoKeyRecord}},
      {"the only record lacks its nick",
       {{key, nullptr, all}},
       plain,
       false,
       false,
       false,
       {kIncomplete, kNoKeyRecord, kIncomplete, kNoKeyRecord}},
      {"the key in the other letter case",
       {{lowerKey.c_str(), "svcengine", all}},
       plain,
       false,
       false,
       false,
       {kNoKeyRecord, kNoKeyRecord}},
      {"init answers false", {{key, "svcengine", all}}, initFalse, false, true, true, {kInitFalse}},
      {"createService gives null",
       {{key, "svcengine", all}},
       noService,
       false,
       false,
       true,
       {kNoService}},
      {"ApplyServiceParam refuses",
       {{key, "svcengine", all}},
       refusesParam,
       true,
       false,
       true,
       {kRefused}},
      {"createParam gives null",
       {{key, "svcengine", all}},
       noParam,
       true,
       true,
       false,
       {kNoParamMade, kNoParam}},
      {"no parameter entries",
       {{key, "svcengine", kFakeServiceEntries}},
       plain,
       false,
       true,
       false,
       {kNoParam}},
      {"CreateSession gives null", {{key, "svcengine", all}}, noSession, false, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset zeroes the counters and the behaviour, so the creation and destruction counts at the
    // end of the loop cover this case only; Configure alone would keep them.
    engine.Reset();
    FakeModuleConfig config = c.behaviour;
    // An empty record list points at kNoRecord rather than null, so the module hands out nothing
    // instead of its defaults.
    config.records = c.records.empty() ? &kNoRecord : c.records.data();
    // The null-array case keeps its own count of 3; every other case uses the vector's size, for
    // example 1 for a single record.
    config.recordCount = c.behaviour.nullArray != 0 ? c.behaviour.recordCount
                                                    : static_cast<uint32_t>(c.records.size());
    engine.Configure(config);

    IServiceMgrEx* mgr = BringUp(ModulesDir().c_str());
    ASSERT_NE(mgr, nullptr);
    // Captured after BringUp, so only the Get calls and the session calls add lines.
    LogCapture log;
    std::shared_ptr<IServiceParam> param;
    // The cases marked paramFirst ask for the parameter object before the service, which changes
    // which call meets the configured fault first.
    if (c.paramFirst) param = mgr->GetServiceParam(key);
    std::shared_ptr<IService> service = mgr->GetService(key);
    if (!c.paramFirst) param = mgr->GetServiceParam(key);
    EXPECT_EQ(service != nullptr, c.served);
    EXPECT_EQ(param != nullptr, c.paramServed);
    if (service) {
      // The shared session is released when this block ends, so it too must leave no alive session
      // behind.
      std::shared_ptr<ISession> shared = service->CreateSessionShared(nullptr);
      ISession* session = service->CreateSession(nullptr);
      EXPECT_EQ(session != nullptr, c.behaviour.createSessionNull == 0);
      // A session the module made is destroyed with 0, the fake's default destroySessionResult;
      // for a null session the expected result is -1.
      EXPECT_EQ(service->DestroySession(session), session != nullptr ? 0 : -1);
    }
    std::vector<int> positions;
    // For each line holding the shell's source tag followed by "[", stoi reads the digits after
    // the bracket and stops at the first non-digit, so a tag written as "[12]" gives 12; other
    // lines are skipped.
    for (const LogLine& line : log.Lines()) {
      const std::string head = std::string(logsrc::kShell) + "[";
      const std::string::size_type at = line.text.find(head);
      if (at != std::string::npos)
        positions.push_back(std::stoi(line.text.substr(at + head.size())));
    }
    EXPECT_EQ(positions, c.positions);

    // The host keeps its parameter object past the shutdown; the service it lets go.
    service.reset();
    // The shutdown runs while the host still holds its parameter object.
    ZOLServiceMrgUnInit();
    testing_support::ExpectNoManager();
    // Releasing the parameter object after the manager is gone must still reach destroyParam,
    // which the alive-parameter count of zero proves.
    param.reset();
    EXPECT_EQ(engine.Count(kFakeCountAliveServices), 0);
    EXPECT_EQ(engine.Count(kFakeCountAliveSessions), 0);
    EXPECT_EQ(engine.Count(kFakeCountAliveParams), 0);
    // A createService call that gave null is counted as a creation but has nothing to destroy,
    // hence one less.
    EXPECT_EQ(engine.Count(kFakeCountDestroyService),
              engine.Count(kFakeCountCreateService) - (c.behaviour.createServiceNull != 0 ? 1 : 0));
  }
}

// ---- The probe library --------------------------------------------------------------------

TEST_F(FaultsTest, AMissingOrIncompleteProbeLibraryIsReportedAndTheProbeJoined) {
  // An application folder with nothing in it, so the probe library cannot be found there.
  TempDir emptyAppDir("svcmgr-no-kvcuda");
  struct Case {
    const char* name;
    std::string appDirectory;
    std::wstring message;
  };
  // The second folder comes from the build's FAULTS_NO_ENTRY_PROBE_DIR, made absolute because the
  // test's working folder may differ.
  const Case cases[] = {
      {"no probe library", emptyAppDir.Utf8(), kLoadFailed},
      {"a probe library without its entry",
       testing_support::PathUtf8(fs::absolute(fs::u8path(FAULTS_NO_ENTRY_PROBE_DIR))),
       kEntryMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new probe folder per case, so the file check at the end sees only this case.
    TempDir xmlDir("svcmgr-probe-xml");
    // The application path is taken as a wide text, hence the conversion; the resets then clear
    // the probe messages and the call count left by earlier runs.
    KVLogTestSetAppPath(Wide(c.appDirectory).c_str());
    KVLogTestReset();
    KvCudaTestReset();
    ASSERT_NE(BringUp(ModulesDir().c_str(), xmlDir.Utf8().c_str()), nullptr);
    ZOLServiceMrgUnInit();  // joins the probe thread first
    testing_support::ExpectNoManager();
    // Exactly one probe message, the one naming this case's failure.
    EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{c.message});
    EXPECT_EQ(KvCudaTestCallCount(), 0);
    EXPECT_FALSE(fs::exists(xmlDir.path() / "GpuEncodeTypeXml.xml"));
  }
}

// ---- Directory names ---------------------------------------------------------------------

TEST_F(FaultsTest, NonAsciiDirectoriesServeModulesAndTakeTheProbeFile) {
  TempDir base("svcmgr-utf8");
  // The folder names are given as UTF-8 bytes through u8path, so the manager receives them exactly
  // as PathUtf8 writes them back.
  const fs::path modules = base.path() / fs::u8path(
                                             "m\xC3\xB3"
                                             "dulos-\xC3\xBC");
  const fs::path probe = base.path() / fs::u8path("cfg-\xC3\xB1-\xE2\x82\xAC-\xE6\x97\xA5");
  fs::create_directories(modules);
  fs::create_directories(probe);
  fs::copy_file(fs::u8path(ModulePath("svcengine")), modules / ModuleFile("svcengine"));
  const std::string modulesUtf8 = PathUtf8(modules);
  const std::string probeUtf8 = PathUtf8(probe);
  FakeModule engine(FakeModule::ByPath{}, modulesUtf8 + "/" + ModuleFile("svcengine"));
  ASSERT_TRUE(engine.ok()) << engine.LoadError();
  // The build's bin folder as application path, where this test expects the probe to succeed.
  KVLogTestSetAppPath(testing_support::BinDir().wstring().c_str());
  KVLogTestReset();
  KvCudaTestReset();

  LogCapture log;
  IServiceMgrEx* mgr = BringUp(modulesUtf8.c_str(), probeUtf8.c_str());
  ASSERT_NE(mgr, nullptr);
  std::shared_ptr<IService> service = mgr->GetService(EngineServiceGuid);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->DestroySession(service->CreateSession(nullptr)), 0);
  // The manager logged the load of the non-ASCII path once and with the same bytes, so the path
  // was not altered on the way.
  EXPECT_EQ(log.Count("load " + modulesUtf8 + "/" + ModuleFile("svcengine") + " end"), 1);
  EXPECT_STREQ(mgr->GetServiceCfg()->Get("SetCfgPath"), probeUtf8.c_str());
  service.reset();
  ZOLServiceMrgUnInit();
  testing_support::ExpectNoManager();

  EXPECT_EQ(engine.Count(kFakeCountDestroyService), 1);
  EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{kSuccess});
  // The probe got the wide form of the same UTF-8 folder with the file name appended.
  EXPECT_EQ(LastProbePath(), Wide(probeUtf8) + L"/GpuEncodeTypeXml.xml");
  EXPECT_TRUE(fs::exists(probe / "GpuEncodeTypeXml.xml"));
}

// Directories that are no UTF-8 are refused on every platform: no module loads from them
// and the probe does not start for them (it is never handed some other path).
TEST_F(FaultsTest, DirectoriesThatAreNoUtf8AreRefused) {
  TempDir base("svcmgr-not-utf8");
  KVLogTestSetAppPath(testing_support::BinDir().wstring().c_str());
  struct Case {
    const char* name;
    const char* bytes;
  };
  const Case cases[] = {
      {"a byte no UTF-8 has", "\xFF"},
      {"an overlong form", "\xC0\xAF"},
      {"an encoded surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"an old five-byte form", "\xF8\x88\x80\x80\x80"},
      {"cut short", "\xE2\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The conversion itself refuses each sequence; a refused text has an empty value and a
    // non-empty reason.
    const os::Result<std::wstring> wide = os::Utf8ToWide(std::string("dir-") + c.bytes);
    EXPECT_FALSE(wide.ok());
    EXPECT_TRUE(wide.value().empty());
    EXPECT_FALSE(wide.error().text.empty()) << "a refused text comes with the platform's reason";

    // The same invalid bytes end up in the folder handed to the manager for both modules and
    // probe.
    const std::string dir = base.Utf8() + "/dir-" + c.bytes;
    KVLogTestReset();
    KvCudaTestReset();
    LogCapture log;
    IServiceMgrEx* mgr = BringUp(dir.c_str(), dir.c_str());
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(mgr->GetService(EngineServiceGuid), nullptr);
    // One failure line, since only GetService is called here.
    EXPECT_EQ(log.Count(Position(logpos::kShellLoadFailed) + " load " + dir + "/" +
                        ModuleFile("svcengine") + " failed"),
              1);
    // The probe folder is refused once, so the probe never starts and no message or GPU call
    // follows.
    EXPECT_EQ(log.Matching("makes no whole probe path").size(), 1u);
    ZOLServiceMrgUnInit();
    testing_support::ExpectNoManager();
    EXPECT_EQ(KvCudaTestCallCount(), 0);
    EXPECT_TRUE(ProbeMessages().empty());
  }
}

TEST_F(FaultsTest, OverLongDirectoriesFailCleanly) {
  TempDir base("svcmgr-long");
  // Beyond every platform's limit for a path (PATH_MAX, and Windows' 32767 units).
  const std::string tooLong = base.Utf8() + "/" + std::string(40000, 'd');
  KVLogTestSetAppPath(testing_support::BinDir().wstring().c_str());
  KVLogTestReset();
  KvCudaTestReset();

  LogCapture log;
  IServiceMgrEx* mgr = BringUp(tooLong.c_str(), tooLong.c_str());
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr->GetService(EngineServiceGuid), nullptr);
  EXPECT_EQ(mgr->GetServiceParam(EngineServiceGuid), nullptr);
  const std::string path = tooLong + "/" + ModuleFile("svcengine");
  // Two failures: one from GetService and one from GetServiceParam.
  EXPECT_EQ(log.Count(Position(logpos::kShellLoadFailed) + " load " + path + " failed"), 2);
  // The probe directory makes no whole path: logged, and no probe starts.
  const std::vector<LogLine> refused = log.Matching("makes no whole probe path");
  ASSERT_EQ(refused.size(), 1u);
  // The refusal is logged at level 6, the same level as the manager's unknown-key lines in the
  // megabyte test.
  EXPECT_EQ(refused[0].level, 6);
  EXPECT_NE(refused[0].text.find(tooLong), std::string::npos);
  ZOLServiceMrgUnInit();
  testing_support::ExpectNoManager();
  EXPECT_TRUE(ProbeMessages().empty());
  EXPECT_EQ(KvCudaTestCallCount(), 0);

#if !defined(_WIN32)
  // Longer than the 260 units of a classic Windows path, but a real folder here: served.
  fs::path deep = base.path();
  // Four components of 80 characters each, plus the temporary folder, give well over 320 bytes.
  for (int i = 0; i < 4; ++i) deep /= std::string(80, static_cast<char>('a' + i));
  fs::create_directories(deep);
  fs::copy_file(fs::u8path(ModulePath("svcengine")), deep / ModuleFile("svcengine"));
  const std::string deepUtf8 = PathUtf8(deep);
  ASSERT_GT(deepUtf8.size(), 320u);
  FakeModule engine(FakeModule::ByPath{}, deepUtf8 + "/" + ModuleFile("svcengine"));
  ASSERT_TRUE(engine.ok()) << engine.LoadError();
  mgr = BringUp(deepUtf8.c_str(), deepUtf8.c_str());
  ASSERT_NE(mgr, nullptr);
  EXPECT_NE(mgr->GetService(EngineServiceGuid), nullptr);
  ZOLServiceMrgUnInit();
  testing_support::ExpectNoManager();
  EXPECT_EQ(engine.Count(kFakeCountDestroyService), 1);
  // Unlike the too-long folder, this one takes the probe's file.
  EXPECT_TRUE(fs::exists(deep / "GpuEncodeTypeXml.xml"));
#endif
}

// ---- Texts of a megabyte ---------------------------------------------------------------------

TEST_F(FaultsTest, MegabyteKeysValuesAndGuidsAreKeptWholeOrRefusedWhole) {
  // 1 << 20 is 1048576 characters.
  const std::size_t kMegabyte = 1u << 20;
  IServiceMgrEx* mgr = BringUp(ModulesDir().c_str());
  ASSERT_NE(mgr, nullptr);
  IServiceCfg* cfg = mgr->GetServiceCfg();

  std::string key(kMegabyte, 'k');
  // The last character differs, so the prefix one character shorter checked below is a different
  // key.
  key.back() = '1';
  std::string value(kMegabyte, 'v');
  value[kMegabyte / 2] = '%';  // a format character inside the text changes nothing
  LogCapture log;
  EXPECT_TRUE(cfg->Insert(key.c_str(), value.c_str()));
  // Inserting an existing key still answers true, yet Get below returns the first value: the
  // second value does not replace it.
  EXPECT_TRUE(cfg->Insert(key.c_str(), "second"));
  const std::vector<LogLine> inserts = log.Matching("service::IServiceCfgImpl::Insert key[");
  ASSERT_EQ(inserts.size(), 2u);
  // The first insert's log line carries the whole megabyte key and value, without truncation.
  EXPECT_EQ(inserts[0].text,
            "service::IServiceCfgImpl::Insert key[" + key + "] value[" + value + "]");
  ASSERT_NE(cfg->Get(key.c_str()), nullptr);
  EXPECT_EQ(cfg->Get(key.c_str()), value);
  // Each byte is widened to one wide character, so the wide lookup must find the same entry the
  // narrow key stored.
  const std::wstring wideKey(key.begin(), key.end());
  const std::wstring wideValue(value.begin(), value.end());
  ASSERT_NE(cfg->Get(wideKey.c_str()), nullptr);
  EXPECT_EQ(cfg->Get(wideKey.c_str()), wideValue);
  // One character short is another key.
  EXPECT_EQ(cfg->Get(key.substr(0, kMegabyte - 1).c_str()), nullptr);

  // A key stored only in wide form; the narrow text of the same letters, checked below, is not
  // found.
  std::wstring ownWideKey(kMegabyte, L'w');
  const std::wstring ownWideValue(kMegabyte, L'\u00FC');
  EXPECT_TRUE(cfg->Insert(ownWideKey.c_str(), ownWideValue.c_str()));
  ASSERT_NE(cfg->Get(ownWideKey.c_str()), nullptr);
  EXPECT_EQ(cfg->Get(ownWideKey.c_str()), ownWideValue);
  EXPECT_EQ(cfg->Get(std::string(kMegabyte, 'w').c_str()), nullptr);

  // A key of a megabyte is unknown, and named whole in the line that says so.
  log.Clear();
  const std::string guid(kMegabyte, 'G');
  EXPECT_EQ(mgr->GetService(guid.c_str()), nullptr);
  EXPECT_EQ(mgr->GetServiceParam(guid.c_str()), nullptr);
  // Exactly two lines: the unknown service key naming the whole megabyte guid, then the unknown
  // parameter key without it.
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{
                             {6, "mgr", Position(logpos::kMgrUnknownKey) + " guid[" + guid + "]"},
                             {6, "mgr", Position(logpos::kMgrUnknownParamKey)}}));
  ZOLServiceMrgUnInit();
  testing_support::ExpectNoManager();
}

}  // namespace
}  // namespace service
