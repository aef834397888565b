// The sessions one guarded service has made and not yet destroyed.
#ifndef SERVICE_MANAGER_HOSTING_SESSION_LEDGER_H_
#define SERVICE_MANAGER_HOSTING_SESSION_LEDGER_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "service_api.h"

namespace service {

// Records each session a guarded service made, so that only such a session, and only
// once, can be destroyed through it; and keeps the wrap that made it alive while the
// record lasts, so that a wrap its shell lets go of in the meantime goes with the last of
// its sessions. Add, remove and count are all it offers: how the records are kept may
// change without touching the guarded service.
//
// It takes no lock: threads that make and destroy sessions at once never wait for each
// other. Each record is a slot of an open-addressed table, claimed and given up by
// atomic operations on the slot's key; the slot also holds the record's reference to the
// wrap. When no slot is free near a session's place, a larger table is added after the
// last; tables are only ever added, and all of them go with the ledger.
class SessionLedger {
 public:
  enum class Removed { kNotFound, kOne, kLast };

  SessionLedger();
  ~SessionLedger();
  SessionLedger(const SessionLedger&) = delete;
  SessionLedger& operator=(const SessionLedger&) = delete;

  // Records a session made through the wrap *wrap and moves that reference into the
  // record. A module may hand out one session twice: it is then recorded twice. False,
  // leaving *wrap as it was, for an address that no module's session can have (one of
  // the ledger's own marks).
  bool Add(ISession* session, std::shared_ptr<IService>* wrap);
  // Forgets one record of `session` and hands its reference to the wrap to *released, to
  // be let go by the caller: kNotFound when there is none (a session this service never
  // made, or one destroyed already; of threads destroying one session at once, one finds
  // it), kLast when no record is left.
  Removed Remove(ISession* session, std::shared_ptr<IService>* released);
  // The number of records; read without waiting. A record counts from just before it is
  // written until just after it is forgotten, so a count of 0 misses none.
  int32_t Count() const { return count_.load(); }

 private:
  struct Slot;
  struct Table;

  // The table after `table`, added now if there is none yet.
  Table* NextTable(Table* table);

  std::atomic<int32_t> count_{0};
  std::unique_ptr<Table> first_;
};

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_SESSION_LEDGER_H_
