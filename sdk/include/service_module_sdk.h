// Helpers for module libraries: the parts that every module writes the same way. A module
// may use any of them, or none and implement the interfaces of service_api.h by hand.
//
//   sdk::Make<T>(args...)         an object made with no exception let out: null on failure
//   sdk::ShareSession(svc, s)     a shared session that is destroyed through `svc`, once
//   sdk::SessionService<Session>  IService with counted sessions and neutral answers for the
//                                 operations the manager never calls
//   sdk::ServiceRecord<Service>   a record whose service is made and destroyed for you
//   SERVICE_MODULE_RECORDS(array) the module's entry, handing out a static record array
//
// The smallest module with these:
//
//   namespace service { class ISession {}; }   // the module's own session class
//
//   class Subtitles final : public service::sdk::SessionService<service::ISession> {
//    public:
//     const char* GetNick() override { return "subtitles"; }
//     bool ApplyServiceParam(service::IServiceParam*) override { return true; }
//    private:
//     service::ISession* NewSession(void*) override {
//       return service::sdk::Make<service::ISession>();
//     }
//   };
//
//   const service::ServiceModuleInfo kRecords[] = {
//       service::sdk::ServiceRecord<Subtitles>("subtitles", service::SubtitlesServiceGuid),
//   };
//   SERVICE_MODULE_RECORDS(kRecords)
#ifndef SERVICE_MODULE_SDK_H_
#define SERVICE_MODULE_SDK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "service_api.h"

namespace service {
namespace sdk {

// A new T, or null when the allocation or T's constructor throws: no exception may leave
// a module library.
template <typename T, typename... Args>
T* Make(Args&&... args) noexcept {
  try {
    return new T(std::forward<Args>(args)...);
  } catch (...) {
    return nullptr;
  }
}

// Gives a shared session back to the service that made it.
class SessionDeleter {
 public:
  explicit SessionDeleter(IService* service) noexcept : service_(service) {}
  void operator()(ISession* session) const noexcept { service_->DestroySession(session); }

 private:
  IService* service_;
};

// `session` (made by `service`) as a shared session whose last reference destroys it
// through service.DestroySession. Empty for a null session, and when the shared state
// cannot be allocated: the shared_ptr constructor has then destroyed the session through
// the deleter already, so it must not be destroyed again here. The service must outlive
// the shared session. `allocator` allocates the shared state (the standard one by
// default).
template <typename Allocator = std::allocator<ISession>>
std::shared_ptr<ISession> ShareSession(IService& service, ISession* session,
                                       const Allocator& allocator = Allocator()) noexcept {
  if (session == nullptr) return nullptr;
  try {
    return std::shared_ptr<ISession>(session, SessionDeleter(&service), allocator);
  } catch (...) {
    return nullptr;
  }
}

// A service whose sessions are objects of the module's class `Session` (ISession itself,
// as the module defines it, or a class derived from it). The module implements GetNick,
// ApplyServiceParam and NewSession; sessions are counted (LiveSessions), shared sessions
// come from ShareSession, and the operations the manager never calls answer neutrally
// (QueryValue and QueryValueEx -1, DestroySessionShared 0, SetParameter false). Every
// operation may be overridden. Sessions may be made and destroyed on any thread.
template <typename Session>
class SessionService : public IService {
 public:
  ISession* CreateSession(void* arg) override {
    Session* session = NewSession(arg);
    if (session == nullptr) return nullptr;
    live_.fetch_add(1, std::memory_order_relaxed);
    return session;
  }

  // -1 for a null session. Only sessions this service made may be given back, once.
  int32_t DestroySession(ISession* session) override {
    if (session == nullptr) return -1;
    delete static_cast<Session*>(session);
    live_.fetch_sub(1, std::memory_order_relaxed);
    return 0;
  }

  std::shared_ptr<ISession> CreateSessionShared(void* arg) override {
    return ShareSession(*this, CreateSession(arg));
  }

  // The argument goes on return, which destroys the session if it held the last reference.
  int32_t DestroySessionShared(std::shared_ptr<ISession>) override { return 0; }
  int32_t QueryValue(intptr_t, int32_t*) override { return -1; }
  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return -1; }
  bool SetParameter(void*, void*) override { return false; }

  // Sessions made and not yet destroyed.
  int32_t LiveSessions() const noexcept { return live_.load(std::memory_order_relaxed); }

 protected:
  // A new session for CreateSession (whose argument it receives), or null. Make<Session>
  // keeps exceptions in.
  virtual Session* NewSession(void* arg) = 0;

 private:
  std::atomic<int32_t> live_{0};
};

// The createService and destroyService entries for a service class made without
// arguments and destroyed by delete (IService's destructor is virtual).
template <typename Service>
IService* NewService() noexcept {
  return Make<Service>();
}

inline int DeleteService(IService* service) noexcept {
  delete service;
  return 0;
}

// The destroyParam entry for parameter objects of the module's class `Param`
// (IServiceParam itself, as the module defines it, or a class derived from it).
template <typename Param>
int DeleteParam(IServiceParam* param) noexcept {
  delete static_cast<Param*>(param);
  return 0;
}

// The record of one key whose service is a `Service`. init, createParam and destroyParam
// are the module's own and may be null (the parameter object is used only when both are
// given).
template <typename Service>
constexpr ServiceModuleInfo ServiceRecord(const char* nick, const char* guid,
                                          bool (*init)(IServiceCfg*) = nullptr,
                                          IServiceParam* (*createParam)() = nullptr,
                                          int (*destroyParam)(IServiceParam*) = nullptr) {
  return ServiceModuleInfo{nullptr,        nick,        guid,
                           nullptr,        init,        &NewService<Service>,
                           &DeleteService, createParam, destroyParam};
}

// What the module's entry does with a static array of records: -1 for null arguments.
template <std::size_t N>
int HandOutRecords(const ServiceModuleInfo (&array)[N], const ServiceModuleInfo** records,
                   uint32_t* count) noexcept {
  static_assert(N <= UINT32_MAX, "the record count is 32 bits");
  if (records == nullptr || count == nullptr) return -1;
  *records = array;
  *count = static_cast<uint32_t>(N);
  return 0;
}

}  // namespace sdk
}  // namespace service

// The module's entry, handing out `array`, a static array of records that lives as long as
// the library (the manager reads it right after the call). Use at namespace scope, once.
#define SERVICE_MODULE_RECORDS(array)                                                 \
  SERVICE_MODULE_ENTRY(const service::ServiceModuleInfo** records, uint32_t* count) { \
    return service::sdk::HandOutRecords(array, records, count);                       \
  }

#endif  // SERVICE_MODULE_SDK_H_
