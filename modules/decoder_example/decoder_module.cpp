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

#include "service_module_sdk.h"

namespace service {
class IServiceParam {
 public:
  explicit IServiceParam(int threadCount) : threads(threadCount) {}
  int threads;
};

class ISession {
 public:
  int framesDecoded = 0;
};
}  // namespace service

namespace {

namespace sdk = service::sdk;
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

class DecoderService final : public sdk::SessionService<ISession> {
 public:
  const char* GetNick() override { return "decoder"; }

  bool ApplyServiceParam(IServiceParam* param) override {
    if (param == nullptr || param->threads < 1) return false;  // refuse what cannot work
    threads_ = param->threads;
    return true;
  }

  // Key 0: the decoding threads this service was configured with.
  int32_t QueryValue(intptr_t key, int32_t* value) override {
    if (value == nullptr || key != 0) return -1;
    *value = threads_;
    return 0;
  }

 private:
  ISession* NewSession(void*) override { return sdk::Make<ISession>(); }

  int32_t threads_ = kDefaultThreads;
};

bool InitDecoder(IServiceCfg* cfg) {
  if (cfg == nullptr) return false;
  g_threads.store(ParseThreads(cfg->Get("DecoderThreads")));
  return true;
}

IServiceParam* CreateDecoderParam() { return sdk::Make<IServiceParam>(g_threads.load()); }

constexpr ServiceModuleInfo Record(const char* nick, const char* key) {
  return sdk::ServiceRecord<DecoderService>(nick, key, &InitDecoder, &CreateDecoderParam,
                                            &sdk::DeleteParam<IServiceParam>);
}

const ServiceModuleInfo kRecords[] = {
    Record("decoder", service::DecoderServiceGuid),
    Record("decoder-2", service::DecoderServiceGuid2),
    Record("decoder-3", service::DecoderServiceGuid3),
    Record("decoder-4", service::DecoderServiceGuid4),  // the lower-case key
};

}  // namespace

SERVICE_MODULE_RECORDS(kRecords)
