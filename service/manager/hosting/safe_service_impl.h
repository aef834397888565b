// The guarded service handed to callers.
#ifndef SERVICE_MANAGER_HOSTING_SAFE_SERVICE_IMPL_H_
#define SERVICE_MANAGER_HOSTING_SAFE_SERVICE_IMPL_H_

#include <memory>
#include <string>

#include "service/manager/hosting/session_ledger.h"
#include "service_api.h"

namespace service {

class ServiceMgr;
class ServiceShell;

// Holds one reference on the manager that owns its shell for its own life and one more
// per live session, so that manager outlives every service and session a caller still
// holds. Reaches the wrap only through a weak link: once the shell has dropped the wrap,
// calls fail with a log line instead of reaching a destroyed object. While sessions made
// through it are alive it also keeps the wrap itself, so a wrap that its shell drops in
// the meantime goes, with the module's service object, when the last of those sessions
// is destroyed.
class safeService final : public IServiceEx, public std::enable_shared_from_this<safeService> {
 public:
  // Empty (after position lines 39 and 185) when mgr is null or its count has already
  // reached zero. `shell` is the shell that caches the service (may be empty).
  static std::shared_ptr<safeService> Create(const std::shared_ptr<IService>& wrap,
                                             const std::string& nick, ServiceMgr* mgr,
                                             std::weak_ptr<ServiceShell> shell);
  ~safeService() override;

  const char* GetNick() override;
  bool ApplyServiceParam(IServiceParam* param) override;
  ISession* CreateSession(void* arg) override;
  int32_t DestroySession(ISession* session) override;
  std::shared_ptr<ISession> CreateSessionShared(void* arg) override;
  int32_t QueryValue(intptr_t key, int32_t* value) override;
  int32_t QueryValueEx(intptr_t key, intptr_t subKey, int32_t* value) override;
  int32_t DestroySessionShared(std::shared_ptr<ISession> session) override;
  bool SetParameter(void* first, void* second) override;
  void ReportAliveSessions() override;
  int32_t GetSessionCount() override;

  struct Token {};  // lets make_shared reach the constructor, nothing else
  safeService(Token, const std::shared_ptr<IService>& wrap, std::string nick);

 private:
  // DestroySession of a null session: the wrap's answer, nothing counted.
  int32_t DestroyNullSession();
  // DestroySession's lines: the wrap is gone; the call comes after the last UnInit.
  void LogExpiredDestroy() const;
  void LogIfAfterUninit() const;

  std::weak_ptr<IService> wrap_;
  std::string nick_ = "none";
  ServiceMgr* mgr_ = nullptr;
  std::weak_ptr<ServiceShell> shell_;
  SessionLedger sessions_;
};

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_SAFE_SERVICE_IMPL_H_
