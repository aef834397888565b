// Turns the manager's status of a key whose request gave no service (ZOLServiceMrgQueryStatus),
// and the tool's own look at the module file (never loading it), into words a host
// programmer can act on.
#ifndef TOOLS_SVCMGR_HOST_FAILURE_REASON_H_
#define TOOLS_SVCMGR_HOST_FAILURE_REASON_H_

#include <functional>
#include <string>

#include "service_api.h"
#include "tools/svcmgr_host/host_platform.h"

namespace svcmgr_host {

struct FailureReason {
  std::string words;  // one line: what went wrong and what to do
  std::string brief;  // a few words without paths, the same for each key of a module file
};

// Names the library a module lacks (platform::FindMissingDependency; tests give their own).
using DependencyLookup =
    std::function<platform::MissingDependency(const std::string& path, const std::string& reason)>;

// Why a request gave no service, from the key's status as the manager reports it right
// after. `modulePath` names the module file where the status has no path. `lookup` is
// asked only when a library the module needs is missing.
FailureReason ExplainStatus(const service::ServiceStatus& status, const std::string& modulePath,
                            const DependencyLookup& lookup);

// The platform's reason for a failed load, as "error <code>: <text>", or the text alone
// where the platform gives no code (dlopen); empty when there is none.
std::string PlatformReason(const service::ServiceStatus& status);

// Why the tool does not ask for a service whose module file at `path` imports `runtime`,
// Microsoft's C++ runtime: the interface it would be called through is not that compiler's.
FailureReason DescribeMicrosoftRuntime(const std::string& path, const std::string& runtime);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_FAILURE_REASON_H_
