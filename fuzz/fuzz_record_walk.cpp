// Fuzzes a real module shell (CreateServiceShell) over a real loaded module library whose
// records the fuzzer shapes: null fields, odd and zero counts, a count with a null array,
// duplicate keys, keys in the other letter case or cut short, empty and odd nick names,
// entries that fail. A stream of host requests (services, parameter objects, plain and
// shared sessions, idle releases) runs against it, each answer checked against a model
// of the record walk and of the shell's cache. At the end every object the module made
// must have been destroyed once, and the manager's reference count must be back.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "service/manager/core/mgr.h"
#include "service/manager/hosting/service_shell.h"
#include "service/manager/stores/resource_store.h"
#include "service/manager/stores/service_cfg.h"
#include "service/platform/os/os.h"
#include "service_api.h"

// The module's own objects; the manager only passes their pointers around.
namespace service {
class ISession {
 public:
  // A fixed marker that DestroySession checks, so a pointer the module did not make here fails the
  // check before it is deleted.
  int tag = 0x53455353;
};
class IServiceParam {
 public:
  // A fixed marker that ApplyServiceParam checks, so only parameter objects made by CreateParamOk
  // pass.
  int tag = 0x5041524d;
};
}  // namespace service

namespace {

using service::IService;
using service::IServiceCfg;
using service::IServiceParam;
using service::ISession;
using service::ServiceModuleInfo;

// ---- The module's entries and objects ------------------------------------------------------

struct Counters {
  // How often an init entry ran in this input; reset per input and expected to be one at most,
  // checked against the model after the steps.
  std::atomic<int> init{0};
  // How often createService ran, null answers included; reset per input and compared with the
  // model's createAttempts.
  std::atomic<int> createService{0};
  // Live counts are never reset: every input must bring them back to zero, so a leak shows up in
  // the input that caused it.
  std::atomic<int> servicesAlive{0};
  std::atomic<int> sessionsAlive{0};
  std::atomic<int> paramsAlive{0};
  std::atomic<int> applied{0};
};
Counters g_counts;
// What ApplyServiceParam answers; while a parameter object sits in the shell's slot, a false
// answer makes the model expect GetService to give no service.
std::atomic<bool> g_applyParamResult{true};
// While set, the model expects both plain and shared session requests to give none.
std::atomic<bool> g_sessionNull{false};
// The configuration the shell was given in this input; init entries check that they receive
// exactly this pointer.
IServiceCfg* g_expectedCfg = nullptr;

// The module's raw service. Its nick and query answers differ from what the model expects of the
// object the host is handed, so an answer passed through unchanged would fail the checks in the
// steps.
class FuzzService final : public IService {
 public:
  const char* GetNick() override { return "raw"; }
  bool ApplyServiceParam(IServiceParam* param) override {
    FUZZ_CHECK(param != nullptr && param->tag == 0x5041524d, "a foreign parameter object");
    g_counts.applied.fetch_add(1);
    return g_applyParamResult.load();
  }
  // The host passes null, so any other argument means the shell made up its own. A null answer
  // leaves sessionsAlive unchanged, so it counts only objects that must later be destroyed.
  ISession* CreateSession(void* arg) override {
    FUZZ_CHECK(arg == nullptr, "the module was handed a session argument");
    if (g_sessionNull.load()) return nullptr;
    g_counts.sessionsAlive.fetch_add(1);
    return new ISession();
  }
  int32_t DestroySession(ISession* session) override {
    FUZZ_CHECK(session != nullptr && session->tag == 0x53455353, "a foreign session");
    delete session;
    g_counts.sessionsAlive.fetch_sub(1);
    return 0;
  }
  std::shared_ptr<ISession> CreateSessionShared(void*) override { return nullptr; }
  int32_t QueryValue(intptr_t, int32_t* value) override {
    if (value != nullptr) *value = 3;
    return 4;
  }
  int32_t QueryValueEx(intptr_t, intptr_t, int32_t*) override { return 0; }
  int32_t DestroySessionShared(std::shared_ptr<ISession>) override { return 0; }
  bool SetParameter(void*, void*) override { return true; }
};

// Counts each init call; the model expects one call per input when the taken record has an init
// entry, however many requests reach the module.
bool InitTrue(IServiceCfg* cfg) {
  FUZZ_CHECK(cfg == g_expectedCfg, "init got another configuration");
  g_counts.init.fetch_add(1);
  return true;
}
// Counted like InitTrue; the model expects the same GetService answers whichever init the record
// carries, so a false answer must not stop services being created.
bool InitFalse(IServiceCfg* cfg) {
  InitTrue(cfg);
  return false;
}
IService* CreateServiceOk() {
  g_counts.createService.fetch_add(1);
  g_counts.servicesAlive.fetch_add(1);
  return new FuzzService();
}
// Counts the attempt but makes no live service; as nothing gets cached, each later GetService
// tries again and raises createAttempts.
IService* CreateServiceNull() {
  g_counts.createService.fetch_add(1);
  return nullptr;
}
int DestroyService(IService* service) {
  FUZZ_CHECK(service != nullptr, "destroyService(null)");
  delete static_cast<FuzzService*>(service);
  // fetch_sub returns the old count, so destroying when none was alive reads zero and fails the
  // check.
  FUZZ_CHECK(g_counts.servicesAlive.fetch_sub(1) > 0, "a service destroyed twice");
  return 0;
}
IServiceParam* CreateParamOk() {
  g_counts.paramsAlive.fetch_add(1);
  return new IServiceParam();
}
IServiceParam* CreateParamNull() { return nullptr; }
int DestroyParam(IServiceParam* param) {
  FUZZ_CHECK(param != nullptr, "destroyParam(null)");
  delete param;
  FUZZ_CHECK(g_counts.paramsAlive.fetch_sub(1) > 0, "a parameter destroyed twice");
  return 0;
}

// ---- The module library ------------------------------------------------------------------

using SetRecordsFn = void (*)(const ServiceModuleInfo*, uint32_t);
using CallsFn = int (*)();
using ResetFn = void (*)();
// Looked up in the library loaded from FUZZ_MODULE_PATH; the shell gets the same path, so records
// set through this are the ones its GetServiceModuleInfo hands out.
SetRecordsFn g_setRecords = nullptr;
CallsFn g_infoCalls = nullptr;
ResetFn g_resetCalls = nullptr;

// ---- Records -----------------------------------------------------------------------------

const char* const kShellKeys[] = {service::PlaybackServiceGuid, service::GpuServiceGuid,
                                  service::DecoderServiceGuid4, service::VideoAnalysisSceneCutGuid};

// Swaps the case of letters only, e.g. "aB-1" becomes "Ab-1"; the cast to unsigned char keeps
// bytes above 127 valid input to the ctype calls.
std::string FlipCase(std::string text) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isupper(u) != 0) {
      c = static_cast<char>(std::tolower(u));
    } else if (std::islower(u) != 0) {
      c = static_cast<char>(std::toupper(u));
    }
  }
  return text;
}

// Texts of the records, kept while the shell may read them.
struct RecordTexts {
  // Each string sits behind its own pointer, so c_str pointers already handed out stay valid when
  // the vector grows and moves its elements.
  std::vector<std::unique_ptr<std::string>> texts;
  const char* Keep(std::string text) {
    texts.push_back(std::make_unique<std::string>(std::move(text)));
    return texts.back()->c_str();
  }
};

ServiceModuleInfo MakeRecord(FuzzedDataProvider& in, const std::string& key, RecordTexts& texts) {
  ServiceModuleInfo record{};
  // Only case 1 gives the key exactly; the walk model compares with ==, so flipped case, an extra
  // "x", a cut key, the empty text and the null pointer never match.
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: record.guid = nullptr; break;
    case 1: record.guid = texts.Keep(key); break;
    case 2: record.guid = texts.Keep(FlipCase(key)); break;
    case 3: record.guid = texts.Keep(key + "x"); break;
    case 4: record.guid = texts.Keep(key.substr(0, key.size() - 1)); break;
    case 5: record.guid = texts.Keep(service::PlaybackServiceGuid2); break;
    case 6: record.guid = texts.Keep(""); break;
    default: record.guid = texts.Keep(in.ConsumeRandomLengthString(48)); break;
  }
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: record.nick = nullptr; break;
    case 1: record.nick = texts.Keep(""); break;
    case 2: record.nick = texts.Keep("nick%s%d"); break;  // formats must stay arguments
    default: record.nick = texts.Keep(in.ConsumeRandomLengthString(300)); break;
  }
  const int init = in.ConsumeIntegralInRange<int>(0, 2);
  record.init = init == 0 ? nullptr : (init == 1 ? &InitTrue : &InitFalse);
  const int create = in.ConsumeIntegralInRange<int>(0, 2);
  // With createService null the walk model skips the record entirely.
  record.createService =
      create == 0 ? nullptr : (create == 1 ? &CreateServiceOk : &CreateServiceNull);
  // A null destroyService also makes the walk model skip the record.
  record.destroyService = in.ConsumeBool() ? &DestroyService : nullptr;
  const int param = in.ConsumeIntegralInRange<int>(0, 2);
  record.createParam = param == 0 ? nullptr : (param == 1 ? &CreateParamOk : &CreateParamNull);
  // GetServiceParam is expected to work only when the taken record has both param entries and
  // createParam is CreateParamOk.
  record.destroyParam = in.ConsumeBool() ? &DestroyParam : nullptr;
  return record;
}

// ---- The host's side -----------------------------------------------------------------------

int64_t ManagerRefs() {
  // AddRef then Release leaves the count where it was; the reading is whatever AddRef answers, and
  // since start and end are read the same way only their equality matters.
  auto* mgr = static_cast<service::IServiceMgrEx*>(service::ZOLServiceMrgAcqire());
  const int64_t before = mgr->AddRef();
  mgr->Release();
  return before;
}

struct HeldService {
  std::shared_ptr<IService> service;  // null once the host let go of it
  IService* raw = nullptr;
  bool dropped = false;  // the shell let go of it: calls fail
  // Case 8 will not let the host drop a service while this is non-zero, since destroying a plain
  // session calls through the holder's pointer.
  int plainSessions = 0;
  int sharedSessions = 0;  // shared sessions still held
};

struct PlainSession {
  // An index into held, which is never erased before the end of the input, so the index stays
  // valid.
  std::size_t holder;
  ISession* session;
};

struct SharedSession {
  std::size_t holder;
  // Erasing this entry is how the host lets go of the shared session.
  std::shared_ptr<ISession> session;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::QuietLog();
  // The fuzzer's own load keeps the module library mapped for the whole run.
  const service::os::LoadResult loaded = service::os::LoadLibraryUtf8(FUZZ_MODULE_PATH);
  service::os::LibraryHandle library = loaded.value();
  FUZZ_CHECK(library != nullptr, "%s: %s", FUZZ_MODULE_PATH, loaded.error().Describe().c_str());
  g_setRecords =
      reinterpret_cast<SetRecordsFn>(service::os::FindSymbol(library, "FuzzModuleSetRecords"));
  g_infoCalls = reinterpret_cast<CallsFn>(service::os::FindSymbol(library, "FuzzModuleInfoCalls"));
  g_resetCalls =
      reinterpret_cast<ResetFn>(service::os::FindSymbol(library, "FuzzModuleResetCalls"));
  FUZZ_CHECK(g_setRecords != nullptr && g_infoCalls != nullptr && g_resetCalls != nullptr,
             "the fuzz module lacks its entries");
  // Guarded services need a manager to hold; this one lives for the whole run.
  service::ZOLServiceMrgInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Read before the shell exists, so the final check shows whether the shell and its services gave
  // back every manager reference they took.
  const int64_t baseRefs = ManagerRefs();
  g_applyParamResult = true;
  g_sessionNull = false;
  g_counts.init = 0;
  g_counts.createService = 0;
  // Starts the module's call count at zero so it can be compared with describeAttempts.
  g_resetCalls();

  // The records and the walk's expected pick.
  const std::string key = kShellKeys[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
  // Record strings point into this, so it must outlive every read the shell makes of the records.
  RecordTexts texts;
  std::vector<ServiceModuleInfo> records;
  const std::size_t made = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < made; ++i) records.push_back(MakeRecord(in, key, texts));
  // One input in sixteen hands out a null array with the full made count, a count the shell must
  // not index.
  const bool nullArray = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  // Records at or past count exist but are never shown to the shell.
  const auto count = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(records.size()));
  const ServiceModuleInfo* taken = nullptr;
  // The model's walk: the first of the first count records with guid, nick, createService and
  // destroyService all set and guid equal to the key. E.g. records [null guid, key without
  // destroyService, full key] with count 3 take the third; with count 2 none is taken.
  for (uint32_t i = 0; !nullArray && i < count; ++i) {
    const ServiceModuleInfo& r = records[i];
    if (r.guid == nullptr || r.nick == nullptr || r.createService == nullptr ||
        r.destroyService == nullptr) {
      continue;
    }
    if (key == r.guid) {
      taken = &r;
      break;
    }
  }
  // An empty vector also gives a null array, with count zero.
  g_setRecords(nullArray ? nullptr : (records.empty() ? nullptr : records.data()),
               nullArray ? static_cast<uint32_t>(made) : count);

  service::IServiceCfgImpl cfg;
  g_expectedCfg = &cfg;
  // Heap-made, so that its end is at a point of the model's choosing.
  auto store = std::make_unique<service::ServiceResourceStoreImpl>();
  std::shared_ptr<service::ServiceShell> shell = service::CreateServiceShell(
      FUZZ_MODULE_PATH, key.c_str(), &cfg, store.get(),
      static_cast<service::ServiceMgr*>(service::ZOLServiceMrgAcqire()));
  FUZZ_CHECK(shell != nullptr, "no shell");

  // Init and param entries do not affect which record is taken; they only decide these later
  // expectations.
  const bool paramEntries =
      taken != nullptr && taken->createParam != nullptr && taken->destroyParam != nullptr;
  // An empty nick is expected as "none"; the value is read only when a service came back, which
  // needs a taken record.
  const std::string expectedNick =
      taken == nullptr ? "" : (taken->nick[0] == '\0' ? "none" : taken->nick);

  // The model.
  std::vector<HeldService> held;
  std::vector<PlainSession> plain;
  std::vector<SharedSession> shared;
  std::vector<std::shared_ptr<IServiceParam>> params;
  std::shared_ptr<IServiceParam> shellParam;  // what the shell's slot holds
  int cachedIndex = -1;                       // held[] entry the shell caches
  // Each GetService or GetServiceParam that reaches the module before a record was taken counts
  // one; described turns true only once a record is taken, so with no match every such request
  // walks the records again.
  int describeAttempts = 0;
  bool described = false;
  int createAttempts = 0;

  int steps = 0;
  while (in.remaining_bytes() > 0 && steps++ < 64) {
    switch (in.ConsumeIntegralInRange<int>(0, 10)) {
      case 0: {  // GetService
        std::shared_ptr<IService> got = shell->GetService();
        // Once a service is cached, no further module calls happen until an idle release drops it.
        if (cachedIndex >= 0) {
          FUZZ_CHECK(got.get() == held[static_cast<std::size_t>(cachedIndex)].raw,
                     "the cached service was not handed out");
          break;
        }
        if (!described) {
          ++describeAttempts;
          described = taken != nullptr;
        }
        bool expect = false;
        if (taken != nullptr) {
          ++createAttempts;
          // A parameter object in the shell's slot is applied first, and a refused apply means no
          // service.
          expect = taken->createService == &CreateServiceOk &&
                   (shellParam == nullptr || g_applyParamResult.load());
        }
        FUZZ_CHECK((got != nullptr) == expect, "GetService gave %s", got ? "a service" : "none");
        if (got) {
          const char* nick = got->GetNick();
          FUZZ_CHECK(nick != nullptr && expectedNick == nick, "nick [%s], expected [%s]",
                     nick ? nick : "(null)", expectedNick.c_str());
          held.push_back(HeldService{got, got.get()});
          cachedIndex = static_cast<int>(held.size() - 1);
        }
        break;
      }
      case 1: {  // GetServiceParam
        std::shared_ptr<IServiceParam> got = shell->GetServiceParam();
        // Once the slot is filled, every later call hands out that same object.
        if (shellParam) {
          FUZZ_CHECK(got == shellParam, "another parameter object");
          break;
        }
        if (!described) {
          ++describeAttempts;
          described = taken != nullptr;
        }
        const bool expect = paramEntries && taken->createParam == &CreateParamOk;
        FUZZ_CHECK((got != nullptr) == expect, "GetServiceParam gave %s", got ? "one" : "none");
        if (got) {
          shellParam = got;
          // The host may keep its own copy; the default case drops those copies while the shell's
          // slot stays filled.
          if (in.ConsumeBool()) params.push_back(got);
        }
        break;
      }
      case 2: {  // a plain session
        if (held.empty()) break;
        const std::size_t h = in.ConsumeIntegralInRange<std::size_t>(0, held.size() - 1);
        if (!held[h].service) break;
        ISession* session = held[h].service->CreateSession(nullptr);
        // A service the shell dropped refuses new sessions even though the host still holds it.
        const bool expect = !held[h].dropped && !g_sessionNull.load();
        FUZZ_CHECK((session != nullptr) == expect, "CreateSession gave %s",
                   session ? "one" : "none");
        if (session != nullptr) {
          plain.push_back(PlainSession{h, session});
          ++held[h].plainSessions;
        }
        break;
      }
      case 3: {  // destroy a plain session
        if (plain.empty()) break;
        const std::size_t s = in.ConsumeIntegralInRange<std::size_t>(0, plain.size() - 1);
        HeldService& holder = held[plain[s].holder];
        FUZZ_CHECK(holder.service->DestroySession(plain[s].session) == 0, "DestroySession failed");
        --holder.plainSessions;
        plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(s));
        break;
      }
      case 4: {  // a shared session, or let one go
        if (!shared.empty() && in.ConsumeBool()) {
          const std::size_t s = in.ConsumeIntegralInRange<std::size_t>(0, shared.size() - 1);
          --held[shared[s].holder].sharedSessions;
          shared.erase(shared.begin() + static_cast<std::ptrdiff_t>(s));
          break;
        }
        if (held.empty()) break;
        const std::size_t h = in.ConsumeIntegralInRange<std::size_t>(0, held.size() - 1);
        if (!held[h].service) break;
        std::shared_ptr<ISession> session = held[h].service->CreateSessionShared(nullptr);
        const bool expect = !held[h].dropped && !g_sessionNull.load();
        FUZZ_CHECK((session != nullptr) == expect, "CreateSessionShared gave %s",
                   session ? "one" : "none");
        if (session) {
          shared.push_back(SharedSession{h, std::move(session)});
          ++held[h].sharedSessions;
        }
        break;
      }
      case 5: {  // idle release
        // The shell drops its cached service only when no session of either kind is open on it;
        // the next GetService then creates a new one.
        shell->ReleaseIfIdle();
        if (cachedIndex >= 0) {
          HeldService& cached = held[static_cast<std::size_t>(cachedIndex)];
          if (cached.plainSessions + cached.sharedSessions == 0) {
            cached.dropped = true;
            cachedIndex = -1;
          }
        }
        break;
      }
      // Changes nothing in the model; it only has to run against any state.
      case 6: shell->ReportAliveSessions(); break;
      case 7:
        g_applyParamResult = in.ConsumeBool();
        g_sessionNull = in.ConsumeBool();
        break;
      case 8: {  // the host lets go of a service it holds no plain session of
        if (held.empty()) break;
        const std::size_t h = in.ConsumeIntegralInRange<std::size_t>(0, held.size() - 1);
        if (held[h].plainSessions == 0) held[h].service.reset();
        break;
      }
      case 9: {  // calls the guarded service answers or refuses
        if (held.empty()) break;
        HeldService& h = held[in.ConsumeIntegralInRange<std::size_t>(0, held.size() - 1)];
        if (!h.service) break;
        int32_t value = -1;
        // Whatever the module's QueryValue would answer, the host's object is expected to answer 0
        // and write 0, and to refuse SetParameter.
        FUZZ_CHECK(h.service->QueryValue(1, &value) == 0 && value == 0, "QueryValue");
        FUZZ_CHECK(!h.service->SetParameter(nullptr, nullptr), "SetParameter accepted");
        const char* nick = h.service->GetNick();
        FUZZ_CHECK((nick != nullptr) == !h.dropped, "GetNick of a %s service",
                   h.dropped ? "dropped" : "live");
        // The cast relies on every service the shell hands out being an IServiceEx.
        auto* ex = static_cast<service::IServiceEx*>(h.service.get());
        FUZZ_CHECK(ex->GetSessionCount() == h.plainSessions + h.sharedSessions,
                   "session count %d, expected %d", ex->GetSessionCount(),
                   h.plainSessions + h.sharedSessions);
        break;
      }
      // Only the host's copies go; shellParam keeps the slot's object alive.
      default: params.clear(); break;
    }
  }

  FUZZ_CHECK(g_infoCalls() == describeAttempts, "GetServiceModuleInfo called %d times, expected %d",
             g_infoCalls(), describeAttempts);
  // Init is expected once per input if a record was taken and has an init entry, no matter how
  // many requests followed.
  const int expectedInit = described && taken->init != nullptr ? 1 : 0;
  FUZZ_CHECK(g_counts.init.load() == expectedInit, "init called %d times", g_counts.init.load());
  FUZZ_CHECK(g_counts.createService.load() == createAttempts,
             "createService called %d times, expected %d", g_counts.createService.load(),
             createAttempts);

  // The host gives everything back; then the shell and the store go.
  for (PlainSession& s : plain) held[s.holder].service->DestroySession(s.session);
  shared.clear();
  held.clear();
  params.clear();
  shellParam.reset();
  // With every host reference and session gone, this lets the shell drop its cached service before
  // the shell and the store are destroyed.
  shell->ReleaseIfIdle();
  shell.reset();
  store.reset();
  FUZZ_CHECK(g_counts.servicesAlive.load() == 0, "%d services never destroyed",
             g_counts.servicesAlive.load());
  FUZZ_CHECK(g_counts.sessionsAlive.load() == 0, "%d sessions never destroyed",
             g_counts.sessionsAlive.load());
  FUZZ_CHECK(g_counts.paramsAlive.load() == 0, "%d parameters never destroyed",
             g_counts.paramsAlive.load());
  FUZZ_CHECK(ManagerRefs() == baseRefs, "manager references %lld, expected %lld",
             static_cast<long long>(ManagerRefs()), static_cast<long long>(baseRefs));
  // The records and their texts end with this call, so the module is left handing out nothing.
  g_setRecords(nullptr, 0);
  return 0;
}
