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
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "service_api.h"

namespace service {
class IServiceParam {
 public:
  int adapter = 0;  // which GPU to use, from the "GpuAdapter" setting
};

class ISession {
 public:
  explicit ISession(int gpu) : adapter(gpu) {}
  const int adapter;
};
}  // namespace service

namespace {

using service::IService;
using service::IServiceCfg;
using service::IServiceParam;
using service::ISession;
using service::ServiceModuleInfo;

std::mutex g_settingsMutex;
std::string g_window;  // copied: the configuration's texts belong to the manager
int g_adapter = 0;

class GpuService final : public IService {
 public:
  const char* GetNick() override { return "gpu"; }

  bool ApplyServiceParam(IServiceParam* param) override {
    if (param == nullptr || param->adapter < 0) return false;
    adapter_ = param->adapter;
    return true;
  }

  ISession* CreateSession(void*) override { return new (std::nothrow) ISession(adapter_); }

  int32_t DestroySession(ISession* session) override {
    if (session == nullptr) return -1;
    delete session;
    return 0;
  }

  std::shared_ptr<ISession> CreateSessionShared(void* arg) override {
    ISession* session = CreateSession(arg);
    if (session == nullptr) return nullptr;
    try {
      return std::shared_ptr<ISession>(session, [this](ISession* s) { DestroySession(s); });
    } catch (...) {
      DestroySession(session);
      return nullptr;
    }
  }

  int32_t QueryValue(intptr_t key, int32_t* value) override {
    if (value == nullptr || key != 0) return -1;
    *value = adapter_;
    return 0;
  }

  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return -1; }
  int32_t DestroySessionShared(std::shared_ptr<ISession>) override { return 0; }
  bool SetParameter(void*, void*) override { return false; }

 private:
  int adapter_ = 0;
};

bool InitGpu(IServiceCfg* cfg) {
  if (cfg == nullptr) return false;
  const char* window = cfg->Get("NativeWindow");
  const char* adapter = cfg->Get("GpuAdapter");
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_window = window != nullptr ? window : "";
  g_adapter = adapter != nullptr ? std::atoi(adapter) : 0;
  return window != nullptr;
}

IService* CreateGpu() { return new (std::nothrow) GpuService(); }

int DestroyGpu(IService* service) {
  delete service;
  return 0;
}

IServiceParam* CreateGpuParam() {
  IServiceParam* param = new (std::nothrow) IServiceParam();
  if (param != nullptr) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    param->adapter = g_adapter;
  }
  return param;
}

int DestroyGpuParam(IServiceParam* param) {
  delete param;
  return 0;
}

constexpr ServiceModuleInfo Record(const char* nick, const char* key) {
  return ServiceModuleInfo{nullptr, nick, key, nullptr, &InitGpu, &CreateGpu, &DestroyGpu,
                           &CreateGpuParam, &DestroyGpuParam};
}

const ServiceModuleInfo kRecords[] = {
    Record("gpu", service::GpuServiceGuid),
    Record("gpu-2", service::GpuServiceGuid2),
    Record("gpu-3", service::GpuServiceGuid3),
    Record("gpu-4", service::GpuServiceGuid4),
};

}  // namespace

SERVICE_MODULE_ENTRY(const service::ServiceModuleInfo** records, uint32_t* count) {
  if (records == nullptr || count == nullptr) return -1;
  *records = kRecords;
  *count = static_cast<uint32_t>(sizeof kRecords / sizeof kRecords[0]);
  return 0;
}
