// The sessions one guarded service has made and not yet destroyed.
#ifndef SERVICE_MANAGER_SHELL_SESSION_LEDGER_H_
#define SERVICE_MANAGER_SHELL_SESSION_LEDGER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "service_api.h"

namespace service {

// Records each session a guarded service made, so that only such a session, and only
// once, can be destroyed through it; and keeps the wrap that made them alive while any
// is recorded, so that a wrap its shell lets go of in the meantime goes with the last of
// them. Add, remove and count are all it offers: how the records are kept may change
// without touching the guarded service.
class SessionLedger {
 public:
  enum class Removed { kNotFound, kOne, kLast };

  SessionLedger() = default;
  SessionLedger(const SessionLedger&) = delete;
  SessionLedger& operator=(const SessionLedger&) = delete;

  // Records a session made through `wrap`; the wrap is kept while any record is left.
  void Add(ISession* session, const std::shared_ptr<IService>& wrap);
  // Forgets one record of `session`: kNotFound when there is none (a session this service
  // never made, or one destroyed already), kLast when no record is left. Then the kept
  // wrap is handed to *released, to be let go by the caller.
  Removed Remove(ISession* session, std::shared_ptr<IService>* released);
  // The number of records; read without waiting.
  int32_t Count() const { return count_.load(); }

 private:
  std::mutex mutex_;  // held for the records' changes alone, never across a call out
  std::unordered_map<const ISession*, int32_t> live_;  // a module may hand out one twice
  std::atomic<int32_t> count_{0};
  std::shared_ptr<IService> heldWrap_;
};

}  // namespace service

#endif  // SERVICE_MANAGER_SHELL_SESSION_LEDGER_H_
