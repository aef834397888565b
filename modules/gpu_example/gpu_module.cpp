// svcgpu: an example module for the GPU keys.
//
// Two things set this module apart:
// - The first successful GetService of GpuServiceGuid makes the manager start a one-time
//   background preload: it asks every key of its table for its service, so every module
//   library is loaded and every service made off the host's thread. Modules must
//   therefore expect init and createService on a thread of the manager's, in parallel
//   with the host's own calls for other keys.
// - init wants the manager's hidden window ("NativeWindow", published on Windows only).
//   Without it init returns false; the manager logs that and serves the module anyway.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "service_module_sdk.h"

namespace service {
class IServiceParam {
 public:
  explicit IServiceParam(int gpu) : adapter(gpu) {}
  int adapter;  // which GPU to use, from the "GpuAdapter" setting
};

class ISession {
 public:
  explicit ISession(int gpu) : adapter(gpu) {}
  const int adapter;
};
}  // namespace service

namespace {

namespace sdk = service::sdk;
using service::IServiceCfg;
using service::IServiceParam;
using service::ISession;
using service::ServiceModuleInfo;

std::mutex g_settingsMutex;
std::string g_window;  // copied: the configuration's texts belong to the manager
int g_adapter = 0;

int Adapter() {
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  return g_adapter;
}

class GpuService final : public sdk::SessionService<ISession> {
 public:
  const char* GetNick() override { return "gpu"; }

  bool ApplyServiceParam(IServiceParam* param) override {
    if (param == nullptr || param->adapter < 0) return false;
    adapter_ = param->adapter;
    return true;
  }

  // Key 0: the adapter the sessions use.
  int32_t QueryValue(intptr_t key, int32_t* value) override {
    if (value == nullptr || key != 0) return -1;
    *value = adapter_;
    return 0;
  }

 private:
  ISession* NewSession(void*) override { return sdk::Make<ISession>(adapter_); }

  int adapter_ = 0;
};

bool InitGpu(IServiceCfg* cfg) {
  if (cfg == nullptr) return false;
  const char* window = cfg->Get("NativeWindow");
  const char* adapter = cfg->Get("GpuAdapter");
  try {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_window = window != nullptr ? window : "";  // copying may throw: keep it in
    g_adapter = adapter != nullptr ? std::atoi(adapter) : 0;
  } catch (...) {
    return false;
  }
  return window != nullptr;
}

IServiceParam* CreateGpuParam() { return sdk::Make<IServiceParam>(Adapter()); }

constexpr ServiceModuleInfo Record(const char* nick, const char* key) {
  return sdk::ServiceRecord<GpuService>(nick, key, &InitGpu, &CreateGpuParam,
                                        &sdk::DeleteParam<IServiceParam>);
}

const ServiceModuleInfo kRecords[] = {
    Record("gpu", service::GpuServiceGuid),
    Record("gpu-2", service::GpuServiceGuid2),
    Record("gpu-3", service::GpuServiceGuid3),
    Record("gpu-4", service::GpuServiceGuid4),
};

}  // namespace

SERVICE_MODULE_RECORDS(kRecords)
