// The wrapper the shell puts around a module's raw service object.
#ifndef SERVICE_MANAGER_HOSTING_SERVICE_WRAP_H_
#define SERVICE_MANAGER_HOSTING_SERVICE_WRAP_H_

#include <atomic>
#include <memory>
#include <string>

#include "service_api.h"

namespace service {

using DestroyServiceFn = int (*)(IService* service);

// Owns one raw service object and destroys it through the module's own entry, but only
// when no session made through the wrap is alive. Forwards some operations, refuses
// others, counts sessions and reports each one to the host's resource monitor.
class ServiceWrap final : public IService, public std::enable_shared_from_this<ServiceWrap> {
 public:
  // Null (after two position lines) when rawService is null or nick is empty.
  static std::shared_ptr<ServiceWrap> Create(IService* rawService, DestroyServiceFn destroyService,
                                             const std::string& nick);
  ~ServiceWrap() override;

  const char* GetNick() override;
  bool ApplyServiceParam(IServiceParam* param) override;
  ISession* CreateSession(void* arg) override;
  int32_t DestroySession(ISession* session) override;
  std::shared_ptr<ISession> CreateSessionShared(void* arg) override;
  int32_t QueryValue(intptr_t key, int32_t* value) override;
  int32_t QueryValueEx(intptr_t key, intptr_t subKey, int32_t* value) override;
  int32_t DestroySessionShared(std::shared_ptr<ISession> session) override;
  bool SetParameter(void* first, void* second) override;

  int32_t SessionCount() const { return sessionCount_.load(); }

  struct Token {};  // lets make_shared reach the constructor, nothing else
  explicit ServiceWrap(Token) {}

 private:
  // Set once by Create before the wrap is handed out, read-only afterwards.
  IService* rawService_ = nullptr;
  std::atomic<int32_t> sessionCount_{0};
  std::string nick_ = "no nick yet";
  DestroyServiceFn destroyService_ = nullptr;
};

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_SERVICE_WRAP_H_
