// svcsubtitles: the smallest complete service module, built outside the manager's tree.
// One record, one service class, sessions, and a parameter object, written with the
// helpers of service_module_sdk.h (a module may as well implement IService by hand).
#include <servicemgr/service_module_sdk.h>

#include <cstdint>

namespace service {
class IServiceParam {
 public:
  int fontSize = 24;
};
class ISession {};
}  // namespace service

namespace {

namespace sdk = service::sdk;

class SubtitlesService final : public sdk::SessionService<service::ISession> {
 public:
  const char* GetNick() override { return "subtitles"; }
  bool ApplyServiceParam(service::IServiceParam* param) override { return param != nullptr; }

 private:
  service::ISession* NewSession(void*) override { return sdk::Make<service::ISession>(); }
};

bool Init(service::IServiceCfg* cfg) { return cfg != nullptr; }
service::IServiceParam* CreateParam() { return sdk::Make<service::IServiceParam>(); }

const service::ServiceModuleInfo kRecords[] = {
    sdk::ServiceRecord<SubtitlesService>("subtitles", service::SubtitlesServiceGuid, &Init,
                                         &CreateParam, &sdk::DeleteParam<service::IServiceParam>),
};

}  // namespace

SERVICE_MODULE_RECORDS(kRecords)
