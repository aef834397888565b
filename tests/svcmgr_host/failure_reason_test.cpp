// The words svcmgr-host gives for a service the manager did not hand out, from the key's
// status as the manager reports it and the tool's own look at the module file.
#include "tools/svcmgr_host/failure_reason.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using service::ServiceFailure;
using service::ServiceState;
using service::ServiceStatus;
using svcmgr_host::ExplainStatus;
using svcmgr_host::FailureReason;
using svcmgr_host::platform::MissingDependency;

// The path the tool passes as its own guess; a status that carries its own modulePath wins over
// it, as the last test checks.
const std::string kPath = "/m/svcdecoder.so";

// Builds a zero-filled status with its size set, so every field not given stays zero. copy stops
// one byte short of each field, so a text longer than that is cut and the zero fill still ends it.
ServiceStatus Status(ServiceState state, ServiceFailure failure = ServiceFailure::kNone,
                     int code = 0, const std::string& text = "", const std::string& path = "") {
  ServiceStatus status{};
  status.size = sizeof status;
  status.state = static_cast<int32_t>(state);
  status.failure = static_cast<int32_t>(failure);
  status.platformCode = code;
  text.copy(status.platformText, sizeof status.platformText - 1);
  path.copy(status.modulePath, sizeof status.modulePath - 1);
  return status;
}

// One row for each state or failure. dependency is what the injected lookup returns, and
// lookedUpWith is the text the lookup must have been handed.
struct Case {
  const char* name;
  ServiceStatus status;
  MissingDependency dependency;    // what the look into the module file finds
  std::vector<std::string> words;  // parts of the reason
  std::string brief;               // its short form, without paths
  std::string lookedUpWith;        // the platform's reason the lookup gets; "-": not asked
};

// For each case: every expected part must be in the long reason, and the brief must match exactly
// and hold no slash. The lookup must run only where it should and with the expected text, and the
// long reason must stay on one line.
TEST(SvcmgrHostFailureReason, EachStateAndFailureGetsItsWords) {
  // A loader text that itself names the path; the expected words quote it in parentheses after the
  // path.
  const std::string noFile = kPath + ": cannot open shared object file: No such file";
  // With a nonzero code the words show "error <code>: <text>", and with zero the text alone. Only
  // kDependencyMissing consults the lookup: it gets "error 127: Proc not found" when there is a
  // code, and the plain text when there is none. Statuses without a path of their own are named
  // with kPath.
  const std::vector<Case> cases = {
      {"not in the table",
       Status(ServiceState::kNotInTable),
       {},
       {"the key is not in the manager's module table", "letter case included"},
       "the key is not in the manager's module table",
       "-"},
      {"file missing",
       Status(ServiceState::kFailed, ServiceFailure::kFileMissing, 0, noFile, kPath),
       {},
       {"the module file " + kPath + " does not exist (" + noFile + ")", "--modules"},
       "the module file does not exist",
       "-"},
      {"file missing, Windows code",
       Status(ServiceState::kFailed, ServiceFailure::kFileMissing, 126, "Module not found", ""),
       {},
       {"the module file " + kPath + " does not exist (error 126: Module not found)"},
       "the module file does not exist",
       "-"},
      {"not a library",
       Status(ServiceState::kFailed, ServiceFailure::kNotALibrary, 193, "bad [format]"),
       {},
       {kPath + " is not a loadable library for this platform (error 193: bad [format])"},
       "not a loadable library for this platform",
       "-"},
      {"named dependency",
       Status(ServiceState::kFailed, ServiceFailure::kDependencyMissing, 0,
              "libdep.so: cannot open shared object file"),
       {"libdep.so", "put it somewhere"},
       {"a library that " + kPath + " needs is missing: libdep.so (libdep.so: cannot open",
        "; put it somewhere"},
       "a library it needs is missing: libdep.so",
       "libdep.so: cannot open shared object file"},
      {"unnamed dependency",
       Status(ServiceState::kFailed, ServiceFailure::kDependencyMissing, 127, "Proc not found"),
       {},
       {"one of the libraries that " + kPath + " needs is missing or lacks a symbol",
        "(error 127: Proc not found)"},
       "a library it needs is missing or lacks a symbol",
       "error 127: Proc not found"},
      {"load failed",
       Status(ServiceState::kFailed, ServiceFailure::kLoadFailed, 5, "Access denied"),
       {},
       {kPath + " did not load (error 5: Access denied)"},
       "did not load",
       "-"},
      {"no entry",
       Status(ServiceState::kFailed, ServiceFailure::kNoEntry),
       {},
       {"exports no \"GetServiceModuleInfo\"", "SERVICE_MODULE_ENTRY"},
       "exports no \"GetServiceModuleInfo\"",
       "-"},
      {"entry handed out nothing",
       Status(ServiceState::kFailed, ServiceFailure::kEntryFailed),
       {},
       {"GetServiceModuleInfo handed out no records"},
       "its entry handed out no records",
       "-"},
      {"no record",
       Status(ServiceState::kFailed, ServiceFailure::kNoRecord),
       {},
       {"no complete record for this key"},
       "no complete record for the key",
       "-"},
      {"record incomplete",
       Status(ServiceState::kFailed, ServiceFailure::kRecordIncomplete),
       {},
       {"record for this key lacks its nick, createService or destroyService"},
       "the key's record is incomplete",
       "-"},
      {"init refused",
       Status(ServiceState::kFailed, ServiceFailure::kInitRefused),
       {},
       {"init returned false"},
       "its init returned false and no service was made",
       "-"},
      {"createService null",
       Status(ServiceState::kFailed, ServiceFailure::kCreateServiceFailed),
       {},
       {"createService returned no service object"},
       "createService returned no service object",
       "-"},
      {"recursive",
       Status(ServiceState::kFailed, ServiceFailure::kRecursiveRequest),
       {},
       {"refused as recursive", "its own key"},
       "the module asked for its own key while it was made",
       "-"},
      {"parameter refused",
       Status(ServiceState::kFailed, ServiceFailure::kParamRefused),
       {},
       {"ApplyServiceParam returned false"},
       "the service refused its parameter object",
       "-"},
      {"no manager",
       Status(ServiceState::kFailed, ServiceFailure::kNoManager),
       {},
       {"no manager was alive"},
       "no manager was alive",
       "-"},
      // A newer manager may report what this tool does not know: said, not guessed.
      {"unknown failure",
       Status(ServiceState::kFailed, static_cast<ServiceFailure>(99)),
       {},
       {"does not know (failure 99)"},
       "the manager gives a reason this svcmgr-host does not know (failure 99)",
       "-"},
      {"no failure",
       Status(ServiceState::kNotRequested),
       {},
       {"reports no failure (state 1)"},
       "the manager gave no service and reports no failure (state 1)",
       "-"},
  };
  // lookedUpWith starts as "-", so a case whose lookup is never called compares equal to "-".
  for (const Case& c : cases) {
    std::string lookedUpWith = "-";
    FailureReason reason =
        ExplainStatus(c.status, kPath, [&](const std::string& path, const std::string& given) {
          EXPECT_EQ(path, kPath) << c.name;
          lookedUpWith = given;
          return c.dependency;
        });
    for (const std::string& part : c.words) {
      EXPECT_NE(reason.words.find(part), std::string::npos)
          << c.name << ": " << reason.words << "\n  lacks: " << part;
    }
    EXPECT_EQ(reason.brief, c.brief) << c.name;
    // Brief forms leave paths out; any slash would mean one crept in.
    EXPECT_EQ(reason.brief.find('/'), std::string::npos) << c.name;
    EXPECT_EQ(lookedUpWith, c.lookedUpWith) << c.name;
    // The long form must stay a single line.
    EXPECT_EQ(reason.words.find('\n'), std::string::npos) << c.name;
  }
}

// A failure of kInterfaceVersion names the module's stamp and the major version this manager
// serves.
TEST(SvcmgrHostFailureReason, TheInterfaceStampIsNamedWithBothVersions) {
  ServiceStatus status = Status(ServiceState::kFailed, ServiceFailure::kInterfaceVersion);
  // (major+1)*10000 + 300 must read as "<major+1>.3". With a major of 1, for example, the stamp is
  // 20300, which reads as 2.3 against a served 1.x.
  status.moduleInterfaceVersion = (SERVICE_MODULE_INTERFACE_VERSION_MAJOR + 1) * 10000 + 300;
  // No lookup is given; this failure must not need one.
  FailureReason reason = ExplainStatus(status, kPath, nullptr);
  const std::string other = std::to_string(SERVICE_MODULE_INTERFACE_VERSION_MAJOR + 1) + ".3";
  const std::string served = std::to_string(SERVICE_MODULE_INTERFACE_VERSION_MAJOR) + ".x";
  EXPECT_NE(reason.words.find(kPath + " is built against module interface version " + other +
                              ", and this manager serves " + served),
            std::string::npos)
      << reason.words;
}

// The manager's path wins over the tool's guess; texts are read within their fields even
// without a terminator.
TEST(SvcmgrHostFailureReason, TheStatusFieldsAreReadAsTheManagerFilledThem) {
  // The status names its own path, different from kPath.
  ServiceStatus status =
      Status(ServiceState::kFailed, ServiceFailure::kNoEntry, 0, "", "/modules/svcdecoder.so");
  // The words begin with the status's path, not the one the tool passed.
  EXPECT_EQ(ExplainStatus(status, kPath, nullptr).words.find("/modules/svcdecoder.so loads"), 0u);
  // Both fields are filled to the last byte with no terminator. The reason must take exactly each
  // field's length, no less and nothing beyond it.
  std::memset(status.platformText, 'x', sizeof status.platformText);
  std::memset(status.modulePath, 'y', sizeof status.modulePath);
  // A load failure quotes both the path and the platform text, so both fields are read.
  status.failure = static_cast<int32_t>(ServiceFailure::kLoadFailed);
  FailureReason reason = ExplainStatus(status, kPath, nullptr);
  EXPECT_NE(reason.words.find(std::string(sizeof status.modulePath, 'y') + " did not load (" +
                              std::string(sizeof status.platformText, 'x') + ")"),
            std::string::npos);
  // With a code but an empty text, the platform reason is the code alone.
  EXPECT_EQ(svcmgr_host::PlatformReason(
                Status(ServiceState::kFailed, ServiceFailure::kLoadFailed, 126, "")),
            "error 126");
}

}  // namespace
