// The wrapper around a module's raw service object: forwards what the module answers,
// refuses what the manager never supports, counts sessions and reports them to the host's
// resource monitor, and destroys the raw object only when no session is left.
#include "service/manager/hosting/service_wrap.h"

#include <utility>

#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/hostlibs/log.h"

namespace service {

namespace {
constexpr const char kWrapDestructor[] = "service::ServiceWrap::~ServiceWrap";
}  // namespace

std::shared_ptr<ServiceWrap> ServiceWrap::Create(IService* rawService,
                                                 DestroyServiceFn destroyService,
                                                 const std::string& nick) {
  // Made first and filled only once the arguments are known to be good: a refused wrap
  // is dropped holding no raw object, so its destructor destroys nothing.
  auto wrap = std::make_shared<ServiceWrap>(Token{});
  if (rawService == nullptr || nick.empty()) {
    LogPosition(logpos::kWrapNoService);
    LogPosition(logpos::kWrapNotCreated);
    return nullptr;
  }
  wrap->rawService_ = rawService;
  wrap->destroyService_ = destroyService;
  wrap->nick_ = nick;
  return wrap;
}

ServiceWrap::~ServiceWrap() {
  const int32_t alive = sessionCount_.load();
  if (alive == 0) {
    SERVICE_LOG(kLogProgress, "%s nick[%s] begin", kWrapDestructor, nick_.c_str());
    if (rawService_ != nullptr && destroyService_ != nullptr) destroyService_(rawService_);
    rawService_ = nullptr;
    SERVICE_LOG(kLogProgress, "%s nick[%s] end", kWrapDestructor, nick_.c_str());
  } else {
    // A session may still call into the raw object: it is left alone for good.
    SERVICE_LOG(kLogProgress, "%s still has %d session alive! no release!!!! [%s]", kWrapDestructor,
                static_cast<int>(alive), nick_.c_str());
  }
}

const char* ServiceWrap::GetNick() { return nick_.c_str(); }

bool ServiceWrap::ApplyServiceParam(IServiceParam* param) {
  return rawService_->ApplyServiceParam(param);
}

ISession* ServiceWrap::CreateSession(void* /*arg*/) {
  // The module always gets a null argument, whatever the caller passed.
  ISession* session = rawService_->CreateSession(nullptr);
  if (session != nullptr) {
    vigilo::AddResource(nick_.c_str(), session);
    sessionCount_.fetch_add(1);
  }
  return session;
}

int32_t ServiceWrap::DestroySession(ISession* session) {
  if (session == nullptr) return -1;
  sessionCount_.fetch_sub(1);
  vigilo::RemoveResource(nick_.c_str(), session);
  return rawService_->DestroySession(session);
}

std::shared_ptr<ISession> ServiceWrap::CreateSessionShared(void* arg) {
  IService* self = this;
  ISession* session = self->CreateSession(arg);
  if (session == nullptr) {
    return std::shared_ptr<ISession>(session, [](ISession*) {});
  }
  // The deleter owns a reference to the wrap, so the wrap that made the session is
  // still there when the session is given back, however long the caller keeps it.
  std::shared_ptr<ServiceWrap> owner = weak_from_this().lock();
  return std::shared_ptr<ISession>(session, [owner, self](ISession* made) {
    if (made != nullptr) self->DestroySession(made);
  });
}

int32_t ServiceWrap::QueryValue(intptr_t key, int32_t* value) {
  return rawService_->QueryValue(key, value);
}

int32_t ServiceWrap::QueryValueEx(intptr_t /*key*/, intptr_t /*subKey*/, int32_t* /*value*/) {
  LogPosition(logpos::kWrapQueryValueEx);
  return -1;
}

int32_t ServiceWrap::DestroySessionShared(std::shared_ptr<ISession> /*session*/) {
  // The argument goes on return, which runs its deleter if it was the last reference.
  LogPosition(logpos::kWrapDestroySessionShared);
  return -1;
}

bool ServiceWrap::SetParameter(void* /*first*/, void* /*second*/) {
  LogPosition(logpos::kWrapSetParameter);
  return false;
}

}  // namespace service
