// Turns what the manager logged during a failed request, and the tool's own look at the
// module file (never loading it), into words a host programmer can act on.
#ifndef TOOLS_SVCMGR_HOST_FAILURE_REASON_H_
#define TOOLS_SVCMGR_HOST_FAILURE_REASON_H_

#include <functional>
#include <string>
#include <vector>

#include "service/platform/hostlibs/log_positions.h"
#include "tools/svcmgr_host/host_platform.h"
#include "tools/svcmgr_host/log_reader.h"

namespace svcmgr_host {

struct FailureReason {
  std::string words;        // one line: what went wrong and what to do
  std::string brief;        // a few words without paths, the same for each key of a file
  std::string managerLine;  // the manager's log line that says so, if there was one
};

// Turns a failed load of the module file at `path`, with the platform's reason the manager
// logged for it, into a diagnosis (platform::ClassifyLoadFailure; tests give their own).
using Classify =
    std::function<platform::ModuleDiagnosis(const std::string& path, const std::string& reason)>;

// Why GetService returned no service for `key`, whose module file the manager would load
// from `modulePath` (empty when the key is not in the table). `window` holds the lines
// logged during the request; lines about other keys and files are ignored. When the
// manager could not load the module file, `classify` is given the reason it logged.
FailureReason ExplainMissingService(const std::string& key, const std::string& modulePath,
                                    bool isGpuKey, const std::vector<LogLine>& window,
                                    const Classify& classify);

// The platform's reason in the manager's line that follows a failed load of `path`
// ("service_shell.cpp[181] dll[<path>] reason[<reason>]"); empty if `text` is no such line.
std::string LoadFailureReason(const std::string& text, const std::string& path);

// The words for a module file problem found by the platform helper.
std::string DescribeModuleProblem(const platform::ModuleDiagnosis& diagnosis,
                                  const std::string& path);

// The words of --list for a module file problem: short, without paths or advice.
std::string BriefModuleProblem(const platform::ModuleDiagnosis& diagnosis);

// Why the tool does not ask for a service whose module file at `path` imports `runtime`,
// Microsoft's C++ runtime: the interface it would be called through is not that compiler's.
FailureReason DescribeMicrosoftRuntime(const std::string& path, const std::string& runtime);

// True when `text` is a position line of `at`, such as
// "service/manager/shell/service_shell.cpp[180] load ... failed" for kShellLoadFailed.
bool IsPositionLine(const std::string& text, const service::logpos::Position& at);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_FAILURE_REASON_H_
