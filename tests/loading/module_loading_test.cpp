// Where the manager finds the libraries that a module library needs, and what it logs when
// a module library does not load: right after "load <path> failed", the platform's own
// reason. Each fixture module needs one or two libraries placed in one kind of folder
// (tests/loading/CMakeLists.txt); loaded, it describes no record, which the manager logs.
// The working directory holds planted copies of some of those libraries, which must never
// run: neither in place of a genuine one nor where there is none.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include "tests/loading/on_path.h"
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "service_api.h"
#include "tests/loading/planted.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"

#if !defined(_WIN32)
// Beside the test program, linked by it: a library the host has loaded itself.
extern "C" int loading_dep_exe();
#endif

namespace service {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::LogLine;
using testing_support::PathUtf8;
using testing_support::Position;
using testing_support::TempDir;

const std::string kSuffix = LOADING_MODULE_SUFFIX;

fs::path FixtureDir(const char* name) {
  return fs::absolute(fs::u8path(LOADING_FIXTURES_DIR) / name);
}

// What became of one request for a service whose module library is `<folder>/<base>`.
struct Outcome {
  bool loaded = false;      // "load <path> end" was logged
  bool described = false;   // the module was asked for its records (it has none)
  bool failedLine = false;  // "[180] load <path> failed" was logged, at level 6
  std::string reason;       // the platform's reason from the line after it
  std::vector<std::string> texts;
};

Outcome Request(const std::string& folder, const char* base, const char* guid) {
  const std::string path = folder + "/" + base + kSuffix;
  const std::string failed = Position(logpos::kShellLoadFailed) + " load " + path + " failed";
  const std::string reasonHead = Position(logpos::kShellLoadReason) + " dll[" + path + "] reason[";
  Outcome outcome;
  ZOLServiceMrgInit();
  IServiceMgr* mgr = ZOLServiceMrgAcqire();
  EXPECT_NE(mgr, nullptr);
  if (mgr == nullptr) return outcome;
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  mgr->Init(folder.c_str());
  {
    LogCapture log;
    EXPECT_EQ(mgr->GetService(guid), nullptr);  // no module here has a record
    const std::vector<LogLine> lines = log.Lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& text = lines[i].text;
      outcome.texts.push_back(text);
      if (text == "load " + path + " end") outcome.loaded = true;
      if (text.find("dll[" + path + "] guid[" + guid + "] Required function not provided") !=
          std::string::npos) {
        outcome.described = true;
      }
      if (text == failed && lines[i].level == 6) {
        outcome.failedLine = true;
        // The reason follows at once, at the same level.
        EXPECT_LT(i + 1, lines.size());
        if (i + 1 < lines.size()) {
          const std::string& next = lines[i + 1].text;
          EXPECT_EQ(lines[i + 1].level, 6) << next;
          EXPECT_EQ(next.compare(0, reasonHead.size(), reasonHead), 0) << next;
          EXPECT_EQ(next.back(), ']') << next;
          if (next.compare(0, reasonHead.size(), reasonHead) == 0 &&
              next.size() > reasonHead.size()) {
            outcome.reason = next.substr(reasonHead.size(), next.size() - reasonHead.size() - 1);
          }
        }
      }
    }
  }
  ZOLServiceMrgUnInit();
  return outcome;
}

std::string Shown(const Outcome& outcome) {
  std::string shown;
  for (const std::string& text : outcome.texts) shown += "\n  " + text;
  return shown;
}

#if defined(_WIN32)
using loading_test::OnPath;
#endif

// ---- A module's own dependencies ------------------------------------------------------

struct DependencyCase {
  const char* name;
  const char* folder;  // under the fixtures
  const char* base;
  const char* guid;
  bool onPath;  // the fixtures' "path" folder is on PATH meanwhile (Windows)
  bool loads;
};

void CheckDependencyCases(const std::vector<DependencyCase>& cases) {
  // The premise: the planted copies are where the program runs.
  ASSERT_TRUE(fs::exists(fs::current_path() / ("loading_dep_missing" + kSuffix)));
  for (const DependencyCase& c : cases) {
    SCOPED_TRACE(c.name);
    loading_test::ForgetPlanted();
#if defined(_WIN32)
    std::unique_ptr<OnPath> onPath;
    if (c.onPath) onPath = std::make_unique<OnPath>(FixtureDir("path"));
#endif
    const Outcome outcome = Request(PathUtf8(FixtureDir(c.folder)), c.base, c.guid);
    EXPECT_EQ(outcome.loaded, c.loads) << Shown(outcome);
    EXPECT_EQ(outcome.described, c.loads) << Shown(outcome);
    EXPECT_EQ(outcome.failedLine, !c.loads) << Shown(outcome);
    EXPECT_EQ(loading_test::PlantedRan(), "") << "a library planted in the working directory ran";
  }
}

TEST(ModuleDependencies, AreFoundBesideTheModuleAndBesideTheExecutable) {
#if !defined(_WIN32)
  ASSERT_EQ(loading_dep_exe(), 7);  // loaded with this program
#endif
  CheckDependencyCases({
      {"a library found only beside the module", "own", "svcengine", EngineServiceGuid, false,
       true},
      {"a library found only beside the executable", "exe", "svcdecoder", DecoderServiceGuid, false,
       true},
      {"a library found nowhere (a copy planted in the working directory)", "missing", "svccache",
       CacheServiceGuid, false, false},
  });
}

#if !defined(_WIN32)
// The tests run with an empty element in LD_LIBRARY_PATH (tests/loading/CMakeLists.txt),
// which the loader searches, as the working directory, before a library's own run path:
// the working directory holds copies of the library beside the module and of one that the
// library beside the module "nested" needs in turn. The genuine ones load, a library on
// the absolute element of LD_LIBRARY_PATH too.
TEST(ModuleDependencies, AreNotTakenFromTheWorkingDirectoryThatLdLibraryPathNames) {
  const char* searchPath = getenv("LD_LIBRARY_PATH");
  ASSERT_NE(searchPath, nullptr);
  ASSERT_EQ(std::string(searchPath), PathUtf8(FixtureDir("ld_path")) + ":");
  for (const char* planted : {"loading_dep_own", "loading_dep_inner"}) {
    ASSERT_TRUE(fs::exists(fs::current_path() / (planted + kSuffix))) << planted;
  }
  CheckDependencyCases({
      {"beside the module, planted in the working directory", "own", "svcengine", EngineServiceGuid,
       false, true},
      {"one beside the module needs one beside it, planted in the working directory", "nested",
       "svcencoder", EncoderServiceGuid, false, true},
      {"on an absolute element of LD_LIBRARY_PATH", "on_ld_path", "svccapture", CaptureServiceGuid,
       false, true},
      {"found nowhere (a copy planted in the working directory)", "missing", "svccache",
       CacheServiceGuid, false, false},
  });
}
#endif

#if defined(_WIN32)
// Libraries that only PATH leads to still load, also together with one beside the module
// or beside the executable; the same modules do not load without that folder on PATH.
// The working directory holds copies of the library on PATH and of the one beside the
// executable: the loader's older orders search it before both, the manager never.
TEST(ModuleDependencies, OnPathKeepLoadingWithTheOtherPlaces) {
  CheckDependencyCases({
      {"on PATH: not found while the folder is not on it", "on_path", "svccapture",
       CaptureServiceGuid, false, false},
      {"on PATH", "on_path", "svccapture", CaptureServiceGuid, true, true},
      {"one beside the module, one on PATH", "own_and_path", "svcencoder", EncoderServiceGuid, true,
       true},
      {"one beside the executable, one on PATH", "exe_and_path", "svcalphavideo",
       AlphaVideoServiceGuid, true, true},
      {"one beside the executable, one on PATH not on it", "exe_and_path", "svcalphavideo",
       AlphaVideoServiceGuid, false, false},
      {"one on PATH that needs one beside the executable", "path_needs_exe", "svcthumbnail",
       ThumbnailServiceGuid, true, true},
  });
}

// An empty or relative PATH entry would mean the working directory: it is no place to look.
TEST(ModuleDependencies, AreNotTakenFromPathEntriesThatNameTheWorkingDirectory) {
  for (const char* entry : {"", ".", ".\\"}) {
    SCOPED_TRACE(std::string("PATH entry [") + entry + "]");
    OnPath onPath(fs::u8path(entry));
    CheckDependencyCases({{"on PATH only through the working directory", "on_path", "svccapture",
                           CaptureServiceGuid, false, false}});
  }
}
#endif

// A relative module folder means one below the working directory, never a search.
TEST(ModuleDependencies, ARelativeModuleFolderIsTakenInTheWorkingDirectory) {
  const fs::path previous = fs::current_path();
  fs::current_path(FixtureDir("own").parent_path());
  const Outcome outcome = Request("own", "svcengine", EngineServiceGuid);
  fs::current_path(previous);
  EXPECT_TRUE(outcome.loaded) << Shown(outcome);
}

// ---- The reason for a failed load ---------------------------------------------------------

// A file with the start of a library of the other platform: an ELF header here, a PE
// header on POSIX.
void WriteForeignLibrary(const fs::path& path) {
#if defined(_WIN32)
  std::string bytes(
      "\x7f"
      "ELF\x02\x01\x01",
      7);
#else
  std::string bytes("MZ\x90\x00\x03", 5);
#endif
  bytes.resize(4096, '\0');
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LoadFailureReason, SaysWhyTheLibraryDidNotLoad) {
  TempDir folder("svcmgr-reasons");
  WriteForeignLibrary(folder.path() / ("svcplayback" + kSuffix));

  const Outcome missingFile = Request(folder.Utf8(), "svcengine", EngineServiceGuid);
  const Outcome foreign = Request(folder.Utf8(), "svcplayback", PlaybackServiceGuid);
  const Outcome missingDependency =
      Request(PathUtf8(FixtureDir("missing")), "svccache", CacheServiceGuid);
  for (const Outcome* outcome : {&missingFile, &foreign, &missingDependency}) {
    EXPECT_TRUE(outcome->failedLine) << Shown(*outcome);
    EXPECT_FALSE(outcome->reason.empty()) << Shown(*outcome);
  }
#if defined(_WIN32)
  // The error code and the system's message; for a file that is there, that it is one of
  // the libraries it needs that is missing.
  EXPECT_EQ(missingFile.reason.rfind("error 126: ", 0), 0u) << missingFile.reason;
  EXPECT_EQ(missingFile.reason.find("the file is there"), std::string::npos);
  EXPECT_EQ(foreign.reason.rfind("error 193: ", 0), 0u) << foreign.reason;
  EXPECT_EQ(missingDependency.reason.rfind("error 126: ", 0), 0u) << missingDependency.reason;
  EXPECT_NE(missingDependency.reason.find("the file is there: a library it needs was not found"),
            std::string::npos)
      << missingDependency.reason;
#else
  // The dynamic loader's own text, which names the file it could not open.
  EXPECT_NE(missingFile.reason.find("svcengine.so: cannot open shared object file"),
            std::string::npos)
      << missingFile.reason;
  EXPECT_NE(foreign.reason.find("invalid ELF header"), std::string::npos) << foreign.reason;
  EXPECT_EQ(missingDependency.reason.rfind("loading_dep_missing.so: cannot open shared object "
                                           "file",
                                           0),
            0u)
      << missingDependency.reason;
#endif
}

}  // namespace
}  // namespace service
