// The exports that describe rather than act: the status of a key and the version of this
// library. Neither loads anything, runs module code or waits for a module.
#include <cstdint>

#include "service_api.h"

namespace service {

extern "C" SERVICE_MGR_API int32_t ZOLServiceMrgQueryStatus(const char* key,
                                                           ServiceStatus* status) {
  if (key == nullptr || status == nullptr || status->size < kServiceStatusMinimumSize) return -1;
  status->state = static_cast<int32_t>(ServiceState::kNotInTable);
  status->failure = static_cast<int32_t>(ServiceFailure::kNone);
  return 0;
}

extern "C" SERVICE_MGR_API uint32_t ZOLServiceMrgVersion() { return SERVICE_MGR_VERSION; }

extern "C" SERVICE_MGR_API const char* ZOLServiceMrgVersionString() {
  return SERVICE_MGR_VERSION_STRING;
}

}  // namespace service
