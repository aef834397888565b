/*
 * Turns the manager's ServiceStatus into a FailureReason: a short brief and a full sentence with
 * the module path, the platform's error and what to do. ExplainStatus chooses the path, answers
 * the states other than kFailed itself, and hands kFailed to ExplainFailure, which switches on the
 * failure code. Only the missing-dependency case consults the DependencyLookup, to name the
 * library. States and codes the switches do not name end in a generic reason showing the raw
 * number.
 */
#include "tools/svcmgr_host/failure_reason.h"

#include <algorithm>
#include <cstdint>

namespace svcmgr_host {

namespace {

using service::ServiceFailure;
using service::ServiceState;

// Adds the platform's text in parentheses only when there is some.
std::string WithText(const std::string& words, const std::string& platformText) {
  return platformText.empty() ? words : words + " (" + platformText + ")";
}

// A text field of the status: zero-terminated by the manager, read within its size anyway.
template <std::size_t N>
std::string Field(const char (&text)[N]) {
  // A field with no zero byte yields all N characters instead of reading past the array.
  return std::string(text, std::find(text, text + N, '\0'));
}

FailureReason Reason(std::string brief, std::string words) {
  FailureReason reason;
  reason.brief = std::move(brief);
  reason.words = std::move(words);
  return reason;
}

// "major.minor" of a module interface version (major * 10000 + minor * 100).
std::string Version(std::uint32_t version) {
  // For 20304 the major is 2 and 20304 / 100 = 203, then % 100 = 3, so "2.3". The last two digits
  // are dropped.
  return std::to_string(version / 10000) + "." + std::to_string(version / 100 % 100);
}

// The module interface versions this manager serves: its major version, any minor.
std::string ServedInterface() {
  return std::to_string(SERVICE_MODULE_INTERFACE_VERSION_MAJOR) + ".x";
}

// The words for a failure (status.state is kFailed); `path` is the module file.
FailureReason ExplainFailure(const service::ServiceStatus& status, const std::string& path,
                             const DependencyLookup& lookup) {
  const std::string platform = PlatformReason(status);
  switch (static_cast<ServiceFailure>(status.failure)) {
    case ServiceFailure::kNoManager:
      return Reason("no manager was alive",
                    "no guarded service could be made because no manager was alive (every "
                    "ZOLServiceMrgInit had been matched by ZOLServiceMrgUnInit)");
    case ServiceFailure::kFileMissing:
      return Reason("the module file does not exist",
                    WithText("the module file " + path + " does not exist", platform) +
                        "; put the module library there, or name the folder that holds it "
                        "with --modules");
    case ServiceFailure::kDependencyMissing: {
      // The lookup gets the module path and the platform text. An empty name means it could not
      // tell which library, so the wording stays general.
      const platform::MissingDependency missing = lookup(path, platform);
      if (missing.name.empty()) {
        return Reason("a library it needs is missing or lacks a symbol",
                      WithText("one of the libraries that " + path +
                                   " needs is missing or lacks a symbol it uses",
                               platform) +
                          "; check the module's own dependencies");
      }
      // The lookup's advice follows a semicolon only when it is non-empty.
      return Reason(
          "a library it needs is missing: " + missing.name,
          WithText("a library that " + path + " needs is missing: " + missing.name, platform) +
              (missing.advice.empty() ? std::string() : "; " + missing.advice));
    }
    case ServiceFailure::kNotALibrary:
      return Reason("not a loadable library for this platform",
                    WithText(path + " is not a loadable library for this platform", platform) +
                        "; build the module for this platform, as a shared library");
    case ServiceFailure::kLoadFailed:
      return Reason("did not load", WithText(path + " did not load", platform));
    case ServiceFailure::kNoEntry:
      return Reason("exports no \"GetServiceModuleInfo\"",
                    path +
                        " loads but exports no \"GetServiceModuleInfo\": it is not a service "
                        "module; declare the entry with SERVICE_MODULE_ENTRY");
    case ServiceFailure::kEntryFailed:
      return Reason("its entry handed out no records",
                    "the module's GetServiceModuleInfo handed out no records, so it has none "
                    "for this key");
    case ServiceFailure::kNoRecord:
      return Reason("no complete record for the key",
                    "the module has no complete record for this key (one with exactly this "
                    "guid, a nick, createService and destroyService)");
    case ServiceFailure::kRecordIncomplete:
      return Reason("the key's record is incomplete",
                    "the module's record for this key lacks its nick, createService or "
                    "destroyService, so the manager skipped it");
    case ServiceFailure::kInitRefused:
      return Reason("its init returned false and no service was made",
                    "the record's init returned false, and then createService made no "
                    "service object");
    case ServiceFailure::kCreateServiceFailed:
      return Reason("createService returned no service object",
                    "the module's createService returned no service object");
    case ServiceFailure::kRecursiveRequest:
      return Reason("the module asked for its own key while it was made",
                    "the request was refused as recursive: the module asked the manager for "
                    "its own key while its service was being made");
    case ServiceFailure::kInterfaceVersion:
      // Both texts show the module's version next to the served major, for example 2.3 against
      // 1.x.
      return Reason("built against module interface " + Version(status.moduleInterfaceVersion) +
                        ", not " + ServedInterface(),
                    path + " is built against module interface version " +
                        Version(status.moduleInterfaceVersion) + ", and this manager serves " +
                        ServedInterface() +
                        ": the manager does not call it; build the module against this "
                        "manager's headers");
    case ServiceFailure::kParamRefused:
      return Reason("the service refused its parameter object",
                    "the service refused its parameter object (ApplyServiceParam returned "
                    "false), so the manager destroyed it again");
    // kNone under kFailed and any code past the named ones both fall through to the generic text
    // with the raw number.
    case ServiceFailure::kNone: break;
  }
  const std::string code = "failure " + std::to_string(status.failure);
  return Reason("the manager gives a reason this svcmgr-host does not know (" + code + ")",
                "the manager gives a reason this svcmgr-host does not know (" + code +
                    "): a newer manager library than the tool?");
}

}  // namespace

std::string PlatformReason(const service::ServiceStatus& status) {
  // With platformCode 5 and text "denied" this gives "error 5: denied". A zero code gives the text
  // alone, which may be empty.
  const std::string text = Field(status.platformText);
  if (status.platformCode == 0) return text;
  return "error " + std::to_string(status.platformCode) + (text.empty() ? "" : ": " + text);
}

FailureReason ExplainStatus(const service::ServiceStatus& status, const std::string& modulePath,
                            const DependencyLookup& lookup) {
  // The path recorded in the status wins over the caller's path, which is used only when the field
  // is empty.
  const std::string reported = Field(status.modulePath);
  const std::string path = reported.empty() ? modulePath : reported;
  switch (static_cast<ServiceState>(status.state)) {
    case ServiceState::kNotInTable:
      return Reason("the key is not in the manager's module table",
                    "the key is not in the manager's module table (keys are compared byte for "
                    "byte, letter case included)");
    // Only kFailed carries a failure code, and so a per-cause explanation.
    case ServiceState::kFailed: return ExplainFailure(status, path, lookup);
    case ServiceState::kLoading:
      return Reason("another request was making it",
                    "the manager gave no service while another request was still making it");
    // In these states the manager reports no failure yet gave no service, so they get the generic
    // text with the state number.
    case ServiceState::kNotRequested:
    case ServiceState::kLive:
    case ServiceState::kReleased: break;
  }
  const std::string state = "state " + std::to_string(status.state);
  return Reason("the manager gave no service and reports no failure (" + state + ")",
                "the manager gave no service and its status reports no failure (" + state + ")");
}

// Builds the reason for a module that imports the named runtime. It says that the manager's
// interface passes std::shared_ptr and has virtual destructors, whose layout differs between the
// two compilers, and that the tool does not ask the manager for such a module.
FailureReason DescribeMicrosoftRuntime(const std::string& path, const std::string& runtime) {
  return Reason("built against Microsoft's C++ runtime (it imports " + runtime +
                    "); this manager serves modules built with mingw-w64 g++",
                path + " is built against Microsoft's C++ runtime (it imports " + runtime +
                    "): this manager serves modules built with mingw-w64 g++, because its "
                    "interface passes std::shared_ptr and has virtual destructors, which "
                    "Microsoft's compiler lays out differently; svcmgr-host does not ask the "
                    "manager for it, since a call into it could crash the host: build the "
                    "module with mingw-w64 g++");
}

}  // namespace svcmgr_host
