// The GPU encoder probe, run against the KV_log and kvCUDA stand-ins: the paths it builds,
// the outcome it reports, when it declines to start, and how its thread is held and let go.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hostlib_test_api.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/os/os.h"
#include "service/platform/probe/gpu_probe.h"
#include "service/platform/probe/probe_messages.h"
#include "service_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/probe_records.h"
#include "tests/support/test_paths.h"
#include "tests/support/watchdog.h"

namespace service {
namespace {

using testing_support::LastProbePath;
using testing_support::Position;
using testing_support::ProbeMessages;

const std::wstring kLoadFailed = kProbeMessageLoadFailed;
const std::wstring kEntryMissing = kProbeMessageEntryMissing;
const std::wstring kSuccess = kProbeMessageSuccess;
const std::wstring kXmlName = L"/GpuEncodeTypeXml.xml";

std::wstring Wide(const std::string& utf8) {
  os::Result<std::wstring> wide = os::Utf8ToWide(utf8);
  EXPECT_TRUE(wide.ok()) << utf8 << ": " << wide.error().Describe();
  return std::move(wide).value();
}

void SetAppPath(const std::string& utf8) { KVLogTestSetAppPath(Wide(utf8).c_str()); }

int AppPathCalls(int* lastSize = nullptr) {
  int size = 0;
  const int calls = KVLogTestGetAppPathCalls(&size);
  if (lastSize != nullptr) *lastSize = size;
  return calls;
}

// A configuration store with nothing but a map behind it.
class MapCfg : public IServiceCfg {
 public:
  ~MapCfg() override = default;
  bool Insert(const wchar_t*, const wchar_t*) override { return false; }
  bool Insert(const char* key, const char* value) override {
    return values_.emplace(key, value).second;
  }
  const wchar_t* Get(const wchar_t*) override { return nullptr; }
  const char* Get(const char* key) override {
    auto found = values_.find(key);
    return found == values_.end() ? nullptr : found->second.c_str();
  }

 private:
  std::map<std::string, std::string> values_;
};

// KV_log bound as a manager binds it, the stand-ins' records cleared, and the application
// directory set to the build's output folder, where the kvCUDA stand-in lives.
class GpuProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = hostlib::BindKvLog();
    ASSERT_NE(library_, nullptr);
    KVLogTestReset();
    KvCudaTestReset();
    SetAppPath(testing_support::PathUtf8(testing_support::BinDir()));
  }
  void TearDown() override {
    gpuEncodeProbe.Join();
    hostlib::UnbindKvLog(hostlib::CurrentKvLog());
    hostlib::UnbindKvLog(std::move(library_));
  }

  // Makes current a binding with the library's entries, but the given report entry.
  hostlib::KvLogBindingPtr PublishReport(hostlib::KVLogExFn report) {
    hostlib::KvLogEntries entries = library_->entries();
    entries.kvLogEx = report;
    auto binding = std::make_shared<const hostlib::KvLogBinding>(nullptr, entries);
    hostlib::PublishKvLog(binding);
    return binding;
  }

  hostlib::KvLogBindingPtr library_;
};

TEST_F(GpuProbe, HandsTheXmlPathToTheProbeLibraryOfTheAppDirectory) {
  testing_support::TempDir dir;
  EXPECT_TRUE(StartGpuEncodeProbe(dir.Utf8().c_str()));
  gpuEncodeProbe.Join();

  EXPECT_EQ(KvCudaTestCallCount(), 1);
  EXPECT_EQ(LastProbePath(), Wide(dir.Utf8()) + kXmlName);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "GpuEncodeTypeXml.xml"));
  int size = 0;
  EXPECT_EQ(AppPathCalls(&size), 1);
  EXPECT_EQ(size, 511);
  EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{kSuccess});
}

TEST_F(GpuProbe, ReportsEachOutcomeOnce) {
  testing_support::TempDir emptyAppDir;
  testing_support::TempDir xmlDir;
  struct Case {
    const char* name;
    std::string appDir;
    std::wstring message;
    int probeCalls;
  };
  const Case cases[] = {
      {"no probe library", emptyAppDir.Utf8(), kLoadFailed, 0},
      {"probe library without its entry",
       testing_support::PathUtf8(std::filesystem::absolute(PLATFORM_NO_ENTRY_DIR)), kEntryMissing,
       0},
      {"probe library", testing_support::PathUtf8(testing_support::BinDir()), kSuccess, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KVLogTestReset();
    KvCudaTestReset();
    SetAppPath(c.appDir);
    EXPECT_TRUE(StartGpuEncodeProbe(xmlDir.Utf8().c_str()));
    gpuEncodeProbe.Join();
    EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{c.message});
    EXPECT_EQ(KvCudaTestCallCount(), c.probeCalls);
  }
}

// GetAppPath's answer names the folder the probe library is loaded from. One that is
// empty (the root of the current drive), relative (below the working directory) or fills
// all 511 units it was given (it may have been cut, and name a sibling folder whose name
// begins like the real one) loads nothing and is logged.
TEST_F(GpuProbe, AnAppPathThatCannotBeTrustedLoadsNothing) {
  const std::string bin = testing_support::PathUtf8(testing_support::BinDir());
  // The folders above it are real; the probe library lies where the cut answer leads
  // (long folder names are made of several parts, each within the file system's limit).
  testing_support::TempDir base("svcmgr-cut");
  std::string cut = base.Utf8();
  while (cut.size() < 400) cut += "/" + std::string(100, 'a');
  cut += "/" + std::string(510 - cut.size() - 1, 'b');
  const std::string whole = cut + std::string(40, 'b');  // the real one, a sibling of it
#if !defined(_WIN32)
  std::filesystem::create_directories(std::filesystem::u8path(cut));
  std::filesystem::copy_file(testing_support::BinDir() / "libkvCUDA.so",
                             std::filesystem::u8path(cut) / "libkvCUDA.so");
#endif
  // A probe library loaded from elsewhere is a library of its own, with a call count of
  // its own: the outcome that KVLogEx is told tells whether one was called.
  struct Case {
    const char* name;
    std::string answer;  // what GetAppPath is set to answer
    std::string shown;   // what it answers, as logged
    const char* why;
  };
  const std::vector<Case> cases = {
    {"empty", "", "", "is empty"},
    {"relative", "app/bin", "app/bin", "is not an absolute path"},
#if defined(_WIN32)
    {"on the current drive", bin.substr(2), bin.substr(2), "is not an absolute path"},
    {"relative to a drive", "C:app", "C:app", "is not an absolute path"},
#endif
    {"cut", whole, cut, "fills all the units it was given and may have been cut"},
  };
  ASSERT_EQ(cut.size(), 510u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir xml;
    testing_support::LogCapture log;
    KVLogTestReset();
    KvCudaTestReset();
    SetAppPath(c.answer);
    EXPECT_TRUE(StartGpuEncodeProbe(xml.Utf8().c_str()));
    gpuEncodeProbe.Join();
    EXPECT_EQ(KvCudaTestCallCount(), 0);
    EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{kLoadFailed});
    const std::vector<testing_support::LogLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].text, Position(logpos::kProbeAppPathRefused) +
                                 " service::GpuEncodeTypeXmlPathCls::svc app path[" + c.shown +
                                 "] " + c.why + ": no probe");
  }

  // One unit less fits whole, and is used as it is.
  const std::string fits = cut.substr(0, 509);
#if !defined(_WIN32)
  std::filesystem::create_directories(std::filesystem::u8path(fits));
  std::filesystem::copy_file(testing_support::BinDir() / "libkvCUDA.so",
                             std::filesystem::u8path(fits) / "libkvCUDA.so");
  const std::wstring outcome = kSuccess;  // that copy (a library of its own) wrote the file
#else
  const std::wstring outcome = kLoadFailed;  // beyond the classic path limit, but not refused
#endif
  SetAppPath(fits);
  testing_support::LogCapture log;
  KVLogTestReset();
  EXPECT_TRUE(StartGpuEncodeProbe(base.Utf8().c_str()));
  gpuEncodeProbe.Join();
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{outcome});
}

TEST_F(GpuProbe, StartWhileAThreadIsHeldChangesNothing) {
  testing_support::TempDir first;
  testing_support::TempDir second;
  EXPECT_TRUE(StartGpuEncodeProbe(first.Utf8().c_str()));
  EXPECT_TRUE(ZolServiceHelpTestEncoder(second.Utf8().c_str()));  // held, running or done
  gpuEncodeProbe.Join();
  EXPECT_EQ(KvCudaTestCallCount(), 1);
  EXPECT_EQ(LastProbePath(), Wide(first.Utf8()) + kXmlName);
  EXPECT_EQ(ProbeMessages().size(), 1u);

  // Joined and let go: the next start runs again.
  EXPECT_TRUE(ZolServiceHelpTestEncoder(second.Utf8().c_str()));
  gpuEncodeProbe.Join();
  EXPECT_EQ(KvCudaTestCallCount(), 2);
  EXPECT_EQ(LastProbePath(), Wide(second.Utf8()) + kXmlName);
}

TEST_F(GpuProbe, StartArguments) {
  EXPECT_FALSE(StartGpuEncodeProbe(nullptr));
  EXPECT_FALSE(ZolServiceHelpTestEncoder(nullptr));
  EXPECT_FALSE(StartGpuEncodeProbeFromCfg(nullptr));
  MapCfg cfg;
  cfg.Insert("NoGPUEncodeTest", "");  // not the probe's business: only the manager reads it
  EXPECT_FALSE(StartGpuEncodeProbeFromCfg(&cfg));
  gpuEncodeProbe.Start(nullptr);
  gpuEncodeProbe.Join();
  EXPECT_EQ(AppPathCalls(), 0);

  testing_support::TempDir dir;
  cfg.Insert("SetCfgPath", dir.Utf8().c_str());
  EXPECT_TRUE(StartGpuEncodeProbeFromCfg(&cfg));
  gpuEncodeProbe.Join();
  EXPECT_EQ(LastProbePath(), Wide(dir.Utf8()) + kXmlName);
}

TEST_F(GpuProbe, NothingStartsWithoutKVLogEx) {
  testing_support::LogCapture log;
  testing_support::TempDir dir;
  // A current binding without the entry, then none at all.
  hostlib::KvLogBindingPtr withoutReport = PublishReport(nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(StartGpuEncodeProbe(dir.Utf8().c_str()));
    EXPECT_TRUE(StartGpuEncodeProbe(std::string(3000, 'd').c_str()));  // not even looked at
    gpuEncodeProbe.Start((Wide(dir.Utf8()) + kXmlName).c_str());
    gpuEncodeProbe.Join();
    hostlib::UnbindKvLog(withoutReport);
  }

  EXPECT_EQ(AppPathCalls(), 0);
  EXPECT_EQ(KvCudaTestCallCount(), 0);
  EXPECT_TRUE(ProbeMessages().empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(GpuProbe, Utf8ToWidePath) {
  wchar_t buffer[kProbePathChars];
  EXPECT_TRUE(Utf8ToWidePath(buffer, "dir-\xc3\xa9-\xe2\x82\xac"));
  EXPECT_STREQ(buffer, L"dir-\u00e9-\u20ac");
  EXPECT_FALSE(Utf8ToWidePath(buffer, "bad-\xff"));
  EXPECT_STREQ(buffer, L"");
  EXPECT_FALSE(Utf8ToWidePath(buffer, nullptr));
#if !defined(_WIN32)
  // No short form here: a path is taken whole while it fits with its terminator.
  EXPECT_TRUE(Utf8ToWidePath(buffer, std::string(1023, 'p').c_str()));
  EXPECT_EQ(std::wstring(buffer), std::wstring(1023, L'p'));
  EXPECT_FALSE(Utf8ToWidePath(buffer, std::string(1024, 'p').c_str()));
  EXPECT_STREQ(buffer, L"");
#endif
}

// A directory of `length` characters under `base` (which ends without a separator).
std::string DirectoryOfLength(const std::string& base, std::size_t length) {
  const std::size_t pad = length - base.size() - 1;
  return base + static_cast<char>(std::filesystem::path::preferred_separator) +
         std::string(pad, 'l');
}

const char kNoWholePath[] = "makes no whole probe path";

// Runs one probe for `dir` and gives the path the probe library got ("" for no run) and
// whether the failure line was logged.
std::wstring ProbePathFor(const std::string& dir, bool* logged) {
  testing_support::LogCapture log;
  KvCudaTestReset();
  KVLogTestReset();
  EXPECT_TRUE(StartGpuEncodeProbe(dir.c_str()));
  gpuEncodeProbe.Join();
  const std::vector<testing_support::LogLine> lines = log.Matching(kNoWholePath);
  *logged = !lines.empty();
  if (*logged) {
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].text, Position(logpos::kProbeDirectoryTooLong) +
                                 " service::StartGpuEncodeProbe dir[" + dir + "] " + kNoWholePath);
  }
  return KvCudaTestCallCount() == 0 ? std::wstring() : LastProbePath();
}

#if !defined(_WIN32)

TEST_F(GpuProbe, DirectoryLengths) {
  testing_support::TempDir base;
  struct Case {
    std::size_t length;
    bool runs;
  };
  // 1002 characters and the 21 of the file name fill the buffer to its terminator.
  const Case cases[] = {{259, true}, {260, true}, {1002, true}, {1003, false}, {5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string dir = DirectoryOfLength(base.Utf8(), c.length);
    bool logged = false;
    const std::wstring path = ProbePathFor(dir, &logged);
    EXPECT_EQ(logged, !c.runs);
    EXPECT_EQ(path, c.runs ? Wide(dir) + kXmlName : std::wstring());
  }
}

#else  // _WIN32

// Creates (and removes again) a directory whose path may be longer than the classic limit.
class LongDirectory {
 public:
  explicit LongDirectory(const std::string& path) : path_(path) {
    created_ = CreateDirectoryW(Extended().c_str(), nullptr) != FALSE;
  }
  ~LongDirectory() {
    DeleteFileW((Extended() + L"\\GpuEncodeTypeXml.xml").c_str());
    RemoveDirectoryW(Extended().c_str());
  }
  LongDirectory(const LongDirectory&) = delete;
  LongDirectory& operator=(const LongDirectory&) = delete;
  bool created() const { return created_; }

 private:
  std::wstring Extended() const { return L"\\\\?\\" + Wide(path_); }
  std::string path_;
  bool created_ = false;
};

TEST_F(GpuProbe, DirectoryLengths) {
  testing_support::TempDir base;
  bool logged = false;

  // Below the limit the directory is used as it is, existing or not.
  const std::string short259 = DirectoryOfLength(base.Utf8(), 259);
  EXPECT_EQ(ProbePathFor(short259, &logged), Wide(short259) + kXmlName);
  EXPECT_FALSE(logged);

  // From 260 characters on, the real short form of the directory is used.
  for (std::size_t length : {260u, 300u}) {
    SCOPED_TRACE(length);
    const std::string dir = DirectoryOfLength(base.Utf8(), length);
    LongDirectory made(dir);
    ASSERT_TRUE(made.created());
    wchar_t shortForm[1024] = {};
    ASSERT_GT(GetShortPathNameW(Wide(dir).c_str(), shortForm, 1024), 0u);
    ASSERT_LT(std::wstring(shortForm).size(), 260u);
    EXPECT_EQ(ProbePathFor(dir, &logged), std::wstring(shortForm) + kXmlName);
    EXPECT_FALSE(logged);
  }

  // A long directory without a short form (it does not exist) starts nothing: the probe
  // library is never handed the bare file name.
  const std::string missing = DirectoryOfLength(base.Utf8(), 270);
  EXPECT_EQ(ProbePathFor(missing, &logged), std::wstring());
  EXPECT_TRUE(logged);
}

#endif

// ---- The probe thread -------------------------------------------------------------------

std::atomic<int> g_reentries{0};
std::string g_reentryDir;

// A host logging entry that calls back into the probe from the probe thread.
void ReenteringKVLogEx(const wchar_t*) {
  ++g_reentries;
  gpuEncodeProbe.Join();                      // refused: it is the probe thread itself
  StartGpuEncodeProbe(g_reentryDir.c_str());  // refused: the thread is still held
}

TEST_F(GpuProbe, ProbeThreadCallingBackNeitherDeadlocksNorStartsAnother) {
  testing_support::TempDir first;
  testing_support::TempDir second;
  g_reentryDir = second.Utf8();
  g_reentries = 0;
  PublishReport(&ReenteringKVLogEx);
  EXPECT_TRUE(StartGpuEncodeProbe(first.Utf8().c_str()));
  gpuEncodeProbe.Join();  // may already wait while the thread calls back
  EXPECT_EQ(g_reentries.load(), 1);
  EXPECT_EQ(KvCudaTestCallCount(), 1);
  EXPECT_EQ(LastProbePath(), Wide(first.Utf8()) + kXmlName);
}

// Where the probe thread waits inside its report until the test lets it go. Gates are
// never destroyed: a thread may still be on its way out when the program ends.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};
std::atomic<Gate*> g_gate{nullptr};

Gate* NewGate() {
  static auto* const gates = new std::vector<Gate*>();  // keeps them all reachable
  gates->push_back(new Gate());
  g_gate = gates->back();
  return gates->back();
}

void BlockingKVLogEx(const wchar_t*) {
  Gate* gate = g_gate.load();
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->entered = true;
  gate->changed.notify_all();
  gate->changed.wait(lock, [gate] { return gate->released; });
}

// As at process exit: the runner goes while its thread is still running. The destructor
// neither joins nor ends the process, and the thread, which owns what it works with,
// finishes afterwards without touching the runner (the sanitizers would see it).
TEST_F(GpuProbe, DestroyingTheRunnerLetsARunningThreadGo) {
  Gate* gate = NewGate();
  std::weak_ptr<const hostlib::KvLogBinding> held = PublishReport(&BlockingKVLogEx);
  auto* runner = new GpuEncodeTypeXmlPathCls();
  testing_support::TempDir dir;
  runner->Start((Wide(dir.Utf8()) + kXmlName).c_str());
  hostlib::UnbindKvLog(hostlib::CurrentKvLog());  // now only the probe thread holds it
  {
    // The thread is inside its report, its last step.
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(
        gate->changed.wait_for(lock, testing_support::kGenerous, [gate] { return gate->entered; }));
  }
  EXPECT_FALSE(held.expired());
  delete runner;
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->released = true;
  }
  gate->changed.notify_all();
  // The thread lets go of its binding as it ends.
  EXPECT_TRUE(testing_support::WaitUntil([&held] { return held.expired(); }));
  EXPECT_EQ(KvCudaTestCallCount(), 1);
}

// A probe thread that has finished is let go, without a Join, by a start under a newer
// binding (a later manager's, when the earlier manager went outside the exports and did
// not join it); under its own binding a finished thread still keeps a start from running.
TEST_F(GpuProbe, AStartUnderANewerBindingReapsAFinishedThread) {
  testing_support::TempDir first;
  testing_support::TempDir second;
  std::weak_ptr<const hostlib::KvLogBinding> held = hostlib::CurrentKvLog();
  EXPECT_TRUE(StartGpuEncodeProbe(first.Utf8().c_str()));
  // Done once it let go of its binding (the fixture and the current view keep theirs).
  ASSERT_TRUE(testing_support::WaitUntil([&held] { return held.use_count() == 2; }));
  ASSERT_EQ(ProbeMessages().size(), 1u);
  EXPECT_TRUE(StartGpuEncodeProbe(second.Utf8().c_str()));
  EXPECT_EQ(KvCudaTestCallCount(), 1);  // still held

  hostlib::KvLogBindingPtr later = hostlib::BindKvLog();  // as a later manager binds
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(StartGpuEncodeProbe(second.Utf8().c_str()));
  gpuEncodeProbe.Join();
  EXPECT_EQ(KvCudaTestCallCount(), 2);
  EXPECT_EQ(LastProbePath(), Wide(second.Utf8()) + kXmlName);
}

// ---- With the manager ------------------------------------------------------------------------

TEST(GpuProbeWithManager, RunsWhileAManagerLivesAndNeverAfter) {
  KVLogTestReset();
  KvCudaTestReset();
  SetAppPath(testing_support::PathUtf8(testing_support::BinDir()));
  testing_support::TempDir dir;
  testing_support::TempDir modules;

  ASSERT_EQ(ZOLServiceMrgInit(), 0);
  EXPECT_TRUE(ZolServiceHelpTestEncoder(dir.Utf8().c_str()));
  ZOLServiceMrgUnInit();  // the destruction waits for the probe
  EXPECT_EQ(KvCudaTestCallCount(), 1);
  EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{kSuccess});

  EXPECT_EQ(hostlib::KVLogEx.load(), nullptr);
  EXPECT_TRUE(ZolServiceHelpTestEncoder(dir.Utf8().c_str()));
  gpuEncodeProbe.Join();
  EXPECT_EQ(KvCudaTestCallCount(), 1);
  EXPECT_EQ(AppPathCalls(), 1);

  // A later manager probes again, from its configuration.
  testing_support::TempDir later;
  ASSERT_EQ(ZOLServiceMrgInit(), 0);
  IServiceMgr* mgr = ZOLServiceMrgAcqire();
  ASSERT_NE(mgr, nullptr);
  mgr->GetServiceCfg()->Insert("SetCfgPath", later.Utf8().c_str());
  mgr->Init(modules.Utf8().c_str());
  ZOLServiceMrgUnInit();
  EXPECT_EQ(KvCudaTestCallCount(), 2);
  EXPECT_EQ(LastProbePath(), Wide(later.Utf8()) + kXmlName);
}

}  // namespace
}  // namespace service
