// The module shell: one per service key. On the first request it finds or loads the
// module library, picks the module record for its key, creates the module's service and
// wraps it twice; it hands every caller the same guarded service until it lets it go.
#include "service/manager/hosting/service_shell.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "service/locks/mutex.h"
#include "service/manager/hosting/owned_mutex.h"
#include "service/manager/hosting/published_service.h"
#include "service/manager/hosting/safe_service_impl.h"
#include "service/manager/hosting/service_wrap.h"
#include "service/manager/hosting/shell_status.h"
#include "service/manager/stores/resource_store.h"
#include "service/platform/hostlibs/log.h"
#include "service/platform/os/load_failure.h"
#include "service/platform/os/os.h"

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

// One request's bracket of its shell's status: begun at construction; ended, as the
// request lets go of the shell's lock, with the service made (`live`) or without.
class StatusRequest {
 public:
  explicit StatusRequest(ShellStatus& status) : status_(status) { status_.BeginRequest(); }
  ~StatusRequest() { status_.EndRequest(live); }
  StatusRequest(const StatusRequest&) = delete;
  StatusRequest& operator=(const StatusRequest&) = delete;

  const ServiceWrap* live = nullptr;

 private:
  ShellStatus& status_;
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

class ServiceShellImpl final : public ServiceShell,
                               public std::enable_shared_from_this<ServiceShellImpl> {
 public:
  ServiceShellImpl() = default;
  ~ServiceShellImpl() override;
  ServiceShellImpl(const ServiceShellImpl&) = delete;
  ServiceShellImpl& operator=(const ServiceShellImpl&) = delete;

  std::shared_ptr<IService> GetService() override;
  std::shared_ptr<IServiceParam> GetServiceParam() override;
  void ReportAliveSessions() override;
  void ReleaseIfIdle() override;
  void ReleaseIfIdleWithoutWaiting() override;
  void DescribeStatus(ServiceStatus* status) override;

  void Assign(const char* libraryName, const char* guid, IServiceCfg* cfg,
              ServiceResourceStore* store, ServiceMgr* owner);

 private:
  // Holds the shell lock for a scope. As it lets go it carries out an idle release that
  // a thread which could not wait for the lock has left to the holder.
  class SCOPED_CAPABILITY Locked {
   public:
    explicit Locked(ServiceShellImpl& shell) ACQUIRE(shell.mutex_) : shell_(shell) {
      shell_.mutex_.lock();
    }
    ~Locked() RELEASE() {
      shell_.mutex_.unlock();
      shell_.ServeReleaseRequest();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    ServiceShellImpl& shell_;
  };

  // GetService when nothing is published: under the lock, the cached service or a new one.
  std::shared_ptr<IService> GetServiceLocked() EXCLUDES(mutex_);
  // Moves the cached guarded service and wrap out if the service has no live session, to
  // be dropped by the caller once the lock is let go.
  void TakeIdle(std::shared_ptr<safeService>* guarded, std::shared_ptr<ServiceWrap>* wrap)
      REQUIRES(mutex_);
  // Carries out a pending ReleaseIfIdleWithoutWaiting unless another thread holds the
  // lock (that thread does so as it lets go). Never called by the lock's holder.
  void ServeReleaseRequest() EXCLUDES(mutex_);

  // 0: described (now or before); -1: library or its entry missing; 1: no usable record
  // for the key; 2: the library is stamped with another major interface version and was
  // given back unused.
  int LoadModule() REQUIRES(mutex_);
  // The library just loaded at `library` was stamped (ServiceModuleInterfaceVersion) with
  // another major interface version than this manager's: logged and noted. Reads data
  // only; no code of the module runs.
  bool RefusedByInterfaceVersion(os::LibraryHandle library) REQUIRES(mutex_);
  // The raw service, its parameter handed over, inside a new wrap.
  std::shared_ptr<ServiceWrap> CreateWrappedService() REQUIRES(mutex_);

  std::shared_ptr<IServiceParam> ReadParam() EXCLUDES(paramMutex_);
  // Whether the parameter slot holds an object; copies nothing, so it never drops one.
  bool HasParam() EXCLUDES(paramMutex_);
  void StoreParam(std::shared_ptr<IServiceParam> param) EXCLUDES(paramMutex_);

  // Set once by Assign, before the shell is shared; read-only afterwards.
  std::string libraryName_;
  std::string guid_;
  IServiceCfg* cfg_ = nullptr;
  ServiceResourceStore* store_ = nullptr;
  ServiceMgr* owner_ = nullptr;

  // The shell lock: guards the module's description and the cached service and wrap.
  // Module code runs under it (the library load, the entry, init, createService,
  // createParam, ApplyServiceParam); it is never held while waiting for another thread
  // (but for the lock-free readers of published_, which wait for nothing), and a module
  // that asks this shell from under it for its own service not made yet, or its
  // parameter object, is refused (OwnedMutex::HeldByThisThread). Taken before the
  // parameter slot's mutex and before the lifetime mutex (a new guarded service takes a
  // manager reference).
  OwnedMutex mutex_;
  std::string nick_ GUARDED_BY(mutex_) = "none";
  GetServiceModuleInfoFn moduleInfo_ GUARDED_BY(mutex_) = nullptr;
  bool described_ GUARDED_BY(mutex_) = false;
  CreateServiceFn createService_ GUARDED_BY(mutex_) = nullptr;
  DestroyServiceFn destroyService_ GUARDED_BY(mutex_) = nullptr;
  CreateParamFn createParam_ GUARDED_BY(mutex_) = nullptr;
  DestroyParamFn destroyParam_ GUARDED_BY(mutex_) = nullptr;
  std::shared_ptr<ServiceWrap> wrap_ GUARDED_BY(mutex_);
  std::shared_ptr<safeService> guarded_ GUARDED_BY(mutex_);
  // guarded_ for readers without the lock: published, under it, whenever guarded_ changes.
  PublishedService published_;
  // An idle release asked for by a thread that could not wait for mutex_, and the
  // counter whose updates order that wish against the lock's release.
  std::atomic<bool> releaseWanted_{false};
  std::atomic<unsigned> handoff_{0};
  // What the requests came to, for the status query; written under mutex_.
  ShellStatus status_;

  // Guards the parameter slot alone, for a read or a swap; the old object is released
  // after it is let go, so no module code runs under it.
  Mutex paramMutex_ ACQUIRED_AFTER(mutex_);
  std::shared_ptr<IServiceParam> param_ GUARDED_BY(paramMutex_);
};

void ServiceShellImpl::Assign(const char* libraryName, const char* guid, IServiceCfg* cfg,
                              ServiceResourceStore* store, ServiceMgr* owner) {
  libraryName_ = libraryName;
  guid_ = guid;
  cfg_ = cfg;
  store_ = store;
  owner_ = owner;
}

ServiceShellImpl::~ServiceShellImpl() {
  StoreParam(nullptr);  // destroyParam runs now if the shell held the last reference
  guarded_.reset();
  wrap_.reset();
  SERVICE_LOG(kLogProgress, "%s nick[%s][%s] released ok.",
              "service::ServiceShellImpl::~ServiceShellImpl", nick_.c_str(), libraryName_.c_str());
  // The library stays loaded: the resource store frees it with the manager.
}

std::shared_ptr<IServiceParam> ServiceShellImpl::ReadParam() {
  MutexLock lock(paramMutex_);  // a copy of the slot alone
  return param_;
}

bool ServiceShellImpl::HasParam() {
  MutexLock lock(paramMutex_);  // a look at the slot alone
  return param_ != nullptr;
}

void ServiceShellImpl::StoreParam(std::shared_ptr<IServiceParam> param) {
  {
    MutexLock lock(paramMutex_);  // the swap alone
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
      loadedHere = std::make_unique<LibraryLoad>(loaded.value());
      if (loadedHere->get() == nullptr) {
        status_.NoteFailure(FailureOfLoad(os::ClassifyLoadFailure(libraryName_, loaded.error())),
                            &loaded.error());
        SERVICE_LOG(kLogFailure, "%s[%d] load %s failed", logpos::kShellLoadFailed.source,
                    logpos::kShellLoadFailed.number, libraryName_.c_str());
        // The platform's own reason: a missing file, a file of another platform and a
        // missing dependency look alike in the line above.
        SERVICE_LOG(kLogFailure, "%s[%d] dll[%s] reason[%s]", logpos::kShellLoadReason.source,
                    logpos::kShellLoadReason.number, libraryName_.c_str(),
                    loaded.error().Describe().c_str());
        return -1;
      }
      SERVICE_LOG(kLogProgress, "load %s end", libraryName_.c_str());
      library = loadedHere->get();
      // Given back unregistered: the next request loads and checks the file again.
      if (RefusedByInterfaceVersion(library)) return 2;
    }
    moduleInfo_ =
        reinterpret_cast<GetServiceModuleInfoFn>(os::FindSymbol(library, "GetServiceModuleInfo"));
    // A library this shell loaded is registered, entry or not, so it is loaded once and
    // freed with the manager.
    if (loadedHere) store_->AddModule(libraryName_, loadedHere->release());
  }

  if (moduleInfo_ == nullptr) {
    status_.NoteFailure(ServiceFailure::kNoEntry);
    SERVICE_LOG(kLogFailure, "%s[%d] %s not service modoule!", logpos::kShellNoEntry.source,
                logpos::kShellNoEntry.number, libraryName_.c_str());
    return -1;
  }

  const ServiceModuleInfo* records = nullptr;
  uint32_t count = 0;
  moduleInfo_(&records, &count);

  // A count without an array describes no record.
  if (records == nullptr) count = 0;
  const ServiceModuleInfo* taken = nullptr;
  bool incompleteForKey = false;  // a record with this key was skipped
  for (uint32_t i = 0; i < count; ++i) {
    const ServiceModuleInfo& record = records[i];
    if (record.guid == nullptr || record.createService == nullptr ||
        record.destroyService == nullptr || record.nick == nullptr) {
      LogPosition(logpos::kShellRecordIncomplete);
      if (record.guid != nullptr && std::strcmp(record.guid, guid_.c_str()) == 0) {
        incompleteForKey = true;
      }
      continue;
    }
    if (std::strcmp(record.guid, guid_.c_str()) == 0) {
      taken = &record;
      break;
    }
  }
  if (taken == nullptr) {
    status_.NoteFailure(count == 0         ? ServiceFailure::kEntryFailed
                        : incompleteForKey ? ServiceFailure::kRecordIncomplete
                                           : ServiceFailure::kNoRecord);
    SERVICE_LOG(kLogProgress, "%s[%d] dll[%s] guid[%s] Required function not provided",
                logpos::kShellNoRecord.source, logpos::kShellNoRecord.number, libraryName_.c_str(),
                guid_.c_str());
    return 1;
  }

  std::string nick = taken->nick;
  if (taken->init != nullptr && !taken->init(cfg_)) {
    status_.NoteInitRefused();
    SERVICE_LOG(kLogProgress, "%s[%d] nick[%s]", logpos::kShellInitFalse.source,
                logpos::kShellInitFalse.number, nick.c_str());
  }
  createService_ = taken->createService;
  destroyService_ = taken->destroyService;
  createParam_ = taken->createParam;
  destroyParam_ = taken->destroyParam;
  if (!nick.empty()) {
    nick_ = std::move(nick);
  } else {
    SERVICE_LOG(kLogProgress, "%s[%d] dll[%s] guid[%s] no nick name!", logpos::kShellNoNick.source,
                logpos::kShellNoNick.number, libraryName_.c_str(), guid_.c_str());
  }
  described_ = true;
  return 0;
}

std::shared_ptr<ServiceWrap> ServiceShellImpl::CreateWrappedService() {
  if (createService_ == nullptr || destroyService_ == nullptr) {
    status_.NoteFailure(ServiceFailure::kRecordIncomplete);
    LogPosition(logpos::kShellNoServiceFunctions);
    return nullptr;
  }
  IService* raw = createService_();
  if (raw == nullptr) {
    status_.NoteFailure(ServiceFailure::kCreateServiceFailed);
    // The GPU service may legitimately be absent on this machine: no line for it.
    if (guid_ != GpuServiceGuid) LogPosition(logpos::kShellServiceNotCreated);
    return nullptr;
  }
  std::shared_ptr<IServiceParam> param = ReadParam();
  if (param && !raw->ApplyServiceParam(param.get())) {
    status_.NoteFailure(ServiceFailure::kParamRefused);
    LogPosition(logpos::kShellParamRefused);
    destroyService_(raw);
    return nullptr;
  }
  std::shared_ptr<ServiceWrap> wrap = ServiceWrap::Create(raw, destroyService_, nick_);
  if (!wrap) {
    status_.NoteFailure(ServiceFailure::kCreateServiceFailed);
    destroyService_(raw);  // the wrap refused it: nobody else will destroy it
  }
  return wrap;
}

std::shared_ptr<IService> ServiceShellImpl::GetService() {
  // The cached service, as most requests find it: no lock, so requests from any number
  // of threads do not wait for each other. Also for a module that asks for its own
  // service, made already, from under this lock (from its createParam, say).
  if (std::shared_ptr<safeService> cached = published_.Get()) return cached;
  // A module that asks for its own service from under this lock before it is made (from
  // its init, its createService, or a session destroyed there) would wait for itself.
  if (mutex_.HeldByThisThread()) {
    mutex_.AssertHeld();  // further up this thread's stack
    status_.NoteRecursiveRefusal();
    LogPosition(logpos::kShellServiceReentered);
    return nullptr;
  }
  return GetServiceLocked();
}

std::shared_ptr<IService> ServiceShellImpl::GetServiceLocked() {
  // The shell lock (see mutex_): the module's load, description and service are made
  // under it.
  Locked lock(*this);
  if (guarded_) return guarded_;
  StatusRequest request(status_);  // ends, under the lock, with what the request came to

  const int described = LoadModule();
  if (described == -1) {
    LogPosition(logpos::kShellServiceNotDescribed);
    return nullptr;
  }
  if (described != 0) return nullptr;

  std::shared_ptr<ServiceWrap> wrap = CreateWrappedService();
  if (!wrap) return nullptr;

  const char* wrapNick = wrap->GetNick();
  std::string nick = wrapNick != nullptr ? wrapNick : "";
  std::shared_ptr<safeService> guarded = safeService::Create(wrap, nick, owner_, weak_from_this());
  if (guarded) {
    wrap_ = std::move(wrap);
    guarded_ = std::move(guarded);
    published_.Publish(guarded_);
    request.live = wrap_.get();
  } else {
    // The wrap goes at once; with no session its destructor destroys the raw service.
    status_.NoteFailure(ServiceFailure::kNoManager);
    LogPosition(logpos::kShellNoGuardedService);
  }
  return guarded_;
}

std::shared_ptr<IServiceParam> ServiceShellImpl::GetServiceParam() {
  if (mutex_.HeldByThisThread()) {  // as in GetService
    mutex_.AssertHeld();
    status_.NoteRecursiveRefusal();
    LogPosition(logpos::kShellParamReentered);
    return nullptr;
  }
  // The shell lock (see mutex_): the module's load, description and parameter object are
  // made under it.
  Locked lock(*this);
  if (std::shared_ptr<IServiceParam> existing = ReadParam()) return existing;
  // A failure to load or describe the module counts as the service's; one of the
  // parameter object alone changes nothing the status query shows.
  StatusRequest request(status_);

  const int described = LoadModule();
  if (described == -1) {
    LogPosition(logpos::kShellParamNotDescribed);
    return nullptr;
  }
  if (described != 0) return nullptr;

  std::shared_ptr<IServiceParam> param;
  if (createParam_ != nullptr && destroyParam_ != nullptr) {
    IServiceParam* raw = createParam_();
    if (raw == nullptr) {
      LogPosition(logpos::kShellParamNotCreated);
    } else {
      // One more load of the very library that made the object, never of whatever file
      // its path names now. Without it the object could outlive its code: it is not
      // handed out.
      os::LoadResult extra = os::AddLibraryReference(store_->FindModule(libraryName_));
      if (extra) {
        auto library = std::make_shared<LibraryLoad>(extra.value());
        param =
            std::shared_ptr<IServiceParam>(raw, ParamDeleter{destroyParam_, std::move(library)});
      } else {
        destroyParam_(raw);
      }
    }
  }
  if (param) {
    StoreParam(param);
  } else {
    SERVICE_LOG(kLogFailure, "prepare_service_param fail! %s[%d]", logpos::kShellNoParam.source,
                logpos::kShellNoParam.number);
  }
  return param;
}

void ServiceShellImpl::ReportAliveSessions() {
  std::shared_ptr<safeService> guarded;
  if (mutex_.HeldByThisThread()) {
    mutex_.AssertHeld();  // this thread holds the lock further up: nobody else writes it
    guarded = guarded_;
  } else {
    Locked lock(*this);  // a copy of the cached service alone; its report runs after
    guarded = guarded_;
  }
  if (guarded) guarded->ReportAliveSessions();
}

void ServiceShellImpl::TakeIdle(std::shared_ptr<safeService>* guarded,
                                std::shared_ptr<ServiceWrap>* wrap) {
  if (guarded_ && guarded_->GetSessionCount() == 0) {
    status_.Released();              // before the wrap it reads may go
    *guarded = std::move(guarded_);  // leaves the cached pointers empty
    *wrap = std::move(wrap_);
    // From now on a request makes a new service, even while a host still holds this one.
    published_.Publish(nullptr);
  }
}

void ServiceShellImpl::ReleaseIfIdle() {
  std::shared_ptr<safeService> guarded;
  std::shared_ptr<ServiceWrap> wrap;
  if (mutex_.HeldByThisThread()) {
    // Called back from under this lock (a module's createService or createParam asked
    // for an idle release): this thread holds it further up, nobody else writes them.
    mutex_.AssertHeld();
    TakeIdle(&guarded, &wrap);
  } else {
    Locked lock(*this);  // the cached pointers' hand-over alone; they are dropped after
    TakeIdle(&guarded, &wrap);
  }
  // Let go outside the lock, guarded service first: dropping the wrap may call into the
  // module, and dropping the guarded service may give back a manager reference.
  guarded.reset();
  wrap.reset();
}

void ServiceShellImpl::ReleaseIfIdleWithoutWaiting() {
  if (mutex_.HeldByThisThread()) {
    ReleaseIfIdle();  // waits for nothing: this thread holds the lock
    return;
  }
  releaseWanted_ = true;
  ServeReleaseRequest();
}

// A requester stores its wish and then tries the lock; a holder lets the lock go and then
// reads the wish. Between the two steps both sides make a read-modify-write of handoff_:
// whichever comes second in its order sees what the other did before it (the wish, or the
// lock let go), so no request is left behind.
void ServiceShellImpl::ServeReleaseRequest() {
  handoff_.fetch_add(1);
  // Tried, never waited for: the hand-over of the cached pointers alone runs under it.
  while (releaseWanted_.load() && mutex_.try_lock()) {
    std::shared_ptr<safeService> guarded;
    std::shared_ptr<ServiceWrap> wrap;
    releaseWanted_ = false;
    TakeIdle(&guarded, &wrap);
    mutex_.unlock();
    guarded.reset();  // as in ReleaseIfIdle
    wrap.reset();
    handoff_.fetch_add(1);
  }
}

void ServiceShellImpl::DescribeStatus(ServiceStatus* status) {
  status_.Describe(status);
  CopyUtf8(libraryName_, status->modulePath, sizeof status->modulePath);
  status->hasParam = HasParam() ? 1 : 0;
}

bool ServiceShellImpl::RefusedByInterfaceVersion(os::LibraryHandle library) {
  // Data, not code: reading it runs nothing of the module. A module without it was
  // built before the stamp and is taken as it always was.
  const void* stamp = os::FindSymbol(library, "ServiceModuleInterfaceVersion");
  if (stamp == nullptr) return false;
  uint32_t version = 0;
  std::memcpy(&version, stamp, sizeof version);
  constexpr uint32_t kOwn = SERVICE_MODULE_INTERFACE_VERSION;
  if (version / 10000 == kOwn / 10000) return false;
  SERVICE_LOG(kLogFailure, "%s[%d] dll[%s] interface version[%u.%u] manager[%u.%u] not loaded",
              logpos::kShellInterfaceVersion.source, logpos::kShellInterfaceVersion.number,
              libraryName_.c_str(), static_cast<unsigned>(version / 10000),
              static_cast<unsigned>(version / 100 % 100), static_cast<unsigned>(kOwn / 10000),
              static_cast<unsigned>(kOwn / 100 % 100));
  status_.NoteFailure(ServiceFailure::kInterfaceVersion, nullptr, version);
  return true;
}

std::shared_ptr<ServiceShell> CreateServiceShell(const char* libraryName, const char* guid,
                                                 IServiceCfg* cfg, ServiceResourceStore* store,
                                                 ServiceMgr* owner) {
  // The shell and its reference count in one allocation; its failure is logged, not thrown.
  std::shared_ptr<ServiceShellImpl> shell;
  try {
    shell = std::make_shared<ServiceShellImpl>();
  } catch (const std::bad_alloc&) {
    LogPosition(logpos::kShellNoMemory);
    return nullptr;
  }
  if (libraryName == nullptr || guid == nullptr || cfg == nullptr || store == nullptr ||
      owner == nullptr) {
    LogPosition(logpos::kShellArgumentMissing);
    LogPosition(logpos::kShellNotCreated);
    return nullptr;
  }
  shell->Assign(libraryName, guid, cfg, store, owner);
  return shell;
}

}  // namespace service
