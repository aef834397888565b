// What one shell's requests came to, for the status query.
#include "service/manager/hosting/shell_status.h"

#include <cstring>
#include <utility>

#include "service/manager/hosting/service_wrap.h"

namespace service {

void ShellStatus::BeginRequest() {
  pending_ = Failure();
  recursiveRefused_ = false;
  inRequest_ = true;
  MutexLock lock(mutex_);
  before_ = state_;
  // A parameter request while a service is live changes nothing the query shows.
  if (state_ != ServiceState::kLive) state_ = ServiceState::kLoading;
}

void ShellStatus::NoteFailure(ServiceFailure failure, const os::Error* error, uint32_t stamp) {
  if (pending_.kind != ServiceFailure::kNone) return;
  pending_.kind = failure;
  if (error != nullptr) {
    pending_.platformCode = error->code;
    pending_.platformText = error->text;
  }
  pending_.interfaceVersion = stamp;
}

void ShellStatus::NoteRecursiveRefusal() {
  if (inRequest_) recursiveRefused_ = true;
}

void ShellStatus::NoteInitRefused() { initRefused_ = true; }

void ShellStatus::EndRequest(const ServiceWrap* liveWrap) {
  Failure failure = std::move(pending_);
  pending_ = Failure();
  inRequest_ = false;
  if (liveWrap == nullptr && failure.kind != ServiceFailure::kNone) {
    // The first cause the request met: a refused request of the module for its own key,
    // else an init that refused before its service could not be made.
    if (recursiveRefused_) {
      failure = Failure();
      failure.kind = ServiceFailure::kRecursiveRequest;
    } else if (initRefused_ && failure.kind == ServiceFailure::kCreateServiceFailed) {
      failure.kind = ServiceFailure::kInitRefused;
    }
  }
  recursiveRefused_ = false;
  MutexLock lock(mutex_);
  if (liveWrap != nullptr) {
    state_ = ServiceState::kLive;
    liveWrap_ = liveWrap;
    failure_ = Failure();
  } else if (failure.kind != ServiceFailure::kNone) {
    state_ = ServiceState::kFailed;
    failure_ = std::move(failure);
  } else {
    state_ = before_;
  }
}

void ShellStatus::Released() {
  MutexLock lock(mutex_);
  state_ = ServiceState::kReleased;
  before_ = ServiceState::kReleased;  // for a request under way, which ends as before it
  liveWrap_ = nullptr;
}

void ShellStatus::Describe(ServiceStatus* status) const {
  MutexLock lock(mutex_);  // copies alone; the wrap's count is an atomic read
  status->state = static_cast<int32_t>(state_);
  const bool failed = state_ == ServiceState::kFailed;
  status->failure = static_cast<int32_t>(failed ? failure_.kind : ServiceFailure::kNone);
  status->liveSessions =
      state_ == ServiceState::kLive && liveWrap_ != nullptr ? liveWrap_->SessionCount() : 0;
  status->platformCode = failed ? failure_.platformCode : 0;
  status->moduleInterfaceVersion = failed ? failure_.interfaceVersion : 0;
  CopyUtf8(failed ? std::string_view(failure_.platformText) : std::string_view(),
           status->platformText, sizeof status->platformText);
}

ServiceFailure FailureOfLoad(os::LoadFailureKind kind) {
  switch (kind) {
    case os::LoadFailureKind::kFileMissing: return ServiceFailure::kFileMissing;
    case os::LoadFailureKind::kDependencyMissing: return ServiceFailure::kDependencyMissing;
    case os::LoadFailureKind::kNotALibrary: return ServiceFailure::kNotALibrary;
    case os::LoadFailureKind::kOther: break;
  }
  return ServiceFailure::kLoadFailed;
}

void CopyUtf8(std::string_view text, char* buffer, std::size_t capacity) {
  std::size_t length = text.size();
  if (length >= capacity) {
    length = capacity - 1;
    // Back to the lead byte of a sequence the cut would split: it goes whole.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  if (length > 0) std::memcpy(buffer, text.data(), length);  // an empty view may have no data
  buffer[length] = '\0';
}

}  // namespace service
