#include "tools/svcmgr_host/failure_reason.h"

namespace svcmgr_host {

namespace logpos = service::logpos;

namespace {

// "<source>[<number>]", as the manager logs it.
std::string Position(const logpos::Position& at) {
  return std::string(at.source) + "[" + std::to_string(at.number) + "]";
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

// A position line that carries nothing but the position.
bool IsBarePosition(const std::string& text) {
  for (const logpos::Position& at : logpos::kAll) {
    if (text == Position(at)) return true;
  }
  return false;
}

std::string WithText(const std::string& words, const std::string& platformText) {
  return platformText.empty() ? words : words + " (" + platformText + ")";
}

}  // namespace

bool IsPositionLine(const std::string& text, const logpos::Position& at) {
  return StartsWith(text, Position(at));
}

std::string LoadFailureReason(const std::string& text, const std::string& path) {
  const std::string head = Position(logpos::kShellLoadReason) + " dll[" + path + "] reason[";
  if (!StartsWith(text, head) || text.back() != ']') return std::string();
  return text.substr(head.size(), text.size() - head.size() - 1);
}

std::string DescribeModuleProblem(const platform::ModuleDiagnosis& diagnosis,
                                  const std::string& path) {
  using platform::ModuleProblem;
  switch (diagnosis.problem) {
    case ModuleProblem::kFileMissing:
      return WithText("the module file " + path + " does not exist", diagnosis.platformText) +
             "; put the module library there, or name the folder that holds it with --modules";
    case ModuleProblem::kNotLoadable:
      return WithText(path + " is not a loadable library for this platform",
                      diagnosis.platformText) +
             "; build the module for this platform, as a shared library";
    case ModuleProblem::kDependencyMissing:
      if (!diagnosis.dependency.empty()) {
        return WithText("a library that " + path + " needs is missing: " + diagnosis.dependency,
                        diagnosis.platformText) +
               (diagnosis.advice.empty() ? std::string() : "; " + diagnosis.advice);
      }
      return WithText("one of the libraries that " + path +
                          " needs is missing or lacks a symbol it uses",
                      diagnosis.platformText) +
             "; check the module's own dependencies";
    case ModuleProblem::kEntryMissing:
      return WithText(path + " loads but exports no \"GetServiceModuleInfo\"",
                      diagnosis.platformText) +
             ": it is not a service module; declare the entry with SERVICE_MODULE_ENTRY";
    case ModuleProblem::kOther: return WithText(path + " did not load", diagnosis.platformText);
    case ModuleProblem::kNone: break;
  }
  return "the manager could not load " + path +
         ", but it loads now: was the file replaced while the host ran?";
}

std::string BriefModuleProblem(const platform::ModuleDiagnosis& diagnosis) {
  using platform::ModuleProblem;
  switch (diagnosis.problem) {
    case ModuleProblem::kFileMissing: return "the module file does not exist";
    case ModuleProblem::kNotLoadable: return "not a loadable library for this platform";
    case ModuleProblem::kDependencyMissing:
      return diagnosis.dependency.empty()
                 ? "a library it needs is missing or lacks a symbol"
                 : "a library it needs is missing: " + diagnosis.dependency;
    case ModuleProblem::kEntryMissing: return "exports no \"GetServiceModuleInfo\"";
    case ModuleProblem::kOther: return "did not load";
    case ModuleProblem::kNone: break;
  }
  return "did not load for the manager, but loads now";
}

FailureReason DescribeMicrosoftRuntime(const std::string& path, const std::string& runtime) {
  FailureReason reason;
  reason.brief = "built against Microsoft's C++ runtime (it imports " + runtime +
                 "); this manager serves modules built with mingw-w64 g++";
  reason.words = path + " is built against Microsoft's C++ runtime (it imports " + runtime +
                 "): this manager serves modules built with mingw-w64 g++, because its interface "
                 "passes std::shared_ptr and has virtual destructors, which Microsoft's "
                 "compiler lays out differently; svcmgr-host does not ask the manager for it, "
                 "since a call into it could crash the host: build the module with mingw-w64 g++";
  return reason;
}

FailureReason ExplainMissingService(const std::string& key, const std::string& modulePath,
                                    bool isGpuKey, const std::vector<LogLine>& window,
                                    const Classify& classify) {
  FailureReason reason;
  bool recordSkipped = false;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const std::string& text = window[i].text;
    const bool relevant =
        IsBarePosition(text) || Contains(text, "guid[" + key + "]") || Contains(text, modulePath);
    if (!relevant) continue;
    if (IsPositionLine(text, logpos::kMgrUnknownKey)) {
      reason.brief = "the key is not in the manager's module table";
      reason.words =
          "the key is not in the manager's module table (keys are compared byte for byte, "
          "letter case included)";
    } else if (IsPositionLine(text, logpos::kShellLoadFailed)) {
      // The platform's reason comes on the next line.
      const std::string platformReason =
          i + 1 < window.size() ? LoadFailureReason(window[i + 1].text, modulePath) : std::string();
      const platform::ModuleDiagnosis diagnosis = classify(modulePath, platformReason);
      reason.words = DescribeModuleProblem(diagnosis, modulePath);
      reason.brief = BriefModuleProblem(diagnosis);
    } else if (IsPositionLine(text, logpos::kShellNoEntry)) {
      platform::ModuleDiagnosis diagnosis;
      diagnosis.problem = platform::ModuleProblem::kEntryMissing;
      reason.words = DescribeModuleProblem(diagnosis, modulePath);
      reason.brief = BriefModuleProblem(diagnosis);
    } else if (IsPositionLine(text, logpos::kShellNoRecord)) {
      reason.brief = "no complete record for the key";
      reason.words =
          "the module has no complete record for this key (one with exactly this guid, a "
          "nick, createService and destroyService)";
      if (recordSkipped) reason.words += "; one record was skipped for a missing field";
    } else if (IsPositionLine(text, logpos::kShellRecordIncomplete)) {
      recordSkipped = true;
      continue;
    } else if (IsPositionLine(text, logpos::kShellNoServiceFunctions)) {
      reason.brief = reason.words = "the module's record lacks createService or destroyService";
    } else if (IsPositionLine(text, logpos::kShellServiceNotCreated)) {
      reason.brief = reason.words = "the module's createService returned no service object";
    } else if (IsPositionLine(text, logpos::kShellParamRefused)) {
      reason.brief = "the service refused its parameter object";
      reason.words =
          "the service refused its parameter object (ApplyServiceParam returned false), so the "
          "manager destroyed it again";
    } else if (IsPositionLine(text, logpos::kShellNoGuardedService) ||
               IsPositionLine(text, logpos::kSafeServiceNoManager)) {
      reason.brief = "no manager was alive";
      reason.words =
          "no guarded service could be made because no manager was alive (every "
          "ZOLServiceMrgInit had been matched by ZOLServiceMrgUnInit)";
    } else {
      continue;
    }
    reason.managerLine = text;
    return reason;
  }
  if (isGpuKey) {
    reason.brief = "the module's createService returned no service object";
    reason.words =
        "the module's createService returned no service object (for this key the manager "
        "logs no line)";
  } else {
    reason.brief = reason.words = "the manager returned no service and logged no reason";
  }
  return reason;
}

}  // namespace svcmgr_host
