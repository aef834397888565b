// The words svcmgr-host gives for a service the manager did not hand out, from the lines
// the manager logged and the tool's own look at the module file.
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
  int diagnoses;                   // how often the module file is looked at
};

TEST(SvcmgrHostFailureReason, EachFailureOfTheManagerGetsItsWords) {
  const LogLine loadFailed = Line(6, kShell + "[180] load " + kPath + " failed");
  const std::vector<Case> cases = {
      {"file missing",
       {Line(4, "load " + kPath + " begin"), loadFailed, Line(6, kShell + "[257]")},
       Diagnosis(ModuleProblem::kFileMissing, "no such file"),
       false,
       {"the module file " + kPath + " does not exist (no such file)", "--modules"},
       loadFailed.text,
       1},
      {"not a library",
       {loadFailed},
       Diagnosis(ModuleProblem::kNotLoadable, "invalid ELF header"),
       false,
       {"is not a loadable library for this platform (invalid ELF header)"},
       loadFailed.text,
       1},
      {"named dependency",
       {loadFailed},
       Diagnosis(ModuleProblem::kDependencyMissing, "libdep.so: cannot open", "libdep.so"),
       false,
       {"a library that " + kPath + " needs is missing: libdep.so"},
       loadFailed.text,
       1},
      {"unnamed dependency",
       {loadFailed},
       Diagnosis(ModuleProblem::kDependencyMissing, "error 126"),
       false,
       {"one of the libraries that " + kPath + " needs", "(error 126)"},
       loadFailed.text,
       1},
      {"no entry",
       {Line(6, kShell + "[191] " + kPath + " not service modoule!")},
       Diagnosis(ModuleProblem::kEntryMissing, "undefined symbol: GetServiceModuleInfo"),
       false,
       {"exports no \"GetServiceModuleInfo\"", "SERVICE_MODULE_ENTRY"},
       kShell + "[191] " + kPath + " not service modoule!",
       1},
      {"no record, one skipped",
       {Line(6, kShell + "[208]"),
        Line(4, kShell + "[225] dll[" + kPath + "] guid[" + kKey + "] Required function not provided")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"no complete record for this key", "one record was skipped"},
       kShell + "[225] dll[" + kPath + "] guid[" + kKey + "] Required function not provided",
       0},
      {"createService null",
       {Line(6, kShell + "[96]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"createService returned no service object"},
       kShell + "[96]",
       0},
      {"parameter refused",
       {Line(6, kShell + "[105]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"ApplyServiceParam returned false"},
       kShell + "[105]",
       0},
      {"entries missing",
       {Line(6, kShell + "[89]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"lacks createService or destroyService"},
       kShell + "[89]",
       0},
      {"no manager",
       {Line(6, "service/manager/shell/safe_service_impl.cpp[39]"),
        Line(6, "service/manager/shell/safe_service_impl.cpp[185]"), Line(6, kShell + "[271]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"no manager was alive"},
       "service/manager/shell/safe_service_impl.cpp[39]",
       0},
      {"unknown key",
       {Line(6, "service/manager/shell/mgr.cpp[297]"),
        Line(6, "service/manager/shell/mgr.cpp[279] guid[" + kKey + "]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"not in the manager's module table"},
       "service/manager/shell/mgr.cpp[279] guid[" + kKey + "]",
       0},
      // Lines about other files and keys (the preload's, for instance) are not this key's.
      {"other modules' lines ignored",
       {Line(6, kShell + "[180] load /m/svcother.so failed"),
        Line(4, kShell + "[225] dll[/m/svcother.so] guid[OTHER] Required function not provided"),
        Line(6, "service/manager/shell/mgr.cpp[279] guid[OTHER]"), Line(6, kShell + "[96]")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"createService returned no service object"},
       kShell + "[96]",
       0},
      {"silent gpu key",
       {},
       Diagnosis(ModuleProblem::kNone),
       true,
       {"createService returned no service object", "logs no line"},
       "",
       0},
      {"nothing logged",
       {Line(4, "load " + kPath + " begin")},
       Diagnosis(ModuleProblem::kNone),
       false,
       {"logged no reason"},
       "",
       0},
  };
  for (const Case& c : cases) {
    int diagnoses = 0;
    FailureReason reason = ExplainMissingService(
        kKey, kPath, c.gpu, c.window, [&](const std::string& path) {
          ++diagnoses;
          EXPECT_EQ(path, kPath);
          return c.diagnosis;
        });
    for (const std::string& part : c.words) {
      EXPECT_NE(reason.words.find(part), std::string::npos)
          << c.name << ": " << reason.words << "\n  lacks: " << part;
    }
    EXPECT_EQ(reason.managerLine, c.managerLine) << c.name;
    EXPECT_EQ(diagnoses, c.diagnoses) << c.name;
    EXPECT_EQ(reason.words.find('\n'), std::string::npos) << c.name;
  }
}

TEST(SvcmgrHostFailureReason, PositionLinesAreMatchedByFileAndNumber) {
  EXPECT_TRUE(svcmgr_host::IsPositionLine(kShell + "[180] load x failed", "service_shell", 180));
  EXPECT_FALSE(svcmgr_host::IsPositionLine(kShell + "[1800]", "service_shell", 180));
  EXPECT_FALSE(svcmgr_host::IsPositionLine(kShell + "[180]", "service_wrap", 180));
  EXPECT_FALSE(svcmgr_host::IsPositionLine("load " + kShell + "[180]", "service_shell", 180));
}

}  // namespace
