// Where a service key stands, asked of the manager without loading anything, and the
// version of the manager library actually loaded. Included by service_api.h.
//
//   service::ServiceStatus status{};
//   status.size = sizeof status;
//   if (service::ZOLServiceMrgQueryStatus(key, &status) == 0 &&
//       status.state == static_cast<int32_t>(service::ServiceState::kFailed)) {
//     // status.failure says which way; status.platformText the platform's words
//   }
//
// The structure only ever grows at its end: a host compiled against an older, smaller
// ServiceStatus sets its own size and gets exactly the fields it knows.
#ifndef SERVICE_STATUS_H_
#define SERVICE_STATUS_H_

#include <cstddef>
#include <cstdint>

#include "service_api.h"

namespace service {

// Where a key stands. Kept as int32_t in ServiceStatus: a later manager may add values,
// which an older host treats as unknown.
enum class ServiceState : int32_t {
  kNotInTable = 0,    // no row of the module table has this key
  kNotRequested = 1,  // in the table; no service requested since the manager's Init (or no
                      // Init yet)
  kLoading = 2,       // a request is loading the module or making the service right now
  kLive = 3,          // a service is live (liveSessions and hasParam tell more)
  kReleased = 4,      // the service was made and later released as idle
  kFailed = 5,        // the last request failed, or there is no manager: `failure` says which
};

// Why the last request failed (state kFailed); kNone in every other state.
enum class ServiceFailure : int32_t {
  kNone = 0,
  kNoManager = 1,             // no manager: no outstanding ZOLServiceMrgInit, or none alive to
                              // hold the new service
  kFileMissing = 2,           // the module file does not exist
  kDependencyMissing = 3,     // a library the module needs (or a symbol in one) is missing
  kNotALibrary = 4,           // a file of another platform, or not a loadable library at all
  kLoadFailed = 5,            // the library did not load for another reason
  kNoEntry = 6,               // the library exports no "GetServiceModuleInfo"
  kEntryFailed = 7,           // the entry handed out no records
  kNoRecord = 8,              // no record for the key
  kRecordIncomplete = 9,      // the key's record lacks its nick or service functions
  kInitRefused = 10,          // the record's init returned false and no service was made
  kCreateServiceFailed = 11,  // createService returned nothing
  kRecursiveRequest = 12,     // refused: the module asked for its own key while it was made
  kInterfaceVersion = 13,     // the module is stamped with another major interface version
  kParamRefused = 14,         // the new service refused the key's parameter object
};

// Filled by ZOLServiceMrgQueryStatus. The caller sets `size` to the sizeof(ServiceStatus)
// it was compiled with; a field that does not fit wholly inside that size is not written.
struct ServiceStatus {
  uint32_t size;                    // set by the caller
  int32_t state;                    // a ServiceState
  int32_t failure;                  // a ServiceFailure; kNone unless state is kFailed
  int32_t liveSessions;             // sessions alive on the live service; else 0
  int32_t hasParam;                 // 1 while the key's parameter object exists, else 0
  int32_t platformCode;             // the platform's error code of a failed load; 0 if none
  uint32_t moduleInterfaceVersion;  // a refused module's stamp (kInterfaceVersion), else 0
  char modulePath[520];             // the module file (UTF-8); empty when not known
  char platformText[512];           // the platform's words for the failed load (UTF-8)
};
// Texts are zero-terminated and, when too long, cut on a character boundary.

// The smallest size ZOLServiceMrgQueryStatus accepts: size, state and failure.
inline constexpr uint32_t kServiceStatusMinimumSize = 12;

static_assert(offsetof(ServiceStatus, state) == 4, "state at offset 4");
static_assert(offsetof(ServiceStatus, failure) == 8, "failure at offset 8");
static_assert(offsetof(ServiceStatus, liveSessions) == 12, "liveSessions at offset 12");
static_assert(offsetof(ServiceStatus, hasParam) == 16, "hasParam at offset 16");
static_assert(offsetof(ServiceStatus, platformCode) == 20, "platformCode at offset 20");
static_assert(offsetof(ServiceStatus, moduleInterfaceVersion) == 24,
              "moduleInterfaceVersion at offset 24");
static_assert(offsetof(ServiceStatus, modulePath) == 28, "modulePath at offset 28");
static_assert(offsetof(ServiceStatus, platformText) == 548, "platformText at offset 548");
static_assert(sizeof(ServiceStatus) == 1060, "ServiceStatus is 1060 bytes");

extern "C" {
// Where `key` stands (compared byte for byte, as GetService does). Any thread, any time,
// also while another thread loads that key's module or the manager shuts down: it loads
// nothing, runs no module code and never waits for a module.
// 0: *status filled as far as status->size reaches.
// -1: key or status null, or status->size below kServiceStatusMinimumSize; nothing written.
SERVICE_MGR_API int32_t ZOLServiceMrgQueryStatus(const char* key, ServiceStatus* status);

// The version of the manager library actually loaded, in the form of the header's
// SERVICE_MGR_VERSION (major * 10000 + minor * 100 + patch) and SERVICE_MGR_VERSION_STRING.
// A host compares them with the header's to refuse a library of another version.
SERVICE_MGR_API uint32_t ZOLServiceMrgVersion();
SERVICE_MGR_API const char* ZOLServiceMrgVersionString();
}

}  // namespace service

#endif  // SERVICE_STATUS_H_
