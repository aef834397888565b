// The exports that describe rather than act: where a key stands, and the version of this
// library. Neither loads anything, runs module code or waits for a module.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "service/manager/core/mgr.h"
#include "service/manager/core/module_table.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service_api.h"

namespace service {

namespace {

bool InModuleTable(std::string_view key) {
  for (const ServiceModuleEntry& row : ServiceModuleTable) {
    if (key == row.guid) return true;
  }
  return false;
}

struct Visit {
  std::string_view key;
  ServiceStatus* status;
};

void DescribeWith(ServiceMgr& mgr, void* context) {
  auto* visit = static_cast<Visit*>(context);
  mgr.DescribeKey(visit->key, visit->status);
}

// Copies into `to` the field of `from` at [offset, offset + size) when it lies wholly
// inside the caller's `limit`; a field that does not fit is left as the caller had it.
void CopyIfFits(const ServiceStatus& from, ServiceStatus* to, std::size_t offset, std::size_t size,
                std::size_t limit) {
  if (offset + size > limit) return;
  std::memcpy(reinterpret_cast<unsigned char*>(to) + offset,
              reinterpret_cast<const unsigned char*>(&from) + offset, size);
}

#define SERVICE_STATUS_FIELD(field) offsetof(ServiceStatus, field), sizeof(ServiceStatus::field)

}  // namespace

extern "C" SERVICE_MGR_API int32_t ZOLServiceMrgQueryStatus(const char* key,
                                                            ServiceStatus* status) {
  if (key == nullptr || status == nullptr || status->size < kServiceStatusMinimumSize) return -1;
  // Made whole here, then copied field by field as far as the caller's size reaches: a
  // host built against a smaller structure never has bytes past it written.
  ServiceStatus full{};
  const std::string_view wanted(key);
  if (!InModuleTable(wanted)) {
    full.state = static_cast<int32_t>(ServiceState::kNotInTable);
  } else {
    Visit visit{wanted, &full};
    if (!VisitCurrentServiceMgr(&DescribeWith, &visit)) {
      full.state = static_cast<int32_t>(ServiceState::kFailed);
      full.failure = static_cast<int32_t>(ServiceFailure::kNoManager);
    }
  }
  const std::size_t limit = status->size;
  CopyIfFits(full, status, SERVICE_STATUS_FIELD(state), limit);
  CopyIfFits(full, status, SERVICE_STATUS_FIELD(failure), limit);
  CopyIfFits(full, status, SERVICE_STATUS_FIELD(liveSessions), limit);
  CopyIfFits(full, status, SERVICE_STATUS_FIELD(hasParam), limit);
  CopyIfFits(full, status, SERVICE_STATUS_FIELD(platformCode), limit);
  CopyIfFits(full, status, SERVICE_STATUS_FIELD(moduleInterfaceVersion), limit);
  CopyIfFits(full, status, SERVICE_STATUS_FIELD(modulePath), limit);
  CopyIfFits(full, status, SERVICE_STATUS_FIELD(platformText), limit);
  return 0;
}

#undef SERVICE_STATUS_FIELD

extern "C" SERVICE_MGR_API uint32_t ZOLServiceMrgVersion() { return SERVICE_MGR_VERSION; }

extern "C" SERVICE_MGR_API const char* ZOLServiceMrgVersionString() {
  return SERVICE_MGR_VERSION_STRING;
}

}  // namespace service
