// The module shell: one per service key. On the first request it finds or loads the
// module library, picks the module record for its key, creates the module's service and
// wraps it twice; it hands every caller the same guarded service until it lets it go.
#include "service_shell.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "log.h"
#include "os.h"
#include "resource_store.h"
#include "safe_service_impl.h"
#include "service_wrap.h"

namespace service {

namespace {

using CreateServiceFn = IService* (*)();
using CreateParamFn = IServiceParam* (*)();
using DestroyParamFn = int (*)(IServiceParam* param);

// One load of a library, given back when the object goes.
class LibraryLoad {
 public:
  explicit LibraryLoad(os::LibraryHandle handle) : handle_(handle) {}
  ~LibraryLoad() { os::FreeLibraryHandle(handle_); }
  LibraryLoad(const LibraryLoad&) = delete;
  LibraryLoad& operator=(const LibraryLoad&) = delete;

  os::LibraryHandle get() const { return handle_; }
  // Hands the load over to the caller.
  os::LibraryHandle release() { return std::exchange(handle_, nullptr); }

 private:
  os::LibraryHandle handle_;
};

// Deleter of a module's parameter object. It holds a load of the module library of its
// own, so destroyParam can still be called when the host keeps the object after the
// manager, and with it the library's registered load, is gone.
struct ParamDeleter {
  DestroyParamFn destroyParam;
  std::shared_ptr<LibraryLoad> library;

  void operator()(IServiceParam* param) {
    if (param != nullptr) destroyParam(param);
    library.reset();  // only now may the library go
  }
};

}  // namespace

class ServiceShellImpl final : public ServiceShell {
 public:
  ServiceShellImpl() = default;
  ~ServiceShellImpl() override;
  ServiceShellImpl(const ServiceShellImpl&) = delete;
  ServiceShellImpl& operator=(const ServiceShellImpl&) = delete;

  std::shared_ptr<IService> GetService() override;
  std::shared_ptr<IServiceParam> GetServiceParam() override;
  void ReportAliveSessions() override;
  bool ReleaseIfIdle() override;

  void Assign(const char* libraryName, const char* guid, IServiceCfg* cfg,
              ServiceResourceStore* store);

 private:
  // 0: described (now or before); -1: library or its entry missing; 1: no usable record
  // for the key. Called with mutex_ held.
  int LoadModule();
  // The raw service, its parameter handed over, inside a new wrap. Called with mutex_ held.
  std::shared_ptr<ServiceWrap> CreateWrappedService();

  std::shared_ptr<IServiceParam> ReadParam();
  void StoreParam(std::shared_ptr<IServiceParam> param);

  std::string nick_ = "none";
  std::string libraryName_;
  GetServiceModuleInfoFn moduleInfo_ = nullptr;
  std::string guid_;
  IServiceCfg* cfg_ = nullptr;
  std::shared_ptr<ServiceWrap> wrap_;
  std::shared_ptr<safeService> guarded_;
  std::mutex paramMutex_;
  std::shared_ptr<IServiceParam> param_;
  std::mutex mutex_;
  CreateServiceFn createService_ = nullptr;
  DestroyServiceFn destroyService_ = nullptr;
  CreateParamFn createParam_ = nullptr;
  DestroyParamFn destroyParam_ = nullptr;
  bool described_ = false;
  ServiceResourceStore* store_ = nullptr;
};

void ServiceShellImpl::Assign(const char* libraryName, const char* guid, IServiceCfg* cfg,
                              ServiceResourceStore* store) {
  libraryName_ = libraryName;
  guid_ = guid;
  cfg_ = cfg;
  store_ = store;
}

ServiceShellImpl::~ServiceShellImpl() {
  StoreParam(nullptr);  // destroyParam runs now if the shell held the last reference
  guarded_.reset();
  wrap_.reset();
  SERVICE_LOG(kLogProgress, "%s nick[%s][%s] released ok.",
              "service::ServiceShellImpl::~ServiceShellImpl", nick_.c_str(),
              libraryName_.c_str());
  // The library stays loaded: the resource store frees it with the manager.
}

std::shared_ptr<IServiceParam> ServiceShellImpl::ReadParam() {
  std::lock_guard<std::mutex> lock(paramMutex_);
  return param_;
}

void ServiceShellImpl::StoreParam(std::shared_ptr<IServiceParam> param) {
  {
    std::lock_guard<std::mutex> lock(paramMutex_);
    param_.swap(param);
  }
  // `param` now holds the old value, released here outside the slot's mutex.
}

int ServiceShellImpl::LoadModule() {
  if (described_) return 0;

  if (moduleInfo_ == nullptr) {
    std::unique_ptr<LibraryLoad> loadedHere;
    os::LibraryHandle library = store_->FindModule(libraryName_);
    if (library == nullptr) {
      SERVICE_LOG(kLogProgress, "load %s begin", libraryName_.c_str());
      // The whole UTF-8 name is converted and loaded, however long: a name is never
      // cut to a fixed buffer and so never loads some other file.
      os::LoadResult loaded = os::LoadLibraryUtf8(libraryName_);
      loadedHere = std::make_unique<LibraryLoad>(loaded.handle);
      if (loadedHere->get() == nullptr) {
        SERVICE_LOG(kLogFailure, "%s[%d] load %s failed", logsrc::kShell, 180,
                    libraryName_.c_str());
        // The platform's own reason: a missing file, a file of another platform and a
        // missing dependency look alike in the line above.
        SERVICE_LOG(kLogFailure, "%s[%d] dll[%s] reason[%s]", logsrc::kShell, 181,
                    libraryName_.c_str(), loaded.error.Describe().c_str());
        return -1;
      }
      SERVICE_LOG(kLogProgress, "load %s end", libraryName_.c_str());
      library = loadedHere->get();
    }
    moduleInfo_ = reinterpret_cast<GetServiceModuleInfoFn>(
        os::FindSymbol(library, "GetServiceModuleInfo"));
    // A library this shell loaded is registered, entry or not, so it is loaded once and
    // freed with the manager.
    if (loadedHere) store_->AddModule(libraryName_, loadedHere->release());
  }

  if (moduleInfo_ == nullptr) {
    SERVICE_LOG(kLogFailure, "%s[%d] %s not service modoule!", logsrc::kShell, 191,
                libraryName_.c_str());
    return -1;
  }

  const ServiceModuleInfo* records = nullptr;
  uint32_t count = 0;
  moduleInfo_(&records, &count);

  // A count without an array describes no record.
  if (records == nullptr) count = 0;
  const ServiceModuleInfo* taken = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const ServiceModuleInfo& record = records[i];
    if (record.guid == nullptr || record.createService == nullptr ||
        record.destroyService == nullptr || record.nick == nullptr) {
      LogPosition(logsrc::kShell, 208);
      continue;
    }
    if (std::strcmp(record.guid, guid_.c_str()) == 0) {
      taken = &record;
      break;
    }
  }
  if (taken == nullptr) {
    SERVICE_LOG(kLogProgress, "%s[%d] dll[%s] guid[%s] Required function not provided",
                logsrc::kShell, 225, libraryName_.c_str(), guid_.c_str());
    return 1;
  }

  std::string nick = taken->nick;
  if (taken->init != nullptr && !taken->init(cfg_)) {
    SERVICE_LOG(kLogProgress, "%s[%d] nick[%s]", logsrc::kShell, 231, nick.c_str());
  }
  createService_ = taken->createService;
  destroyService_ = taken->destroyService;
  createParam_ = taken->createParam;
  destroyParam_ = taken->destroyParam;
  if (!nick.empty()) {
    nick_ = std::move(nick);
  } else {
    SERVICE_LOG(kLogProgress, "%s[%d] dll[%s] guid[%s] no nick name!", logsrc::kShell, 242,
                libraryName_.c_str(), guid_.c_str());
  }
  described_ = true;
  return 0;
}

std::shared_ptr<ServiceWrap> ServiceShellImpl::CreateWrappedService() {
  if (createService_ == nullptr || destroyService_ == nullptr) {
    LogPosition(logsrc::kShell, 89);
    return nullptr;
  }
  IService* raw = createService_();
  if (raw == nullptr) {
    // The GPU service may legitimately be absent on this machine: no line for it.
    if (guid_ != GpuServiceGuid) LogPosition(logsrc::kShell, 96);
    return nullptr;
  }
  std::shared_ptr<IServiceParam> param = ReadParam();
  if (param && !raw->ApplyServiceParam(param.get())) {
    LogPosition(logsrc::kShell, 105);
    destroyService_(raw);
    return nullptr;
  }
  std::shared_ptr<ServiceWrap> wrap = ServiceWrap::Create(raw, destroyService_, nick_);
  if (!wrap) destroyService_(raw);  // the wrap refused it: nobody else will destroy it
  return wrap;
}

std::shared_ptr<IService> ServiceShellImpl::GetService() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (guarded_) return guarded_;

  const int described = LoadModule();
  if (described == -1) {
    LogPosition(logsrc::kShell, 257);
    return nullptr;
  }
  if (described == 1) return nullptr;

  std::shared_ptr<ServiceWrap> wrap = CreateWrappedService();
  if (!wrap) return nullptr;

  const char* wrapNick = wrap->GetNick();
  std::string nick = wrapNick != nullptr ? wrapNick : "";
  std::shared_ptr<safeService> guarded = safeService::Create(wrap, nick);
  if (guarded) {
    wrap_ = std::move(wrap);
    guarded_ = std::move(guarded);
  } else {
    // The wrap goes at once; with no session its destructor destroys the raw service.
    LogPosition(logsrc::kShell, 271);
  }
  return guarded_;
}

std::shared_ptr<IServiceParam> ServiceShellImpl::GetServiceParam() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::shared_ptr<IServiceParam> existing = ReadParam()) return existing;

  const int described = LoadModule();
  if (described == -1) {
    LogPosition(logsrc::kShell, 289);
    return nullptr;
  }
  if (described == 1) return nullptr;

  std::shared_ptr<IServiceParam> param;
  if (createParam_ != nullptr && destroyParam_ != nullptr) {
    IServiceParam* raw = createParam_();
    if (raw == nullptr) {
      LogPosition(logsrc::kShell, 135);
    } else {
      // The same path loads the same, already loaded library: this only adds a load.
      auto library = std::make_shared<LibraryLoad>(os::LoadLibraryUtf8(libraryName_).handle);
      param = std::shared_ptr<IServiceParam>(raw,
                                             ParamDeleter{destroyParam_, std::move(library)});
    }
  }
  if (param) {
    StoreParam(param);
  } else {
    SERVICE_LOG(kLogFailure, "prepare_service_param fail! %s[%d]", logsrc::kShell, 296);
  }
  return param;
}

void ServiceShellImpl::ReportAliveSessions() {
  std::shared_ptr<safeService> guarded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    guarded = guarded_;
  }
  if (guarded) guarded->ReportAliveSessions();
}

bool ServiceShellImpl::ReleaseIfIdle() {
  std::shared_ptr<safeService> guarded;
  std::shared_ptr<ServiceWrap> wrap;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (guarded_ && guarded_->GetSessionCount() == 0) {
      guarded = std::move(guarded_);  // leaves the cached pointers empty
      wrap = std::move(wrap_);
    }
  }
  // Let go outside the lock, guarded service first: dropping the wrap may call into the
  // module, and dropping the guarded service may give back a manager reference.
  guarded.reset();
  wrap.reset();
  return true;
}

std::shared_ptr<ServiceShell> CreateServiceShell(const char* libraryName, const char* guid,
                                                 IServiceCfg* cfg, ServiceResourceStore* store) {
  std::unique_ptr<ServiceShellImpl> shell(new (std::nothrow) ServiceShellImpl());
  if (!shell) {
    LogPosition(logsrc::kShell, 329);
    return nullptr;
  }
  if (libraryName == nullptr || guid == nullptr || cfg == nullptr || store == nullptr) {
    LogPosition(logsrc::kShell, 310);
    LogPosition(logsrc::kShell, 334);
    return nullptr;
  }
  shell->Assign(libraryName, guid, cfg, store);
  return std::shared_ptr<ServiceShell>(std::move(shell));
}

}  // namespace service
