// What one shell's requests came to, for the status query (ZOLServiceMrgQueryStatus).
#ifndef SERVICE_MANAGER_HOSTING_SHELL_STATUS_H_
#define SERVICE_MANAGER_HOSTING_SHELL_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "service/locks/mutex.h"
#include "service/platform/os/load_failure.h"
#include "service/platform/os/os_result.h"
#include "service_api.h"

namespace service {

class ServiceWrap;

// Written by the holder of its shell's lock alone, as the shell's requests go; read by
// the status query on any thread. Its own mutex guards a few values and texts and is
// held for their copy alone: never across module code or a wait, so a query never waits
// for a module.
//
// The state: kNotRequested until a service request begins; kLoading while a request
// works under the shell's lock (a request for the parameter object too, unless a service
// is live); then kLive with the service made, kFailed with the request's failure, or,
// for a parameter request that failed in no way the service would, the state from before
// it; kReleased once the shell lets the live service go as idle.
class ShellStatus {
 public:
  ShellStatus() = default;
  ShellStatus(const ShellStatus&) = delete;
  ShellStatus& operator=(const ShellStatus&) = delete;

  // ---- By the holder of the shell's lock -----------------------------------------------
  // A request starts its work.
  void BeginRequest();
  // The request failed this way; the first failure noted in a request is the one kept.
  // `error`: the platform's error of a failed load; `stamp`: a refused module's interface
  // version.
  void NoteFailure(ServiceFailure failure, const os::Error* error = nullptr, uint32_t stamp = 0);
  // A module asked for its own key from under the shell's lock and was refused. Inside a
  // request that then fails, that refusal is given as the reason; elsewhere it is ignored.
  void NoteRecursiveRefusal();
  // The record's init returned false (the service is still made, as it always was); a
  // later failure to make the service is put down to it.
  void NoteInitRefused();
  // The request ends: with `liveWrap` the service it made (or found), else with the
  // failure noted, else (a parameter request) as before it.
  void EndRequest(const ServiceWrap* liveWrap);
  // The shell let its live service go as idle. Before the wrap itself is let go.
  void Released();

  // ---- By anyone -------------------------------------------------------------------------
  // Fills state, failure, liveSessions, platformCode, moduleInterfaceVersion and
  // platformText of *status (a whole ServiceStatus).
  void Describe(ServiceStatus* status) const;

 private:
  struct Failure {
    ServiceFailure kind = ServiceFailure::kNone;
    int32_t platformCode = 0;
    std::string platformText;
    uint32_t interfaceVersion = 0;
  };

  // The request's own notes: written and read by the holder of the shell's lock alone.
  bool inRequest_ = false;
  Failure pending_;
  bool recursiveRefused_ = false;
  bool initRefused_ = false;

  // What the query reads.
  mutable Mutex mutex_;
  ServiceState state_ GUARDED_BY(mutex_) = ServiceState::kNotRequested;
  // The state a request found as it began: where a parameter request that failed in no
  // way the service would leaves it.
  ServiceState before_ GUARDED_BY(mutex_) = ServiceState::kNotRequested;
  Failure failure_ GUARDED_BY(mutex_);
  // The live service's wrap, for its session count. The shell holds the wrap while it is
  // set here and clears it (Released) before it lets the wrap go.
  const ServiceWrap* liveWrap_ GUARDED_BY(mutex_) = nullptr;
};

// The failure a load failure of the platform layer counts as.
ServiceFailure FailureOfLoad(os::LoadFailureKind kind);

// Copies `text` into `buffer` of `capacity` bytes (at least 1), zero-terminated; a text
// too long is cut before the first UTF-8 sequence that does not fit whole.
void CopyUtf8(std::string_view text, char* buffer, std::size_t capacity);

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_SHELL_STATUS_H_
