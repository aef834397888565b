// The words svcmgr-host gives for a service the manager did not hand out, from the lines
// the manager logged (the platform's reason for a failed load among them) and the tool's
// own look at the module file.
#include "tools/svcmgr_host/failure_reason.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

using svcmgr_host::ExplainMissingService;
using svcmgr_host::FailureReason;
using svcmgr_host::LogLine;
using svcmgr_host::platform::ModuleDiagnosis;
using svcmgr_host::platform::ModuleProblem;
using testing_support::Position;
namespace logpos = service::logpos;

const std::string kKey = "7DD1D2B5-C481-42DF-9586-8DFC3FB44DB2";
const std::string kPath = "/m/svcdecoder.so";

LogLine Line(int level, const std::string& text) { return LogLine{level, "mgr", text}; }

ModuleDiagnosis Diagnosis(ModuleProblem problem, const std::string& text = "",
                          const std::string& dependency = "", const std::string& advice = "") {
  ModuleDiagnosis diagnosis;
  diagnosis.problem = problem;
  diagnosis.platformText = text;
  diagnosis.dependency = dependency;
  diagnosis.advice = advice;
  return diagnosis;
}

struct Case {
  const char* name;
  std::vector<LogLine> window;
  ModuleDiagnosis diagnosis;  // what the module file looks like
  bool gpu;
  std::vector<std::string> words;  // parts of the reason
  std::string managerLine;         // the line the reason rests on ("" for none)
  int classifications;             // how often a failed load is classified
  std::string platformReason;      // the reason it is given, from the manager's 181 line
};

LogLine ReasonLine(const std::string& reason) {
  return Line(6, Position(logpos::kShellLoadReason) + " dll[" + kPath + "] reason[" + reason + "]");
}

TEST(SvcmgrHostFailureReason, EachFailureOfTheManagerGetsItsWords) {
  const LogLine loadFailed =
      Line(6, Position(logpos::kShellLoadFailed) + " load " + kPath + " failed");
  const std::string missingFile = kPath + ": cannot open shared object file: No such file";
  const std::vector<Case> cases = {
      {"file missing",
       {Line(4, "load " + kPath + " begin"), loadFailed, ReasonLine(missingFile),
        Line(6, Position(logpos::kShellServiceNotDescribed))},
       Diagnosis(ModuleProblem::kFileMissing, missingFile),
       false,
       {"the module file " + kPath + " does not exist (" + missingFile + ")", "--modules"},
       loadFailed.text,
       1,
       missingFile},
      {"not a library",
       {loadFailed, ReasonLine(kPath + ": invalid ELF header")},
       Diagnosis(ModuleProblem::kNotLoadable, "invalid ELF header"),
       false,
       {"is not a loadable library for this platform (invalid ELF header)"},
       loadFailed.text,
       1,
       kPath + ": invalid ELF header"},
      {"named dependency",
       {loadFailed, ReasonLine("libdep.so: cannot open")},
       Diagnosis(ModuleProblem::kDependencyMissing, "libdep.so: cannot open", "libdep.so",
                 "put it somewhere"),
       false,
       {"a library that " + kPath + " needs is missing: libdep.so", "; put it somewhere"},
       loadFailed.text,
       1,
       "libdep.so: cannot open"},
      {"unnamed dependency",
       {loadFailed, ReasonLine("error 126: The specified module could not be found")},
       Diagnosis(ModuleProblem::kDependencyMissing, "error 126"),
       false,
       {"one of the libraries that " + kPath + " needs", "(error 126)"},
       loadFailed.text,
       1,
       "error 126: The specified module could not be found"},
      // A reason line without its failed load, or about another file, is not taken.
      {"no reason line",
       {loadFailed, Line(6, Position(logpos::kShellLoadReason) + " dll[/m/other.so] reason[x]")},
       Diagnosis(ModuleProblem::kOther, ""),
       false,
       {kPath + " did not load"},
       loadFailed.text,
       1,
       ""},
      {"no entry",
       {Line(6, Position(logpos::kShellNoEntry) + " " + kPath + " not service modoule!")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"exports no \"GetServiceModuleInfo\"", "SERVICE_MODULE_ENTRY"},
       Position(logpos::kShellNoEntry) + " " + kPath + " not service modoule!",
       0,
       ""},
      {"no record, one skipped",
       {Line(6, Position(logpos::kShellRecordIncomplete)),
        Line(4, Position(logpos::kShellNoRecord) + " dll[" + kPath + "] guid[" + kKey +
                    "] Required function not provided")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"no complete record for this key", "one record was skipped"},
       Position(logpos::kShellNoRecord) + " dll[" + kPath + "] guid[" + kKey +
           "] Required function not provided",
       0,
       ""},
      {"createService null",
       {Line(6, Position(logpos::kShellServiceNotCreated))},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"createService returned no service object"},
       Position(logpos::kShellServiceNotCreated),
       0,
       ""},
      {"parameter refused",
       {Line(6, Position(logpos::kShellParamRefused))},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"ApplyServiceParam returned false"},
       Position(logpos::kShellParamRefused),
       0,
       ""},
      {"entries missing",
       {Line(6, Position(logpos::kShellNoServiceFunctions))},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"lacks createService or destroyService"},
       Position(logpos::kShellNoServiceFunctions),
       0,
       ""},
      {"no manager",
       {Line(6, Position(logpos::kSafeServiceNoManager)),
        Line(6, Position(logpos::kSafeServiceNotCreated)),
        Line(6, Position(logpos::kShellNoGuardedService))},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"no manager was alive"},
       Position(logpos::kSafeServiceNoManager),
       0,
       ""},
      {"unknown key",
       {Line(6, Position(logpos::kMgrUnknownParamKey)),
        Line(6, Position(logpos::kMgrUnknownKey) + " guid[" + kKey + "]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"not in the manager's module table"},
       Position(logpos::kMgrUnknownKey) + " guid[" + kKey + "]",
       0,
       ""},
      // Lines about other files and keys (the preload's, for instance) are not this key's.
      {"other modules' lines ignored",
       {Line(6, Position(logpos::kShellLoadFailed) + " load /m/svcother.so failed"),
        Line(4, Position(logpos::kShellNoRecord) +
                    " dll[/m/svcother.so] guid[OTHER] Required function not provided"),
        Line(6, Position(logpos::kMgrUnknownKey) + " guid[OTHER]"),
        Line(6, Position(logpos::kShellServiceNotCreated))},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"createService returned no service object"},
       Position(logpos::kShellServiceNotCreated),
       0,
       ""},
      {"silent gpu key",
       {},
       Diagnosis(ModuleProblem::kNone),
       true,
       {"createService returned no service object", "logs no line"},
       "",
       0,
       ""},
      {"nothing logged",
       {Line(4, "load " + kPath + " begin")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"logged no reason"},
       "",
       0,
       ""},
  };
  for (const Case& c : cases) {
    int classifications = 0;
    FailureReason reason = ExplainMissingService(
        kKey, kPath, c.gpu, c.window, [&](const std::string& path, const std::string& given) {
          ++classifications;
          EXPECT_EQ(path, kPath) << c.name;
          EXPECT_EQ(given, c.platformReason) << c.name;
          return c.diagnosis;
        });
    for (const std::string& part : c.words) {
      EXPECT_NE(reason.words.find(part), std::string::npos)
          << c.name << ": " << reason.words << "\n  lacks: " << part;
    }
    EXPECT_EQ(reason.managerLine, c.managerLine) << c.name;
    EXPECT_EQ(classifications, c.classifications) << c.name;
    EXPECT_EQ(reason.words.find('\n'), std::string::npos) << c.name;
  }
}

TEST(SvcmgrHostFailureReason, TheReasonIsReadFromTheLineAboutThatFileOnly) {
  using svcmgr_host::LoadFailureReason;
  EXPECT_EQ(LoadFailureReason(ReasonLine("error 193: bad [format]").text, kPath),
            "error 193: bad [format]");
  EXPECT_EQ(LoadFailureReason(ReasonLine("").text, kPath), "");
  EXPECT_EQ(LoadFailureReason(ReasonLine("x").text, "/m/other.so"), "");
  EXPECT_EQ(
      LoadFailureReason(Position(logpos::kShellLoadFailed) + " load " + kPath + " failed", kPath),
      "");
  EXPECT_EQ(LoadFailureReason(Position(logpos::kShellLoadReason) + " dll[" + kPath + "] reason[cut",
                              kPath),
            "");
}

TEST(SvcmgrHostFailureReason, PositionLinesAreMatchedBySourceAndNumber) {
  using svcmgr_host::IsPositionLine;
  EXPECT_TRUE(IsPositionLine(Position(logpos::kShellLoadFailed) + " load x failed",
                             logpos::kShellLoadFailed));
  EXPECT_FALSE(
      IsPositionLine(std::string(service::logsrc::kShell) + "[1800]", logpos::kShellLoadFailed));
  // The manager's Reserved3 and the shell's missing entry share the number 191.
  EXPECT_FALSE(IsPositionLine(Position(logpos::kMgrReserved3), logpos::kShellNoEntry));
  EXPECT_FALSE(
      IsPositionLine("load " + Position(logpos::kShellLoadFailed), logpos::kShellLoadFailed));
}

}  // namespace
