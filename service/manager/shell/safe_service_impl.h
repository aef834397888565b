// The guarded service handed to callers.
#ifndef SERVICE_MANAGER_SHELL_SAFE_SERVICE_IMPL_H_
#define SERVICE_MANAGER_SHELL_SAFE_SERVICE_IMPL_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "service_api.h"

namespace service {

// Holds one manager reference for its own life and one more per live session, so the
// manager outlives every service and session a caller still holds. Reaches the wrap only
// through a weak link: once the shell has dropped the wrap, calls fail with a log line
// instead of reaching a destroyed object. While sessions made through it are alive it
// also keeps the wrap itself, so a wrap that its shell drops in the meantime goes, with
// the module's service object, when the last of those sessions is destroyed.
class safeService final : public IServiceEx, public std::enable_shared_from_this<safeService> {
 public:
  // Empty (after position lines 39 and 185) when no manager can be referenced.
  static std::shared_ptr<safeService> Create(const std::shared_ptr<IService>& wrap,
                                             const std::string& nick);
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
  // Adds delta to the session count; the wrap is held while the count is above zero.
  // The reference that is let go is handed back, to be dropped outside the lock.
  std::shared_ptr<IService> CountSessions(int32_t delta, const std::shared_ptr<IService>& wrap);

  std::weak_ptr<IService> wrap_;
  std::string nick_ = "none";
  IServiceMgrEx* mgr_ = nullptr;
  std::atomic<int32_t> sessionCount_{0};
  // Guards the count's changes together with heldWrap_ (never held across a module call).
  std::mutex countMutex_;
  std::shared_ptr<IService> heldWrap_;
};

}  // namespace service

#endif  // SERVICE_MANAGER_SHELL_SAFE_SERVICE_IMPL_H_
