// Turns what the manager logged during a failed request, and the tool's own look at the
// module file, into words a host programmer can act on.
#ifndef TOOLS_SVCMGR_HOST_FAILURE_REASON_H_
#define TOOLS_SVCMGR_HOST_FAILURE_REASON_H_

#include <functional>
#include <string>
#include <vector>

#include "host_platform.h"
#include "log_reader.h"

namespace svcmgr_host {

struct FailureReason {
  std::string words;        // one line: what went wrong and what to do
  std::string managerLine;  // the manager's log line that says so, if there was one
};

using Diagnose = std::function<platform::ModuleDiagnosis(const std::string& path)>;

// Why GetService returned no service for `key`, whose module file the manager would load
// from `modulePath` (empty when the key is not in the table). `window` holds the lines
// logged during the request; lines about other keys and files are ignored. `diagnose` is
// asked about the module file when the manager could not load or describe it.
FailureReason ExplainMissingService(const std::string& key, const std::string& modulePath,
                                    bool isGpuKey, const std::vector<LogLine>& window,
                                    const Diagnose& diagnose);

// The words for a module file problem found by the platform helper.
std::string DescribeModuleProblem(const platform::ModuleDiagnosis& diagnosis,
                                  const std::string& path);

// True when `text` is a position line of `file` (for example "service_shell") with
// `position`, such as "service/manager/shell/service_shell.cpp[180] load ... failed".
bool IsPositionLine(const std::string& text, const char* file, int position);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_FAILURE_REASON_H_
