// Test-only C interface of the fake module libraries (build/bin/modules/<base>.so|.dll).
//
// One configurable source is built once per module base name of the module table. By
// default a fake module hands out one complete record per key of the table rows that
// name its base name (nick = base name), with init, service, parameter and session
// entries that all succeed. A test loads the same library path with the OS loader first
// (the manager's later load of that path gets the same instance), then shapes the
// module's records and behaviour with FakeModuleConfigure and reads back what the
// manager called through the counters. fake_module_client.h wraps the loading.
#ifndef TESTS_FAKE_MODULE_FAKE_MODULE_API_H_
#define TESTS_FAKE_MODULE_FAKE_MODULE_API_H_

#include <cstdint>

#include "service_api.h"

#if defined(FAKE_MODULE_BUILDING)
#define FAKE_MODULE_API SERVICE_DLL_EXPORT
#else
#define FAKE_MODULE_API
#endif

extern "C" {

// The entries a configured record carries; a missing one is a null field.
enum FakeEntry : unsigned {
  kFakeInit = 1u << 0,
  kFakeCreateService = 1u << 1,
  kFakeDestroyService = 1u << 2,
  kFakeCreateParam = 1u << 3,
  kFakeDestroyParam = 1u << 4,
  kFakeServiceEntries = kFakeInit | kFakeCreateService | kFakeDestroyService,
  kFakeAllEntries = kFakeServiceEntries | kFakeCreateParam | kFakeDestroyParam,
};

// One record as the module should hand it out. The texts are copied; a null text gives
// a null field.
struct FakeRecordSpec {
  const char* guid;
  const char* nick;
  unsigned entries;  // FakeEntry bits
};

struct FakeModuleConfig {
  // The records handed out; null: the default records (every key of the module).
  const FakeRecordSpec* records = nullptr;
  uint32_t recordCount = 0;
  // Hand out recordCount together with a null array (records is then ignored).
  int nullArray = 0;
  int initResult = 1;                // what init returns
  int createServiceNull = 0;         // createService gives null
  int createParamNull = 0;           // createParam gives null
  int applyParamResult = 1;          // what the service's ApplyServiceParam returns
  int createSessionNull = 0;         // the service's CreateSession gives null
  int32_t destroySessionResult = 0;  // DestroySession's result for a session it made
  int32_t queryValueResult = 5;      // what QueryValue returns ...
  int32_t queryValueOut = 7;         // ... after storing this (if the pointer is not null)
};

enum FakeCounter : int {
  kFakeCountGetInfo = 0,     // GetServiceModuleInfo
  kFakeCountInit,            // init
  kFakeCountCreateService,   // createService (also the null results)
  kFakeCountDestroyService,  // destroyService
  kFakeCountCreateParam,     // createParam (also the null results)
  kFakeCountDestroyParam,    // destroyParam
  kFakeCountCreateSession,   // the raw service's CreateSession (also the null results)
  kFakeCountDestroySession,  // the raw service's DestroySession
  kFakeCountApplyParam,      // the raw service's ApplyServiceParam
  kFakeCountQueryValue,      // the raw service's QueryValue
  kFakeCountAliveServices,   // services made and not yet destroyed
  kFakeCountAliveSessions,   // sessions made and not yet destroyed
  kFakeCountAliveParams,     // parameter objects made and not yet destroyed
  kFakeCounterCount
};

// Called by the module for "destroyService", "destroyParam" and, when the library is
// unloaded, "unload". Must stay callable for as long as the library may be loaded.
typedef void (*FakeEventHook)(const char* baseName, const char* event, void* context);
// Called by the module as the manager (or a host) calls into it, before the module does
// its own work and with none of its locks held, so the hook may call back into the
// manager or wait for other threads: "init", "createService", "destroyService",
// "createParam", and the raw service's "destroySession".
typedef void (*FakeCallHook)(const char* baseName, const char* call, void* context);

// With the environment variable FAKE_MODULE_ANNOUNCE set, a module also logs its own
// loading and unloading through tessel, with the tag "fakemod" and the texts
// "load <base>" and "unload <base>": a host that never loads a module itself can see
// when the manager really maps it in and out.

// Back to the default records and behaviour; counters zero; no hooks.
FAKE_MODULE_API void FakeModuleReset();
// Records and behaviour from now on (null: the defaults). Counters are kept.
FAKE_MODULE_API void FakeModuleConfigure(const FakeModuleConfig* config);
FAKE_MODULE_API int FakeModuleCounter(int counter);
FAKE_MODULE_API void FakeModuleSetEventHook(FakeEventHook hook, void* context);
FAKE_MODULE_API void FakeModuleSetCallHook(FakeCallHook hook, void* context);
// The module's base name, e.g. "svcplayback".
FAKE_MODULE_API const char* FakeModuleBaseName();
// The argument of the last raw CreateSession call (null until one came).
FAKE_MODULE_API void* FakeModuleLastCreateSessionArg();
// The parameter object of the last raw ApplyServiceParam call.
FAKE_MODULE_API void* FakeModuleLastAppliedParam();
// The configuration interface of the last init call.
FAKE_MODULE_API void* FakeModuleLastInitCfg();
// The last parameter object createParam made.
FAKE_MODULE_API void* FakeModuleLastParam();

typedef void (*FakeModuleResetFn)();
typedef void (*FakeModuleConfigureFn)(const FakeModuleConfig* config);
typedef int (*FakeModuleCounterFn)(int counter);
typedef void (*FakeModuleSetEventHookFn)(FakeEventHook hook, void* context);
typedef void (*FakeModuleSetCallHookFn)(FakeCallHook hook, void* context);
typedef const char* (*FakeModuleBaseNameFn)();
typedef void* (*FakeModulePointerFn)();

}  // extern "C"

// Result of DestroySession / destroyService / destroyParam for an object the module did
// not make (or has destroyed already); nothing is freed then.
constexpr int32_t kFakeUnknownObject = -2;

#endif  // TESTS_FAKE_MODULE_FAKE_MODULE_API_H_
