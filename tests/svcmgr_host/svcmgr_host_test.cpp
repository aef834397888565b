// svcmgr-host run in-process: its options, exit codes, output and failure explanations,
// against the real manager library, the example modules and a few broken module files.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "service_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"
#include "tools/svcmgr_host/host_app.h"
#include "tools/svcmgr_host/host_platform.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BinDir;
using testing_support::PathUtf8;
using testing_support::Position;
namespace logpos = service::logpos;
using testing_support::TempDir;

// What one in-process run leaves: RunHost's return value and everything it wrote to each stream.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Puts the program name first, as argv[0] would be, and catches both streams in memory so the
// tests can search them.
Outcome RunTool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "svcmgr-host");
  std::ostringstream out;
  std::ostringstream err;
  Outcome outcome;
  outcome.code = svcmgr_host::RunHost(arguments, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

// Splits on newlines. A trailing newline adds no empty last line, and an empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Searches again one character after each hit, so overlapping hits count: "aa" in "aaa" counts 2.
int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The table line of `row` and the lines under it that belong to it ("why:", "log:", ...).
std::string RowBlock(const std::string& out, int row, const std::string& constant) {
  // A row's line, once its leading spaces are trimmed, begins with the number, a space, the
  // constant and a space. Row 20, for example, matches "20 DecoderServiceGuid4 ".
  std::vector<std::string> lines = Lines(out);
  std::ostringstream head;
  head << row << ' ' << constant << ' ';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line of spaces only is kept whole, not cut.
    std::string trimmed = lines[i].substr(
        lines[i].find_first_not_of(' ') == std::string::npos ? 0 : lines[i].find_first_not_of(' '));
    if (trimmed.compare(0, head.str().size(), head.str()) != 0) continue;
    std::string block = lines[i] + "\n";
    // Lines that start with nine spaces belong to the row, and the first one that does not ends
    // the block. A row not found gives an empty string.
    for (std::size_t k = i + 1; k < lines.size() && lines[k].compare(0, 9, "         ") == 0; ++k) {
      block += lines[k] + "\n";
    }
    return block;
  }
  return std::string();
}

// The module file suffix the build defines, added to each base name.
std::string Suffix() { return SVCMGR_HOST_MODULE_SUFFIX; }
fs::path ExampleModule(const char* base) { return BinDir() / "examples" / (base + Suffix()); }
// A module's path as the tool names it in its default module folder.
std::string DefaultModulePath(const char* base) {
  // Built from the tool's own executable folder, not BinDir, so that it matches the text the tool
  // prints.
  return svcmgr_host::platform::ExecutableDir() + "/examples/" + base + Suffix();
}
fs::path Fixture(const char* name) {
  return fs::u8path(SVCMGR_HOST_FIXTURE_DIR) / (name + Suffix());
}

// ---- options ----------------------------------------------------------------------------

TEST(SvcmgrHostOptions, HelpNamesEveryOptionAndExitsZero) {
  // Help is printed and the run ends with kExitOk.
  Outcome outcome = RunTool({"--help"});
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk);
  for (const char* option : {"--modules", "--cfg", "--get", "--sessions", "--list", "--verbose",
                             "--log-level", "--full-log", "Exit codes"}) {
    EXPECT_NE(outcome.out.find(option), std::string::npos) << option;
  }
  // The manager's first log line names ZOLServiceMrgInit, so its absence shows help never brought
  // the manager up.
  EXPECT_EQ(outcome.out.find("ZOLServiceMrgInit"), std::string::npos);
}

// --version names the loaded manager library's version too when it is another.
TEST(SvcmgrHostOptions, VersionNamesTheLoadedLibraryWhenItDiffers) {
  const std::string header = SERVICE_MGR_VERSION_STRING;
  // Given the header's own version, the line names the header string alone.
  EXPECT_EQ(svcmgr_host::VersionLine(SERVICE_MGR_VERSION, SERVICE_MGR_VERSION_STRING),
            "svcmgr-host " + header);
  // Given any other number, the line names both the header and the loaded library's own string.
  EXPECT_EQ(svcmgr_host::VersionLine(SERVICE_MGR_VERSION + 100, "9.9.9"),
            "svcmgr-host " + header + " (built with the manager's header " + header +
                "; the manager library loaded is 9.9.9)");
  Outcome outcome = RunTool({"--version"});
  // In-process against the library linked here, the plain form is expected.
  EXPECT_EQ(outcome.out, "svcmgr-host " + header + "\n");
}

TEST(SvcmgrHostOptions, CommandLineErrorsExitTwoBeforeTheManagerIsTouched) {
  // Each of these is refused while the arguments are read: kExitUsage, a message on standard
  // error, and no Init line in the output.
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option"},  {"--cfg", "NoEqualsSign"}, {"--sessions", "-1"},
      {"--sessions", "two"}, {"--log-level", "loud"},   {"--get"},
      {"extra-argument"},
  };
  for (const auto& arguments : cases) {
    Outcome outcome = RunTool(arguments);
    EXPECT_EQ(outcome.code, svcmgr_host::kExitUsage) << arguments[0];
    EXPECT_FALSE(outcome.err.empty()) << arguments[0];
    EXPECT_EQ(outcome.out.find("ZOLServiceMrgInit"), std::string::npos) << arguments[0];
  }
}

// A value left out, so that the next option stands in its place, and a number that is not
// one: said in words, as a wrong command line.
TEST(SvcmgrHostOptions, MissingValuesAndWrongNumbersAreSaidPlainly) {
  struct Case {
    std::vector<std::string> arguments;
    const char* words;
  };
  // A value that starts with "--" is taken for the next option, not for the value. Numbers below 0
  // or above 1000, with trailing letters, empty, or too large for any integer all get the same
  // message.
  const Case cases[] = {
      {{"--get", "--log-level", "none"},
       "svcmgr-host: --get needs a key or a constant's name, and '--log-level' is an option"},
      {{"--get", "PlaybackServiceGuid", "--get", "--list"}, "'--list' is an option"},
      {{"--modules", "--list"}, "--modules needs a folder, and '--list' is an option"},
      {{"--cfg", "--sessions=2"}, "--cfg needs KEY=VALUE, and '--sessions=2' is an option"},
      {{"--sessions", "abc"}, "--sessions takes a whole number from 0 to 1000, not 'abc'"},
      {{"--sessions", "-1"}, "--sessions takes a whole number from 0 to 1000, not '-1'"},
      {{"--sessions", "1001"}, "not '1001'"},
      {{"--sessions", "2x"}, "not '2x'"},
      {{"--sessions", ""}, "not ''"},
      {{"--sessions", "99999999999999999999"}, "not '99999999999999999999'"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunTool(c.arguments);
    EXPECT_EQ(outcome.code, svcmgr_host::kExitUsage) << c.words;
    EXPECT_NE(outcome.err.find(c.words), std::string::npos) << outcome.err;
    // The messages are the tool's own words, with no phrase opening on "Value ".
    EXPECT_EQ(outcome.err.find("Value "), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("ZOLServiceMrgInit"), std::string::npos) << c.words;
  }
  // The bound 1000 itself is accepted, and all 1000 sessions are opened.
  Outcome most = RunTool({"--get", "DecoderServiceGuid4", "--sessions", "1000"});
  EXPECT_EQ(most.code, svcmgr_host::kExitOk) << most.err;
  EXPECT_NE(most.out.find("x1000 -> 1000 sessions"), std::string::npos);
}

TEST(SvcmgrHostOptions, TheModuleFolderIsToldApartFromAFileAndANothing) {
  TempDir folder("svcmgr-host-folder");
  const fs::path file = folder.path() / "modules.txt";
  // The temporary stream writes and closes the file at once, so the file exists before the runs.
  std::ofstream(file) << "not a folder\n";
  struct Case {
    std::string path;
    const char* remark;
  };
  // A file, a missing path and a real folder; only the real folder gets no remark after its path.
  const Case cases[] = {
      {PathUtf8(file), " (a file, not a folder)\n"},
      {PathUtf8(folder.path() / "none"), " (does not exist)\n"},
      {folder.Utf8(), "\n"},
  };
  for (const Case& c : cases) {
    // --log-level none keeps the manager's lines out of the output being searched.
    Outcome outcome = RunTool({"--modules", c.path, "--log-level", "none"});
    EXPECT_NE(outcome.out.find("svcmgr-host: module folder " + c.path + c.remark),
              std::string::npos)
        << outcome.out;
  }
}

// ---- --get ------------------------------------------------------------------------------

TEST(SvcmgrHostGet, ConstantNameAndKeyTextReachTheSameService) {
  // One request by a constant's name and one by key text. Each is echoed with its key, the
  // constant's name in parentheses, and the service's nick.
  Outcome outcome =
      RunTool({"--get", "PlaybackServiceGuid", "--get", "0F6C5B78-46DB-45D4-BC1A-06A0EEE1B9A5"});
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk) << outcome.err;
  // Nothing failed, so standard error stays empty.
  EXPECT_TRUE(outcome.err.empty()) << outcome.err;
  EXPECT_NE(outcome.out.find("GetService(6C2AE12D-548F-427A-B2C2-663E9E0CFC89 "
                             "(PlaybackServiceGuid)) -> service; GetNick() -> \"playback\""),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("GetService(0F6C5B78-46DB-45D4-BC1A-06A0EEE1B9A5 "
                             "(PlaybackServiceGuid2)) -> service; GetNick() -> "
                             "\"playback-preview\""),
            std::string::npos)
      << outcome.out;
  // Asked for first, the parameter object reaches the service.
  EXPECT_NE(outcome.out.find("(PlaybackServiceGuid)) -> parameter object"), std::string::npos);
  EXPECT_NE(outcome.out.find("the manager is destroyed"), std::string::npos);
}

TEST(SvcmgrHostGet, SessionsAreOpenedCountedAndClosed) {
  // Three sessions are made and counted. Once the tool drops its references, the count is checked
  // again and must be 0.
  Outcome outcome = RunTool({"--get", "DecoderServiceGuid4", "--sessions", "3"});
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk) << outcome.err;
  EXPECT_NE(outcome.out.find("CreateSessionShared(nullptr) x3 -> 3 sessions; "
                             "GetSessionCount() -> 3"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("the sessions' last references dropped; GetSessionCount() -> 0"),
            std::string::npos);

  Outcome none = RunTool({"--get", "DecoderServiceGuid4", "--sessions", "0"});
  // --sessions 0 skips creating sessions altogether.
  EXPECT_EQ(none.code, svcmgr_host::kExitOk);
  EXPECT_EQ(none.out.find("CreateSessionShared"), std::string::npos);
}

TEST(SvcmgrHostGet, UnknownKeyFailsWithAOneLineReason) {
  struct Case {
    const char* given;
    const char* reason;
  };
  // Keys are matched exactly, so an upper-case key fails, and the tool suggests the lower-case key
  // with its constant. Constant names are matched exactly too, yet suggested whatever their case.
  // The same given text appears twice to check two parts of one reason.
  const Case cases[] = {
      {"no-such-key",
       "it is neither a key of the module table nor the name of one of its "
       "constants"},
      // Keys are compared byte for byte; the tool points at the key meant.
      {"4BE625A8-C54D-45AD-A4A5-634CE188FC6E",
       "did you mean 4be625a8-c54d-45ad-a4a5-634ce188fc6e (DecoderServiceGuid4)?"},
      // Constant names too, with the letter case the header has.
      {"playbackserviceguid", "neither a key of the module table"},
      {"playbackserviceguid", "did you mean PlaybackServiceGuid?"},
      {"GPUSERVICEGUID2", "did you mean GpuServiceGuid2?"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunTool({"--get", c.given});
    EXPECT_EQ(outcome.code, svcmgr_host::kExitServiceMissing) << c.given;
    std::vector<std::string> lines = Lines(outcome.err);
    // Indexing lines[0] below needs exactly one line.
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    EXPECT_EQ(lines[0].rfind("svcmgr-host: cannot get \"" + std::string(c.given) + "\": ", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    // The host sees the manager's own line for it too.
    EXPECT_NE(
        outcome.out.find(Position(logpos::kMgrUnknownKey) + " guid[" + std::string(c.given) + "]"),
        std::string::npos);
  }
}

TEST(SvcmgrHostGet, OneFailedRequestAmongGoodOnesStillFailsTheRun) {
  // One bad key among good ones still yields the good services and the teardown. The run, though,
  // ends with kExitServiceMissing and one line on standard error.
  Outcome outcome =
      RunTool({"--get", "PlaybackServiceGuid", "--get", "nope", "--get", "GpuServiceGuid2"});
  EXPECT_EQ(outcome.code, svcmgr_host::kExitServiceMissing);
  EXPECT_EQ(Lines(outcome.err).size(), 1u) << outcome.err;
  EXPECT_NE(outcome.out.find("GetNick() -> \"playback\""), std::string::npos);
  EXPECT_NE(outcome.out.find("GetNick() -> \"gpu-2\""), std::string::npos);
  EXPECT_NE(outcome.out.find("the manager is destroyed"), std::string::npos);
}

TEST(SvcmgrHostGet, NothingAskedForStillBringsTheManagerUpAndDown) {
  // With no arguments the manager still goes through Init and UnInit, and UnInit's result 0 is
  // printed.
  Outcome outcome = RunTool({});
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk);
  EXPECT_NE(outcome.out.find("nothing asked for"), std::string::npos);
  EXPECT_NE(outcome.out.find("== ZOLServiceMrgUnInit() -> 0"), std::string::npos);
  EXPECT_NE(outcome.out.find("the manager is destroyed"), std::string::npos);
}

// What a missing "NativeWindow" means: on Windows that the window could not be made (here
// a class of its name was registered first), with the manager's line saying why; elsewhere
// that there is none.
TEST(SvcmgrHostGet, SaysWhyThereIsNoHiddenWindow) {
#if defined(_WIN32)
  WNDCLASSEXW other = {};
  other.cbSize = sizeof other;
  other.lpfnWndProc = &DefWindowProcW;
  other.hInstance = GetModuleHandleW(nullptr);
  // Registering this class name first makes the manager's own registration of it fail.
  other.lpszClassName = L"HiddenKelvadorWindowClass";
  // The window threads of earlier runs give the class up as they end, which may be a
  // little after their manager was destroyed: wait for that, within a generous bound.
  ATOM registered = 0;
  // Up to 3000 tries 10 ms apart, 30 s in all, while the window threads of earlier runs give the
  // class up.
  for (int attempt = 0; attempt < 3000 && registered == 0; ++attempt) {
    registered = RegisterClassExW(&other);
    if (registered == 0) Sleep(10);
  }
  ASSERT_NE(registered, 0) << GetLastError();
  Outcome outcome = RunTool({});
  // Unregistered right after the run, so that later runs can register the class again.
  UnregisterClassW(other.lpszClassName, other.hInstance);
  EXPECT_NE(outcome.out.find("Get(\"NativeWindow\") -> null (no hidden window: it could not be "
                             "created)"),
            std::string::npos)
      << outcome.out;
  // The manager's line names where it failed and the error the platform returned.
  EXPECT_NE(outcome.out.find(Position(logpos::kWindowClassNotRegistered) +
                             " service::CreateHiddenNativeWindow the window class could not be "
                             "registered reason[error 1410"),
            std::string::npos)
      << outcome.out;
#else
  // Elsewhere the tool says only that there is no hidden window.
  Outcome outcome = RunTool({});
  EXPECT_NE(outcome.out.find("Get(\"NativeWindow\") -> null (no hidden window here)"),
            std::string::npos)
      << outcome.out;
#endif
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk);
}

// ---- --cfg ------------------------------------------------------------------------------

TEST(SvcmgrHostCfg, EntriesGoInBeforeInitAndTheFirstValueStays) {
  // Mode is inserted twice: the second Insert still returns true, but Get keeps the first value.
  // An empty value is accepted too.
  Outcome outcome = RunTool({"--cfg", "NativeWindow=host-window", "--cfg", "Mode=first", "--cfg",
                             "Mode=second", "--cfg", "Empty="});
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk) << outcome.err;
  const std::size_t init = outcome.out.find("== Init(");
  const std::size_t insert = outcome.out.find("Insert(\"NativeWindow\", \"host-window\")");
  ASSERT_NE(init, std::string::npos);
  ASSERT_NE(insert, std::string::npos);
  // Each Insert must appear before Init in the output, so the entries are in place before the
  // manager starts.
  EXPECT_LT(insert, init);
  EXPECT_NE(outcome.out.find("Insert(\"Mode\", \"second\") -> true; Get -> \"first\""),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("Insert(\"Empty\", \"\") -> true; Get -> \"\""), std::string::npos);
  // The manager's Init does not replace a window handle the host configured.
  EXPECT_NE(outcome.out.find("Get(\"NativeWindow\") -> \"host-window\""), std::string::npos);
}

// ---- the log ----------------------------------------------------------------------------

TEST(SvcmgrHostLog, LevelsAndShorteningOfSimilarLines) {
  const std::string shellGone = "released ok.";
  Outcome normal = RunTool({"--get", "nope"});
  // By default INFO lines are shown, the manager's Init among them.
  EXPECT_NE(normal.out.find("[mgr INFO ] service::ZOLServiceMrgInit~~~~~ begin"),
            std::string::npos);
  // 99 shells go with the manager: two lines are shown, the rest counted.
  EXPECT_EQ(Count(normal.out, shellGone), 2) << normal.out;
  // The host shortens runs of similar lines. Of 99 "released ok." lines, two are printed and the
  // other 97 are counted in one summary line.
  EXPECT_NE(normal.out.find("... 97 more lines like this one"), std::string::npos);

  Outcome full = RunTool({"--get", "nope", "--full-log"});
  // --full-log prints all 99.
  EXPECT_EQ(Count(full.out, shellGone), 99);

  // At the error level, INFO lines are dropped, but the manager's error for the unknown key stays,
  // and so do the tool's own progress lines.
  Outcome errors = RunTool({"--get", "nope", "--log-level", "error"});
  EXPECT_EQ(errors.out.find("[mgr INFO"), std::string::npos);
  EXPECT_NE(errors.out.find("[mgr ERROR] " + Position(logpos::kMgrUnknownKey) + " guid[nope]"),
            std::string::npos);
  EXPECT_NE(errors.out.find("the manager is destroyed"), std::string::npos);

  // The level name is accepted in upper case too. "none" silences every manager line, and the exit
  // code is unchanged.
  Outcome quiet = RunTool({"--get", "nope", "--log-level", "NONE"});
  EXPECT_EQ(quiet.out.find("[mgr"), std::string::npos);
  EXPECT_EQ(quiet.code, svcmgr_host::kExitServiceMissing);
}

// ---- --list -----------------------------------------------------------------------------

// The lines of the --list step, up to the next step.
std::string ListStep(const std::string& out) {
  // Runs from "== --list" up to the next line that starts with "== ". With no later step, end is
  // npos and substr takes the rest. Without the heading, the result is empty.
  const std::size_t begin = out.find("== --list");
  const std::size_t end = out.find("\n== ", begin);
  return begin == std::string::npos ? std::string() : out.substr(begin, end - begin);
}

TEST(SvcmgrHostList, ShowsEveryRowOfTheTableWithWhatBecameOfIt) {
  Outcome outcome = RunTool({"--list"});
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk) << outcome.err;
  const std::string list = ListStep(outcome.out);
  for (int row = 0; row < 100; ++row) {
    std::ostringstream head;
    // Row numbers are right-aligned after three spaces: row 5 is "\n     5 " and row 42 is "\n
    // 42 ". Each must occur exactly once.
    head << "\n   " << (row < 10 ? "  " : row < 100 ? " " : "") << row << ' ';
    EXPECT_EQ(Count(list, head.str()), 1) << "row " << row;
  }
  // One line for each row: between the heading and the count, nothing else.
  const std::vector<std::string> lines = Lines(list);
  std::size_t heading = 0, count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("   row constant") == 0) heading = i;
    if (lines[i].find("   100 rows;") == 0) count = i;
  }
  // The heading, 100 row lines, then the count line: 101 lines apart, so the summary lines lie
  // outside that span.
  EXPECT_EQ(count - heading, 101u) << list;

  std::string playback = RowBlock(list, 0, "PlaybackServiceGuid");
  EXPECT_NE(playback.find("svcplayback" + Suffix()), std::string::npos) << playback;
  // Columns are checked by their spacing. Row 0 shows yes, yes and its nick, and a trailing yes
  // for its parameter object.
  EXPECT_NE(playback.find(" yes   yes     playback "), std::string::npos) << playback;
  EXPECT_NE(playback.find(" yes\n"), std::string::npos) << playback;  // parameter object
  EXPECT_NE(RowBlock(list, 20, "DecoderServiceGuid4").find("decoder-4"), std::string::npos);
  EXPECT_NE(RowBlock(list, 36, "GpuServiceGuid").find("yes     gpu "), std::string::npos);
  // Row 52 shares its key with row 49 and says so.
  EXPECT_NE(RowBlock(list, 52, "OutputServiceGuid").find("same key as row 49"), std::string::npos);
  // A row whose module file is missing shows no in both columns.
  EXPECT_NE(RowBlock(list, 16, "EngineServiceGuid").find(" no    no "), std::string::npos);

  // Why not: once for each module file and reason, naming its rows, without paths.
  EXPECT_NE(
      list.find("\n     svcplayback" + Suffix() + " (rows 2-15): no complete record for the key\n"),
      std::string::npos)
      << list;
  EXPECT_NE(
      list.find("\n     svcengine" + Suffix() + " (row 16): the module file does not exist\n"),
      std::string::npos);
  EXPECT_NE(list.find("\n     svcvideoanalysis" + Suffix() + " (rows 78-82, 99): "),
            std::string::npos);
  // svcmediainfo appears once in each of rows 44 to 48 and once in its summary line, 6 times in
  // all.
  EXPECT_EQ(Count(list, "svcmediainfo" + Suffix()), 5 + 1);  // rows 44-48, and the reason
  // Every "does not exist" is part of a summary line, so no row line carries it.
  EXPECT_EQ(Count(list, "does not exist"), Count(list, ": the module file does not exist\n"));
  // Without --verbose, summaries name files without their folder, and no row gets a "why:" line.
  EXPECT_EQ(list.find(DefaultModulePath("svcengine")), std::string::npos);
  EXPECT_EQ(list.find("why:"), std::string::npos);
  EXPECT_NE(list.find("100 rows; 24 with a module file, 10 served"), std::string::npos);
  EXPECT_NE(outcome.out.find("the manager is destroyed"), std::string::npos);
}

TEST(SvcmgrHostList, VerboseGivesEachRowsFullReason) {
  // --verbose adds a "why:" line under each row that was not served, with the full path. A served
  // row gets none, and the summary stays.
  Outcome outcome = RunTool({"--list", "--verbose"});
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk) << outcome.err;
  const std::string list = ListStep(outcome.out);
  std::string noRecord = RowBlock(list, 2, "PlaybackServiceGuid3");
  EXPECT_NE(noRecord.find("why: the module has no complete record for this key"), std::string::npos)
      << noRecord;

  std::string missing = RowBlock(list, 16, "EngineServiceGuid");
  EXPECT_NE(missing.find(DefaultModulePath("svcengine") + " does not exist"), std::string::npos)
      << missing;
  EXPECT_EQ(RowBlock(list, 0, "PlaybackServiceGuid").find("why:"), std::string::npos);
  // The summary is there too.
  EXPECT_NE(list.find("(row 16): the module file does not exist"), std::string::npos);
}

// A module folder with one good module and one of every kind of module that does not load.
class BrokenModulesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with a fresh folder holding four files: a working module copied from the
    // examples, a text file under a module's name, a fixture that lacks the entry point, and one
    // that needs a library the folder lacks. svcengine stays absent.
    fs::copy_file(ExampleModule("svcplayback"), Module("svcplayback"));
    std::ofstream(Module("svcdecoder")) << "this is text, not a library\n";
    fs::copy_file(Fixture("svcmgr_host_fixture_noentry"), Module("svccache"));
    fs::copy_file(Fixture("svcmgr_host_fixture_needs_dependency"), Module("svccapture"));
  }

  fs::path Module(const char* base) const { return folder_.path() / (base + Suffix()); }
  std::string Folder() const { return folder_.Utf8(); }

  // TempDir removes the folder with the fixture, so no test sees another's files.
  TempDir folder_{"svcmgr-host-modules"};
};

TEST_F(BrokenModulesFolder, ListSaysWhyEachModuleDidNotLoad) {
  Outcome outcome = RunTool({"--modules", Folder(), "--list", "--verbose"});
  // --list reports modules that failed without failing the run itself.
  EXPECT_EQ(outcome.code, svcmgr_host::kExitOk) << outcome.err;

  EXPECT_NE(RowBlock(outcome.out, 0, "PlaybackServiceGuid").find("yes   yes     playback"),
            std::string::npos);

  std::string text = RowBlock(outcome.out, 17, "DecoderServiceGuid");
  EXPECT_NE(text.find("is not a loadable library for this platform"), std::string::npos) << text;

  std::string noEntry = RowBlock(outcome.out, 26, "CacheServiceGuid");
  EXPECT_NE(noEntry.find("loads but exports no \"GetServiceModuleInfo\""), std::string::npos)
      << noEntry;

  // The missing library's name is part of the reason.
  std::string dependency = RowBlock(outcome.out, 32, "CaptureServiceGuid");
  EXPECT_NE(dependency.find("needs is missing: "), std::string::npos) << dependency;
  EXPECT_NE(dependency.find("svcmgr_host_fixture_dependency"), std::string::npos) << dependency;

  std::string absent = RowBlock(outcome.out, 16, "EngineServiceGuid");
  EXPECT_NE(absent.find("does not exist"), std::string::npos) << absent;
}

TEST_F(BrokenModulesFolder, GetGivesTheReasonOnStandardError) {
  struct Case {
    const char* key;
    const char* reason;
  };
  // Each kind of failure, reached through --get. Each gives exactly one line on standard error,
  // naming the constant in parentheses.
  const Case cases[] = {
      {"DecoderServiceGuid", "is not a loadable library for this platform"},
      {"CacheServiceGuid2", "exports no \"GetServiceModuleInfo\""},
      {"CaptureServiceGuid3", "svcmgr_host_fixture_dependency"},
      {"EngineServiceGuid", "does not exist"},
      {"PlaybackServiceGuid5", "no complete record for this key"},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunTool({"--modules", Folder(), "--get", c.key});
    EXPECT_EQ(outcome.code, svcmgr_host::kExitServiceMissing) << c.key;
    std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    EXPECT_NE(lines[0].find(std::string("(") + c.key + "): "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
  }
}

#if defined(_WIN32)
// A module built against Microsoft's C++ runtime is named as such and never called, whether
// the runtime is there (the library would load, and calls into it could crash) or not.
TEST_F(BrokenModulesFolder, AModuleBuiltAgainstMicrosoftsRuntimeIsNamedAndNotCalled) {
  // A fixture that imports MSVCP140.dll takes svcengine's name. It is run first without that
  // library in the folder, then with a copy of it, and both runs must refuse the module.
  fs::copy_file(Fixture("svcmgr_host_fixture_msvc_module"), Module("svcengine"));
  const fs::path standIn = fs::u8path(SVCMGR_HOST_FIXTURE_DIR) / "msvc_runtime" / "MSVCP140.dll";
  for (bool runtimeThere : {false, true}) {
    // The copy is made on the second pass only, and it stays there for that run.
    if (runtimeThere) fs::copy_file(standIn, folder_.path() / "MSVCP140.dll");
    Outcome outcome = RunTool({"--modules", Folder(), "--get", "EngineServiceGuid"});
    EXPECT_EQ(outcome.code, svcmgr_host::kExitServiceMissing) << runtimeThere;
    std::vector<std::string> lines = Lines(outcome.err);
    ASSERT_EQ(lines.size(), 1u) << outcome.err;
    for (const char* part :
         {"(EngineServiceGuid): ",
          "is built against Microsoft's C++ runtime (it imports "
          "MSVCP140.dll)",
          "this manager serves modules built with mingw-w64 g++", "std::shared_ptr"}) {
      EXPECT_NE(lines[0].find(part), std::string::npos) << runtimeThere << ": " << lines[0];
    }
    // No start line for svcengine.dll appears, so the module was never begun on.
    EXPECT_EQ(outcome.out.find("svcengine.dll begin"), std::string::npos) << outcome.out;

    Outcome list = RunTool({"--modules", Folder(), "--list"});
    // --list gives the same reason in its summary, without a path.
    EXPECT_NE(list.out.find("svcengine.dll (row 16): built against Microsoft's C++ runtime (it "
                            "imports MSVCP140.dll); this manager serves modules built with "
                            "mingw-w64 g++"),
              std::string::npos)
        << ListStep(list.out);
  }
}
#else
// "Put it beside the module" only where the module's run path leads there.
TEST_F(BrokenModulesFolder, AdviceForAMissingLibraryFollowsTheModulesRunPath) {
  // svcengine gets a fixture that needs the same library as svccapture but has no $ORIGIN run
  // path.
  fs::copy_file(Fixture("svcmgr_host_fixture_needs_dependency_no_origin"), Module("svcengine"));
  const std::string dependency = "libsvcmgr_host_fixture_dependency.so";
  struct Case {
    const char* key;
    bool dependencyBeside;
    const char* words;
    bool besideAdvised;
  };
  // Only svccapture's $ORIGIN run path makes "beside the module" true advice. The library beside
  // svcengine still goes unfound, and the words say so.
  const Case cases[] = {
      {"CaptureServiceGuid", false, "put it beside the module (its run path has $ORIGIN)", true},
      {"EngineServiceGuid", false,
       "; the module has no $ORIGIN run path, so the loader does not look beside it: link the "
       "module with the servicemgr::module_sdk target",
       false},
      {"EngineServiceGuid", true,
       "; it is beside the module, but the module has no $ORIGIN run path", false},
  };
  for (const Case& c : cases) {
    // The library is copied once, for the first case that wants it beside the module; the exists
    // check keeps copy_file from failing on a second copy.
    if (c.dependencyBeside && !fs::exists(folder_.path() / dependency)) {
      fs::copy_file(fs::u8path(SVCMGR_HOST_FIXTURE_DIR) / "dependency" / dependency,
                    folder_.path() / dependency);
    }
    Outcome outcome = RunTool({"--modules", Folder(), "--get", c.key});
    EXPECT_EQ(outcome.code, svcmgr_host::kExitServiceMissing) << c.key;
    EXPECT_NE(outcome.err.find("needs is missing: " + dependency), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find(c.words), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("put it beside the module") != std::string::npos, c.besideAdvised)
        << outcome.err;
  }
}
#endif

// ---- the platform helper ----------------------------------------------------------------

// The library a module lacks, named without loading the module: from the loader's text
// (glibc) or the module's import table (Windows), and only where a library is missing.
TEST_F(BrokenModulesFolder, FindMissingDependencyNamesTheLibrary) {
  using svcmgr_host::platform::FindMissingDependency;
  // One module that needs a missing library, and one whose imports are all there.
  const std::string needy = PathUtf8(Module("svccapture"));
  const std::string complete = PathUtf8(Module("svccache"));
  struct Case {
    std::string path;
    std::string reason;
    bool named;
  };
#if defined(_WIN32)
  // A reason saying a module could not be found makes the helper read the import table. A missing
  // procedure on the complete module names nothing.
  const Case cases[] = {
      {needy, "error 126: The specified module could not be found", true},
      {complete, "error 127: The specified procedure could not be found", false},
  };
#else
  // On glibc the loader's text names the library when it is another file. A text that names the
  // module itself, or an undefined symbol, names none.
  const Case cases[] = {
      {needy,
       "libsvcmgr_host_fixture_dependency.so: cannot open shared object file: No such file or "
       "directory",
       true},
      {needy, needy + ": cannot open shared object file: No such file or directory", false},
      {needy, needy + ": undefined symbol: SvcmgrHostFixtureDependency", false},
  };
#endif
  for (const Case& c : cases) {
    svcmgr_host::platform::MissingDependency missing = FindMissingDependency(c.path, c.reason);
    EXPECT_EQ(missing.name.find("svcmgr_host_fixture_dependency") != std::string::npos, c.named)
        << c.reason << ": " << missing.name;
    // Advice is given exactly when a library is named.
    EXPECT_EQ(missing.advice.empty(), !c.named) << c.reason << ": " << missing.advice;
  }
}

// The reasons come from the manager's status, not from its log: with the log not read at
// all (--log-level none; the stand-in writes nowhere), every explanation is the same.
TEST_F(BrokenModulesFolder, ExplanationsAreTheSameWithTheLogOff) {
  // Each key is run with the log and with --log-level none. Standard error must be identical both
  // times, so the reasons come from the status, not from log lines.
  for (const char* key : {"DecoderServiceGuid", "CacheServiceGuid2", "CaptureServiceGuid3",
                          "EngineServiceGuid", "PlaybackServiceGuid5", "no-such-key"}) {
    Outcome logged = RunTool({"--modules", Folder(), "--get", key});
    Outcome quiet = RunTool({"--modules", Folder(), "--get", key, "--log-level", "none"});
    EXPECT_EQ(quiet.code, svcmgr_host::kExitServiceMissing) << key;
    EXPECT_EQ(quiet.err, logged.err) << key;
    EXPECT_EQ(Lines(quiet.err).size(), 1u) << quiet.err;
    EXPECT_EQ(quiet.out.find("[mgr"), std::string::npos) << key;
    // With the log off, the reason must not send the reader to it.
    EXPECT_EQ(quiet.out.find("see the manager's log"), std::string::npos) << key;
  }
  Outcome logged = RunTool({"--modules", Folder(), "--list", "--verbose"});
  Outcome quiet = RunTool({"--modules", Folder(), "--list", "--verbose", "--log-level", "none"});
  // The same holds for --list --verbose, whose "why:" lines must still be there.
  EXPECT_EQ(ListStep(quiet.out), ListStep(logged.out));
  EXPECT_NE(ListStep(quiet.out).find("why: "), std::string::npos);
}

}  // namespace
