// svcdecoder: an example module with several keys and a setting of its own.
//
// The host configures the module through the shared configuration store before the
// manager's Init, for example with "DecoderThreads" = "4". init reads it, createParam
// copies it into the parameter object, and the service receives that object through
// ApplyServiceParam when the host asked for it first (GetServiceParam, then GetService).
//
// The four keys of this module include a lower-case one: keys are compared byte for byte,
// so a record must carry exactly the text of the table.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "service_api.h"

namespace service {
class IServiceParam {
 public:
  int threads = 1;
};

class ISession {
 public:
  int framesDecoded = 0;
};
}  // namespace service

namespace {

using service::IService;
using service::IServiceCfg;
using service::IServiceParam;
using service::ISession;
using service::ServiceModuleInfo;

constexpr int kDefaultThreads = 2;
constexpr int kMaxThreads = 64;

// The thread count that init read; plain data, so an atomic is enough.
std::atomic<int> g_threads{kDefaultThreads};

int ParseThreads(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultThreads;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > kMaxThreads) return kDefaultThreads;
  return static_cast<int>(value);
}

class DecoderService final : public IService {
 public:
  const char* GetNick() override { return "decoder"; }

  bool ApplyServiceParam(IServiceParam* param) override {
    if (param == nullptr || param->threads < 1) return false;  // refuse what cannot work
    threads_ = param->threads;
    return true;
  }

  ISession* CreateSession(void*) override { return new (std::nothrow) ISession(); }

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

  // Key 0: the decoding threads this service was configured with.
  int32_t QueryValue(intptr_t key, int32_t* value) override {
    if (value == nullptr || key != 0) return -1;
    *value = threads_;
    return 0;
  }

  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return -1; }
  int32_t DestroySessionShared(std::shared_ptr<ISession>) override { return 0; }
  bool SetParameter(void*, void*) override { return false; }

 private:
  int32_t threads_ = kDefaultThreads;
};

bool InitDecoder(IServiceCfg* cfg) {
  if (cfg == nullptr) return false;
  g_threads.store(ParseThreads(cfg->Get("DecoderThreads")));
  return true;
}

IService* CreateDecoder() { return new (std::nothrow) DecoderService(); }

int DestroyDecoder(IService* service) {
  delete service;
  return 0;
}

IServiceParam* CreateDecoderParam() {
  IServiceParam* param = new (std::nothrow) IServiceParam();
  if (param != nullptr) param->threads = g_threads.load();
  return param;
}

int DestroyDecoderParam(IServiceParam* param) {
  delete param;
  return 0;
}

constexpr ServiceModuleInfo Record(const char* nick, const char* key) {
  return ServiceModuleInfo{nullptr, nick, key, nullptr, &InitDecoder, &CreateDecoder,
                           &DestroyDecoder, &CreateDecoderParam, &DestroyDecoderParam};
}

const ServiceModuleInfo kRecords[] = {
    Record("decoder", service::DecoderServiceGuid),
    Record("decoder-2", service::DecoderServiceGuid2),
    Record("decoder-3", service::DecoderServiceGuid3),
    Record("decoder-4", service::DecoderServiceGuid4),  // the lower-case key
};

}  // namespace

SERVICE_MODULE_ENTRY(const service::ServiceModuleInfo** records, uint32_t* count) {
  if (records == nullptr || count == nullptr) return -1;
  *records = kRecords;
  *count = static_cast<uint32_t>(sizeof kRecords / sizeof kRecords[0]);
  return 0;
}
