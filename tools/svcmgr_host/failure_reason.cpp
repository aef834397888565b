#include "failure_reason.h"

#include <cstring>

namespace svcmgr_host {

namespace {

constexpr const char kSourceRoot[] = "service/manager/shell/";

std::string Position(const char* file, int position) {
  return std::string(kSourceRoot) + file + ".cpp[" + std::to_string(position) + "]";
}

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

// A position line that carries nothing but the position.
bool IsBarePosition(const std::string& text) {
  return StartsWith(text, kSourceRoot) && !text.empty() && text.back() == ']' &&
         text.find(' ') == std::string::npos;
}

std::string WithText(const std::string& words, const std::string& platformText) {
  return platformText.empty() ? words : words + " (" + platformText + ")";
}

}  // namespace

bool IsPositionLine(const std::string& text, const char* file, int position) {
  return StartsWith(text, Position(file, position));
}

std::string LoadFailureReason(const std::string& text, const std::string& path) {
  const std::string head = Position("service_shell", 181) + " dll[" + path + "] reason[";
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
               "; put it beside the module or on the library search path";
      }
      return WithText("one of the libraries that " + path +
                          " needs is missing or lacks a symbol it uses",
                      diagnosis.platformText) +
             "; check the module's own dependencies";
    case ModuleProblem::kEntryMissing:
      return WithText(path + " loads but exports no \"GetServiceModuleInfo\"",
                      diagnosis.platformText) +
             ": it is not a service module; declare the entry with SERVICE_MODULE_ENTRY";
    case ModuleProblem::kOther:
      return WithText(path + " did not load", diagnosis.platformText);
    case ModuleProblem::kNone:
      break;
  }
  return "the manager could not load " + path +
         ", but it loads now: was the file replaced while the host ran?";
}

FailureReason ExplainMissingService(const std::string& key, const std::string& modulePath,
                                    bool isGpuKey, const std::vector<LogLine>& window,
                                    const Classify& classify) {
  FailureReason reason;
  bool recordSkipped = false;
  for (std::size_t i = 0; i < window.size(); ++i) {
    const std::string& text = window[i].text;
    const bool relevant = IsBarePosition(text) || Contains(text, "guid[" + key + "]") ||
                          Contains(text, modulePath);
    if (!relevant) continue;
    if (IsPositionLine(text, "mgr", 279)) {
      reason.words =
          "the key is not in the manager's module table (keys are compared byte for byte, "
          "letter case included)";
    } else if (IsPositionLine(text, "service_shell", 180)) {
      // The platform's reason comes on the next line.
      const std::string platformReason =
          i + 1 < window.size() ? LoadFailureReason(window[i + 1].text, modulePath)
                                : std::string();
      reason.words = DescribeModuleProblem(classify(modulePath, platformReason), modulePath);
    } else if (IsPositionLine(text, "service_shell", 191)) {
      platform::ModuleDiagnosis diagnosis;
      diagnosis.problem = platform::ModuleProblem::kEntryMissing;
      reason.words = DescribeModuleProblem(diagnosis, modulePath);
    } else if (IsPositionLine(text, "service_shell", 225)) {
      reason.words =
          "the module has no complete record for this key (one with exactly this guid, a "
          "nick, createService and destroyService)";
      if (recordSkipped) reason.words += "; one record was skipped for a missing field";
    } else if (IsPositionLine(text, "service_shell", 208)) {
      recordSkipped = true;
      continue;
    } else if (IsPositionLine(text, "service_shell", 89)) {
      reason.words = "the module's record lacks createService or destroyService";
    } else if (IsPositionLine(text, "service_shell", 96)) {
      reason.words = "the module's createService returned no service object";
    } else if (IsPositionLine(text, "service_shell", 105)) {
      reason.words =
          "the service refused its parameter object (ApplyServiceParam returned false), so the "
          "manager destroyed it again";
    } else if (IsPositionLine(text, "service_shell", 271) ||
               IsPositionLine(text, "safe_service_impl", 39)) {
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
    reason.words =
        "the module's createService returned no service object (for this key the manager "
        "logs no line)";
  } else {
    reason.words = "the manager returned no service and logged no reason";
  }
  return reason;
}

}  // namespace svcmgr_host
