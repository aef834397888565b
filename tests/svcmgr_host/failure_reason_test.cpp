// The words svcmgr-host gives for a service the manager did not hand out, from the lines
// the manager logged (the platform's reason for a failed load among them) and the tool's
// own look at the module file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure_reason.h"

namespace {

using svcmgr_host::ExplainMissingService;
using svcmgr_host::FailureReason;
using svcmgr_host::LogLine;
using svcmgr_host::platform::ModuleDiagnosis;
using svcmgr_host::platform::ModuleProblem;

const std::string kKey = "7DD1D2B5-C481-42DF-9586-8DFC3FB44DB2";
const std::string kPath = "/m/svcdecoder.so";
const std::string kShell = "service/manager/shell/service_shell.cpp";

LogLine Line(int level, const std::string& text) { return LogLine{level, "mgr", text}; }

ModuleDiagnosis Diagnosis(ModuleProblem problem, const std::string& text = "",
                          const std::string& dependency = "") {
  ModuleDiagnosis diagnosis;
  diagnosis.problem = problem;
  diagnosis.platformText = text;
  diagnosis.dependency = dependency;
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
  return Line(6, kShell + "[181] dll[" + kPath + "] reason[" + reason + "]");
}

TEST(SvcmgrHostFailureReason, EachFailureOfTheManagerGetsItsWords) {
  const LogLine loadFailed = Line(6, kShell + "[180] load " + kPath + " failed");
  const std::string missingFile = kPath + ": cannot open shared object file: No such file";
  const std::vector<Case> cases = {
      {"file missing",
       {Line(4, "load " + kPath + " begin"), loadFailed, ReasonLine(missingFile),
        Line(6, kShell + "[257]")},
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
       Diagnosis(ModuleProblem::kDependencyMissing, "libdep.so: cannot open", "libdep.so"),
       false,
       {"a library that " + kPath + " needs is missing: libdep.so", "beside the module"},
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
       {loadFailed, Line(6, kShell + "[181] dll[/m/other.so] reason[x]")},
       Diagnosis(ModuleProblem::kOther, ""),
       false,
       {kPath + " did not load"},
       loadFailed.text,
       1,
       ""},
      {"no entry",
       {Line(6, kShell + "[191] " + kPath + " not service modoule!")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"exports no \"GetServiceModuleInfo\"", "SERVICE_MODULE_ENTRY"},
       kShell + "[191] " + kPath + " not service modoule!",
       0,
       ""},
      {"no record, one skipped",
       {Line(6, kShell + "[208]"),
        Line(4, kShell + "[225] dll[" + kPath + "] guid[" + kKey + "] Required function not provided")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"no complete record for this key", "one record was skipped"},
       kShell + "[225] dll[" + kPath + "] guid[" + kKey + "] Required function not provided",
       0,
       ""},
      {"createService null",
       {Line(6, kShell + "[96]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"createService returned no service object"},
       kShell + "[96]",
       0,
       ""},
      {"parameter refused",
       {Line(6, kShell + "[105]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"ApplyServiceParam returned false"},
       kShell + "[105]",
       0,
       ""},
      {"entries missing",
       {Line(6, kShell + "[89]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"lacks createService or destroyService"},
       kShell + "[89]",
       0,
       ""},
      {"no manager",
       {Line(6, "service/manager/shell/safe_service_impl.cpp[39]"),
        Line(6, "service/manager/shell/safe_service_impl.cpp[185]"), Line(6, kShell + "[271]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"no manager was alive"},
       "service/manager/shell/safe_service_impl.cpp[39]",
       0,
       ""},
      {"unknown key",
       {Line(6, "service/manager/shell/mgr.cpp[297]"),
        Line(6, "service/manager/shell/mgr.cpp[279] guid[" + kKey + "]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"not in the manager's module table"},
       "service/manager/shell/mgr.cpp[279] guid[" + kKey + "]",
       0,
       ""},
      // Lines about other files and keys (the preload's, for instance) are not this key's.
      {"other modules' lines ignored",
       {Line(6, kShell + "[180] load /m/svcother.so failed"),
        Line(4, kShell + "[225] dll[/m/svcother.so] guid[OTHER] Required function not provided"),
        Line(6, "service/manager/shell/mgr.cpp[279] guid[OTHER]"), Line(6, kShell + "[96]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"createService returned no service object"},
       kShell + "[96]",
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
  EXPECT_EQ(LoadFailureReason(kShell + "[180] load " + kPath + " failed", kPath), "");
  EXPECT_EQ(LoadFailureReason(kShell + "[181] dll[" + kPath + "] reason[cut", kPath), "");
}

TEST(SvcmgrHostFailureReason, PositionLinesAreMatchedByFileAndNumber) {
  EXPECT_TRUE(svcmgr_host::IsPositionLine(kShell + "[180] load x failed", "service_shell", 180));
  EXPECT_FALSE(svcmgr_host::IsPositionLine(kShell + "[1800]", "service_shell", 180));
  EXPECT_FALSE(svcmgr_host::IsPositionLine(kShell + "[180]", "service_wrap", 180));
  EXPECT_FALSE(svcmgr_host::IsPositionLine("load " + kShell + "[180]", "service_shell", 180));
}

}  // namespace
