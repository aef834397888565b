// The guarded service that callers hold: keeps the manager alive for itself and for every
// session made through it, reaches the shell's wrap only while the wrap exists, and logs
// the calls that come after the host's last uninit.
#include "service/manager/hosting/safe_service_impl.h"

#include <new>
#include <utility>

#include "service/manager/core/mgr.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service/manager/hosting/service_shell.h"
#include "service/platform/hostlibs/log.h"

namespace service {

namespace {

bool AfterUninit() { return ServiceMgrInitCount() == 0; }

}  // namespace

safeService::safeService(Token, const std::shared_ptr<IService>& wrap, std::string nick)
    : wrap_(wrap), nick_(std::move(nick)) {}

std::shared_ptr<safeService> safeService::Create(const std::shared_ptr<IService>& wrap,
                                                 const std::string& nick, ServiceMgr* mgr,
                                                 std::weak_ptr<ServiceShell> shell) {
  auto guarded = std::make_shared<safeService>(Token{}, wrap, nick);
  // The reference goes on the manager that owns the shell, whichever is current: a
  // manager kept alive past its last UnInit may still serve while a newer one exists,
  // and its modules must stay loaded for as long as this service lives.
  if (mgr == nullptr || !mgr->TryAddRef()) {
    LogPosition(logpos::kSafeServiceNoManager);
    LogPosition(logpos::kSafeServiceNotCreated);
    return nullptr;  // holds no manager reference, so its destructor gives none back
  }
  guarded->mgr_ = mgr;
  guarded->shell_ = std::move(shell);
  return guarded;
}

safeService::~safeService() {
  // Dropping the last manager reference destroys the manager right here.
  if (mgr_ != nullptr) mgr_->Release();
}

const char* safeService::GetNick() {
  std::shared_ptr<IService> wrap = wrap_.lock();
  if (!wrap) {
    LogPosition(logpos::kSafeServiceGetNickReleased);
    return nullptr;
  }
  return wrap->GetNick();
}

bool safeService::ApplyServiceParam(IServiceParam* param) {
  std::shared_ptr<IService> wrap = wrap_.lock();
  if (!wrap) {
    LogPosition(logpos::kSafeServiceApplyParamReleased);
    return false;
  }
  return wrap->ApplyServiceParam(param);
}

ISession* safeService::CreateSession(void* /*arg*/) {
  std::shared_ptr<IService> wrap = wrap_.lock();
  if (!wrap) {
    LogPosition(logpos::kSafeServiceCreateSessionReleased);
    return nullptr;
  }
  if (AfterUninit()) {
    SERVICE_LOG(kLogFailure, "%s nick[%s] after mgr uninit()",
                "service::safeService::CreateSession", nick_.c_str());
  }
  ISession* session = wrap->CreateSession(nullptr);
  if (session == nullptr) return nullptr;
  mgr_->AddRef();
  // The record takes over this call's reference to the wrap, so the wrap stays with the
  // session even if its shell drops it as this call returns.
  if (!sessions_.Add(session, &wrap)) {
    // No memory for its record: a session that could not be destroyed through this
    // service is given back at once, never handed out.
    wrap->DestroySession(session);
    mgr_->Release();  // this object's own reference remains: never the last
    LogPosition(logpos::kSafeServiceSessionNotRecorded);
    return nullptr;
  }
  return session;
}

int32_t safeService::DestroySession(ISession* session) {
  if (session == nullptr) return DestroyNullSession();
  // Only a live session made here is destroyed, once: a second destroy of the same
  // session, or one this service never made, would give back a manager reference that
  // its session never took. Forgotten before the module is called, so that of two
  // threads destroying one session only one reaches the module. The record hands over
  // its reference to the wrap, which it kept alive: the wrap is there for this call.
  std::shared_ptr<IService> wrap;
  const SessionLedger::Removed removed = sessions_.Remove(session, &wrap);
  if (removed == SessionLedger::Removed::kNotFound) {
    if (wrap_.expired()) {
      LogExpiredDestroy();
    } else {
      SERVICE_LOG(kLogFailure, "%s[%d] nick[%s]", logpos::kSafeServiceUnknownSession.source,
                  logpos::kSafeServiceUnknownSession.number, nick_.c_str());
    }
    return -1;
  }
  LogIfAfterUninit();
  const int32_t result = wrap->DestroySession(session);
  // With the last session gone the wrap is no longer kept here; if its shell has let go
  // of it too, it is destroyed now, on this thread.
  wrap.reset();

  ServiceMgr* const mgr = mgr_;
  std::shared_ptr<safeService> self;  // keeps this object to the end of the call
  if (removed == SessionLedger::Removed::kLast && mgr->LastUnInitHappened()) {
    // The last UnInit left this service cached because of its sessions; now that the
    // last is gone, its shell lets it go as the last UnInit would have, or the shell's
    // copy and the manager would keep each other alive for good. The shell drops its
    // reference to this object on the way.
    self = weak_from_this().lock();
    if (std::shared_ptr<ServiceShell> shell = shell_.lock()) shell->ReleaseIfIdleWithoutWaiting();
  }
  mgr->Release();  // the session's reference; this object's own keeps the manager
  return result;
}

int32_t safeService::DestroyNullSession() {
  std::shared_ptr<IService> wrap = wrap_.lock();
  if (!wrap) {
    LogExpiredDestroy();
    return -1;
  }
  LogIfAfterUninit();
  return wrap->DestroySession(nullptr);  // the wrap's -1: nothing was counted
}

void safeService::LogExpiredDestroy() const {
  SERVICE_LOG(kLogFailure, "%s nick[%s]", "service::safeService::DestroySession", nick_.c_str());
}

void safeService::LogIfAfterUninit() const {
  if (AfterUninit()) {
    SERVICE_LOG(kLogOnce, "%s nick[%s] after mgr uninit()", "service::safeService::DestroySession",
                nick_.c_str());
  }
}

std::shared_ptr<ISession> safeService::CreateSessionShared(void* arg) {
  IService* self = this;
  ISession* session = self->CreateSession(arg);
  try {
    if (session == nullptr) {
      return std::shared_ptr<ISession>(session, [](ISession*) {});
    }
    // The deleter owns a reference to this guarded service (and so to the manager): the
    // object that made the session is still there when the session is given back.
    std::shared_ptr<safeService> owner = weak_from_this().lock();
    return std::shared_ptr<ISession>(session, [owner, self](ISession* made) {
      if (made != nullptr) self->DestroySession(made);
    });
  } catch (const std::bad_alloc&) {
    // No memory for the shared state: the constructor has run the deleter on the
    // session already, so it is destroyed once and the caller gets nothing.
    LogPosition(logpos::kSafeServiceSessionNotRecorded);
    return nullptr;
  }
}

int32_t safeService::QueryValue(intptr_t /*key*/, int32_t* value) {
  if (value != nullptr) *value = 0;
  return 0;
}

int32_t safeService::QueryValueEx(intptr_t /*key*/, intptr_t /*subKey*/, int32_t* value) {
  if (value != nullptr) *value = 0;
  return 1;
}

int32_t safeService::DestroySessionShared(std::shared_ptr<ISession> /*session*/) {
  // The argument goes on return, which runs its deleter if it was the last reference.
  return 0;
}

bool safeService::SetParameter(void* first, void* second) {
  std::shared_ptr<IService> wrap = wrap_.lock();
  if (!wrap) {
    LogPosition(logpos::kSafeServiceSetParameterReleased);
    return false;
  }
  if (AfterUninit()) {
    SERVICE_LOG(kLogFailure, "%s nick[%s] after mgr uninit()", "service::safeService::SetParameter",
                nick_.c_str());
  }
  return wrap->SetParameter(first, second);
}

void safeService::ReportAliveSessions() {
  const int32_t alive = sessions_.Count();
  if (alive >= 1) {
    SERVICE_LOG(kLogFailure, "%s still has %d session alive", nick_.c_str(),
                static_cast<int>(alive));
  }
}

int32_t safeService::GetSessionCount() { return sessions_.Count(); }

}  // namespace service
