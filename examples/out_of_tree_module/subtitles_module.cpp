// svcsubtitles: the smallest complete service module, built outside the manager's tree.
// One record, one service class, sessions, and a parameter object.
#include <cstdint>
#include <memory>
#include <new>

#include "service_api.h"

namespace service {
class IServiceParam {
 public:
  int fontSize = 24;
};
class ISession {};
}  // namespace service

namespace {

class SubtitlesService final : public service::IService {
 public:
  const char* GetNick() override { return "subtitles"; }
  bool ApplyServiceParam(service::IServiceParam* param) override { return param != nullptr; }
  service::ISession* CreateSession(void*) override {
    return new (std::nothrow) service::ISession();
  }
  int32_t DestroySession(service::ISession* session) override {
    if (session == nullptr) return -1;
    delete session;
    return 0;
  }
  std::shared_ptr<service::ISession> CreateSessionShared(void* arg) override {
    service::ISession* session = CreateSession(arg);
    if (session == nullptr) return nullptr;
    try {
      return std::shared_ptr<service::ISession>(
          session, [this](service::ISession* s) { DestroySession(s); });
    } catch (...) {
      DestroySession(session);
      return nullptr;
    }
  }
  int32_t QueryValue(intptr_t, int32_t*) override { return -1; }
  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return -1; }
  int32_t DestroySessionShared(std::shared_ptr<service::ISession>) override { return 0; }
  bool SetParameter(void*, void*) override { return false; }
};

bool Init(service::IServiceCfg* cfg) { return cfg != nullptr; }
service::IService* Create() { return new (std::nothrow) SubtitlesService(); }
int Destroy(service::IService* svc) {
  delete svc;
  return 0;
}
service::IServiceParam* CreateParam() { return new (std::nothrow) service::IServiceParam(); }
int DestroyParam(service::IServiceParam* param) {
  delete param;
  return 0;
}

const service::ServiceModuleInfo kRecords[] = {
    {nullptr, "subtitles", service::SubtitlesServiceGuid, nullptr, &Init, &Create, &Destroy,
     &CreateParam, &DestroyParam},
};

}  // namespace

SERVICE_MODULE_ENTRY(const service::ServiceModuleInfo** records, uint32_t* count) {
  if (records == nullptr || count == nullptr) return -1;
  *records = kRecords;
  *count = 1;
  return 0;
}
