// The ledger of a guarded service's live sessions.
#include "session_ledger.h"

#include <utility>

namespace service {

void SessionLedger::Add(ISession* session, const std::shared_ptr<IService>& wrap) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++live_[session];
  count_.fetch_add(1);
  // Only the first session recorded while none is live stores the wrap; later ones keep that same
  // wrap.
  if (!heldWrap_) heldWrap_ = wrap;
}

SessionLedger::Removed SessionLedger::Remove(ISession* session,
                                             std::shared_ptr<IService>* released) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = live_.find(session);
  if (found == live_.end()) return Removed::kNotFound;
  // A session added twice keeps its entry until its second removal.
  if (--found->second == 0) live_.erase(found);
  // fetch_sub returns the prior count: 3 leaves 2 and kOne, while 1 leaves 0, so the kept wrap is
  // handed out.
  if (count_.fetch_sub(1) != 1) return Removed::kOne;
  *released = std::move(heldWrap_);
  return Removed::kLast;
}

}  // namespace service
