// The one header that hosts and module libraries include.
//
// Hosts load the manager library, call ZOLServiceMrgInit, take the manager from
// ZOLServiceMrgAcqire, call Init with the module directory and ask for services by key
// text with GetService. Module libraries implement IService and export
// GetServiceModuleInfo (see SERVICE_MODULE_ENTRY below).
//
// Every interface is called by slot position, so the declaration order of the virtual
// functions below is part of the binary interface and must never change.
#ifndef SERVICE_API_H_
#define SERVICE_API_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "service_guids.h"
#include "service_version.h"

#if defined(_WIN32)
#define SERVICE_DLL_EXPORT __declspec(dllexport)
#define SERVICE_DLL_IMPORT __declspec(dllimport)
#else
#define SERVICE_DLL_EXPORT __attribute__((visibility("default")))
#define SERVICE_DLL_IMPORT
#endif

// SERVICE_MGR_BUILDING is defined while the manager library itself is compiled.
#if defined(SERVICE_MGR_BUILDING)
#define SERVICE_MGR_API SERVICE_DLL_EXPORT
#elif defined(SERVICE_MGR_STATIC)
#define SERVICE_MGR_API
#else
#define SERVICE_MGR_API SERVICE_DLL_IMPORT
#endif

namespace service {

class ISession;       // opaque: defined by module libraries
class IServiceParam;  // opaque: defined by module libraries

class IServiceCfg {
 protected:
  virtual ~IServiceCfg() = default;  // the store belongs to the manager

 public:
#if defined(_MSC_VER)
  // MSVC lays overloads out together, in reverse declaration order.
  virtual bool Insert(const char* key, const char* value) = 0;
  virtual bool Insert(const wchar_t* key, const wchar_t* value) = 0;
  virtual const char* Get(const char* key) = 0;
  virtual const wchar_t* Get(const wchar_t* key) = 0;
#else
  virtual bool Insert(const wchar_t* key, const wchar_t* value) = 0;
  virtual bool Insert(const char* key, const char* value) = 0;
  virtual const wchar_t* Get(const wchar_t* key) = 0;
  virtual const char* Get(const char* key) = 0;
#endif
};

class IService {
 public:
  virtual ~IService() = default;
  virtual const char* GetNick() = 0;
  virtual bool ApplyServiceParam(IServiceParam* param) = 0;
  virtual ISession* CreateSession(void* arg) = 0;
  virtual int32_t DestroySession(ISession* session) = 0;
  virtual std::shared_ptr<ISession> CreateSessionShared(void* arg) = 0;
  virtual int32_t QueryValue(intptr_t key, int32_t* value) = 0;
  virtual int32_t QueryValueEx(intptr_t key, intptr_t subKey, int32_t* value) = 0;
  virtual int32_t DestroySessionShared(std::shared_ptr<ISession> session) = 0;
  virtual bool SetParameter(void* first, void* second) = 0;
};

class IServiceEx : public IService {
 public:
  virtual void ReportAliveSessions() = 0;
  virtual int32_t GetSessionCount() = 0;
};

class IServiceMgr {
 protected:
  virtual ~IServiceMgr() = default;  // the manager deletes itself in Release

 public:
  virtual int Reserved1() = 0;
  virtual int Init(const char* moduleDirectory) = 0;
  virtual int Reserved3() = 0;
  virtual int Reserved4() = 0;
  virtual int Reserved5() = 0;
  virtual int Reserved6() = 0;
  virtual int Reserved7() = 0;
  virtual std::shared_ptr<IService> GetService(const char* guid) = 0;
  virtual std::shared_ptr<IServiceParam> GetServiceParam(const char* guid) = 0;
  virtual IServiceCfg* GetServiceCfg() = 0;
  virtual bool Reserved11() = 0;
};

// The manager's lifetime operations. A host that needs them converts the pointer from
// ZOLServiceMrgAcqire with static_cast<service::IServiceMgrEx*>.
class IServiceMgrEx : public IServiceMgr {
 public:
  virtual int64_t AddRef() = 0;
  virtual int64_t Release() = 0;
  virtual int ReportAliveSessions() = 0;
  virtual int ReleaseIdleServices() = 0;
};

// The record a module library hands out for each service it provides (72 bytes).
struct ServiceModuleInfo {
  const void* reserved0;                      // not read
  const char* nick;                           // required, may be empty
  const char* guid;                           // required, matched exactly
  const void* reserved1;                      // not read
  bool (*init)(IServiceCfg* cfg);             // optional, called once
  IService* (*createService)();               // required
  int (*destroyService)(IService* service);   // required, result ignored
  IServiceParam* (*createParam)();            // optional, used only with destroyParam
  int (*destroyParam)(IServiceParam* param);  // optional, result ignored
};

static_assert(sizeof(ServiceModuleInfo) == 72, "ServiceModuleInfo is 72 bytes");
static_assert(offsetof(ServiceModuleInfo, nick) == 8, "nick at offset 8");
static_assert(offsetof(ServiceModuleInfo, guid) == 16, "guid at offset 16");
static_assert(offsetof(ServiceModuleInfo, init) == 32, "init at offset 32");
static_assert(offsetof(ServiceModuleInfo, createService) == 40, "createService at offset 40");
static_assert(offsetof(ServiceModuleInfo, destroyService) == 48, "destroyService at offset 48");
static_assert(offsetof(ServiceModuleInfo, createParam) == 56, "createParam at offset 56");
static_assert(offsetof(ServiceModuleInfo, destroyParam) == 64, "destroyParam at offset 64");

// Signature of the one export every module library provides.
using GetServiceModuleInfoFn = int (*)(const ServiceModuleInfo** records, uint32_t* count);

}  // namespace service

// The module interface version: what the record, the entry and the interfaces above look
// like to a module. The major number changes when a module built against the old form
// would break; the minor number when something is only added. In the form of
// SERVICE_MGR_VERSION: major * 10000 + minor * 100.
#define SERVICE_MODULE_INTERFACE_VERSION_MAJOR 1
#define SERVICE_MODULE_INTERFACE_VERSION_MINOR 0
#define SERVICE_MODULE_INTERFACE_VERSION \
  (SERVICE_MODULE_INTERFACE_VERSION_MAJOR * 10000 + SERVICE_MODULE_INTERFACE_VERSION_MINOR * 100)

// A module library defines its entry with this macro, which gives it C linkage and makes
// it visible on every platform:
//
//   SERVICE_MODULE_ENTRY(const service::ServiceModuleInfo** records, uint32_t* count) {
//     *records = kRecords;
//     *count = 2;
//     return 0;
//   }
//
// Beside the entry it exports the data ServiceModuleInterfaceVersion, the interface version
// the module was built against. The manager reads it before it calls the entry (no code of
// the module runs for that) and refuses a module stamped with another major version; a
// module without it is loaded as one built against version 1.0.
#define SERVICE_MODULE_ENTRY                                                   \
  extern "C" SERVICE_DLL_EXPORT const uint32_t ServiceModuleInterfaceVersion;  \
  extern "C" SERVICE_DLL_EXPORT const uint32_t ServiceModuleInterfaceVersion = \
      SERVICE_MODULE_INTERFACE_VERSION;                                        \
  extern "C" SERVICE_DLL_EXPORT int GetServiceModuleInfo

// Exports of the manager library.
namespace service {
extern "C" {
SERVICE_MGR_API int ZOLServiceMrgInit();
SERVICE_MGR_API int ZOLServiceMrgUnInit();
SERVICE_MGR_API IServiceMgr* ZOLServiceMrgAcqire();
SERVICE_MGR_API bool ZolServiceHelpTestEncoder(const char* directory);
}
}  // namespace service

// The status query and the loaded library's version.
#include "service_status.h"

#endif  // SERVICE_API_H_
