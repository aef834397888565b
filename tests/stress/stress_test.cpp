// A seeded stress run of the whole manager. Host threads interleave, at random, Init and
// UnInit of the exports, Acqire with the manager's Init, GetService (the GPU service
// among the keys, so the background preload runs), GetServiceParam, plain and shared
// sessions, idle releases, reports, configuration inserts and gets of both widths and
// probe starts; and what hosts do wrong around the tear-down: they give back their last
// Init while they still hold services and sessions and drop those later, from their own
// or from another thread; they ask a manager kept alive that way for more services while
// a newer one lives; they destroy sessions twice or through the wrong service; they start
// probes while no manager may be left. The modules meanwhile ask for their own key from
// under their shell's lock, and a destroyService waits for a module thread that is asking
// the manager for a service. Afterwards every module's services, sessions and parameter
// objects must have been destroyed exactly once and every manager must be gone; under the
// sanitizers, nothing may race, be used after free or leak.
//
// The run is bounded by its iteration count, never by time. Its figures are printed;
// SERVICEMGR_STRESS_SEED, SERVICEMGR_STRESS_THREADS and SERVICEMGR_STRESS_ITERATIONS
// override the defaults (smaller under the sanitizers and under Wine).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostlib_test_api.h"
#include "service/manager/core/module_table.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service/platform/probe/gpu_probe.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/everything_released.h"
#include "tests/support/host_records.h"
#include "tests/support/test_paths.h"

namespace service {
namespace {

using fake_module::FakeModule;
using fake_module::ModulesDir;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define STRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define STRESS_SANITIZED 1
#endif

#if defined(_WIN32)
constexpr int kDefaultThreads = 3;
constexpr int kDefaultIterations = 1500;
#elif defined(STRESS_SANITIZED)
constexpr int kDefaultThreads = 4;
constexpr int kDefaultIterations = 2500;
#else
constexpr int kDefaultThreads = 4;
constexpr int kDefaultIterations = 5000;
#endif
constexpr uint64_t kDefaultSeed = 0x5EED2024;

uint64_t Setting(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

enum Op : int {
  kOpInit,
  kOpUnInit,
  kOpLetGo,
  kOpInitManager,
  kOpGetService,
  kOpGetParam,
  kOpSession,
  kOpDestroySession,
  kOpSharedSession,
  kOpDropShared,
  kOpDropService,
  kOpDropParam,
  kOpReleaseIdle,
  kOpReport,
  kOpCfgInsert,
  kOpCfgGet,
  kOpServiceCalls,
  kOpProbe,
  kOpUnInitHolding,
  kOpOldManager,
  kOpMisuse,
  kOpHandOff,
  kOpAdopt,
  kOpProbeAnytime,
  kOpCount
};
const char* const kOpNames[kOpCount] = {
    "init",        "uninit",       "letgo",          "acqire+init",   "getservice",
    "getparam",    "session",      "destroysession", "sharedsession", "dropshared",
    "dropservice", "dropparam",    "releaseidle",    "report",        "cfginsert",
    "cfgget",      "servicecalls", "probe",          "uninitholding", "oldmanager",
    "misuse",      "handoff",      "adopt",          "probeanytime"};
// How often each is drawn, out of the sum.
// Threads drop everything and every Init now and then (letgo), so that all of them are
// out at times and the last UnInit takes the manager down, over and over.
constexpr std::array<int, kOpCount> kWeights = {6, 3, 8, 6, 14, 4, 14, 9, 9, 4, 5, 3,
                                                3, 2, 6, 6, 4,  1, 2,  3, 3, 2, 2, 1};

std::atomic<uint64_t> g_done[kOpCount];
std::atomic<int> g_failures{0};

// Keys asked for: the GPU service (starts the preload), modules with several keys, one
// with a parameter object in use, the plain-text key, a key in the wrong letter case and
// one that is not in the table.
const char* const kKeys[] = {GpuServiceGuid,
                             PlaybackServiceGuid,
                             PlaybackServiceGuid2,
                             DecoderServiceGuid,
                             EngineServiceGuid,
                             DecoderServiceGuid4,
                             VideoAnalysisSceneCutGuid,
                             "4BE625A8-C54D-45AD-A4A5-634CE188FC6E",
                             "no-such-key"};
const char* const kCfgKeys[] = {"stress-a", "stress-b", "stress-c", "NativeWindow", "stress-\xE9"};
// Keys asked of a manager kept alive past its last UnInit: never the GPU service, whose
// preload would cache every service of a manager nobody brings down again.
const char* const kOldManagerKeys[] = {PlaybackServiceGuid, DecoderServiceGuid, EngineServiceGuid,
                                       VideoAnalysisSceneCutGuid};

#define STRESS_EXPECT(condition)                                                                 \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      g_failures.fetch_add(1);                                                                   \
      ADD_FAILURE() << "thread " << index_ << " iteration " << iteration_ << ": " << #condition; \
    }                                                                                            \
  } while (false)

struct HeldService {
  std::shared_ptr<IService> service;
  std::vector<ISession*> sessions;
  std::vector<std::shared_ptr<ISession>> shared;
  IServiceMgrEx* mgr = nullptr;  // the manager it came from, alive while it is held
  bool fromOldManager = false;   // asked of a manager kept alive past its last UnInit
};

// Services (with their sessions) that one thread handed over for another to drop.
class Pool {
 public:
  void Put(HeldService held) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back(std::move(held));
  }
  bool Take(HeldService* held) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.empty()) return false;
    *held = std::move(held_.back());
    held_.pop_back();
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<HeldService> held_;
};
Pool g_pool;

// Gives everything of `held` back: its sessions, then the service. A service asked of a
// manager kept alive past its last UnInit sits in that manager's shell too, with a
// reference on it that no UnInit will take back: the host releases the idle services of
// that manager before it lets go of the service (which keeps the manager alive for the
// call), as the host guide says.
void GiveBack(HeldService& held) {
  for (ISession* session : held.sessions) {
    if (held.service->DestroySession(session) != 0) {
      g_failures.fetch_add(1);
      ADD_FAILURE() << "a held session was not destroyed";
    }
  }
  held.sessions.clear();
  held.shared.clear();
  if (held.fromOldManager) held.mgr->ReleaseIdleServices();
  held.service.reset();
}

// The manager a host thread is calling, for the module hooks below; null elsewhere.
thread_local IServiceMgrEx* t_calling = nullptr;
class Calling {
 public:
  explicit Calling(IServiceMgrEx* mgr) { t_calling = mgr; }
  ~Calling() { t_calling = nullptr; }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;
};

// The first key of a module in the table: what the module asks for as its own key.
const char* OwnKey(const char* baseName) {
  for (const ServiceModuleEntry& row : ServiceModuleTable) {
    if (std::strcmp(row.module, baseName) == 0) return row.guid;
  }
  return "no-such-key";
}

// What every module does as the manager calls it on a host thread: from init and
// createService (under its shell's lock) it asks for its own key, which is refused for
// the shell it is in; from destroyService it waits for a module thread that asks the
// manager for a service meanwhile.
void ModuleCallHook(const char* baseName, const char* call, void*) {
  IServiceMgrEx* mgr = t_calling;
  if (mgr == nullptr) return;
  const std::string what = call;
  if (what == "init" || what == "createService") {
    mgr->GetService(OwnKey(baseName));
  } else if (what == "destroyService") {
    std::thread worker([mgr] { mgr->GetService("no-such-key"); });
    worker.join();
  }
}

class Host {
 public:
  Host(int index, uint64_t seed, std::string modules, std::string probeDir)
      : index_(index),
        random_(seed),
        modules_(std::move(modules)),
        probeDir_(std::move(probeDir)) {}

  void Run(int iterations) {
    std::discrete_distribution<int> pick(kWeights.begin(), kWeights.end());
    for (iteration_ = 0; iteration_ < iterations; ++iteration_) {
      const Op op = static_cast<Op>(pick(random_));
      if (Do(op)) {
        g_done[op].fetch_add(1);
      } else if (inits_ == 0) {
        // Out of the manager, a thread lets the others run for a moment, so that at times
        // all of them are out and the last UnInit takes the manager down.
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
      }
    }
    LetGo();
  }

 private:
  std::size_t Index(std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random_);
  }
  bool Chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  IServiceMgrEx* Mgr() const {
    return inits_ > 0 ? static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire()) : nullptr;
  }
  bool HoldsAnything() const { return !held_.empty() || !params_.empty(); }

  // Everything back, then every Init.
  void LetGo() {
    while (!held_.empty()) DropService(held_.size() - 1, true);
    params_.clear();
    GiveBackInits();
  }

  void GiveBackInits() {
    while (inits_ > 0) {
      STRESS_EXPECT(ZOLServiceMrgUnInit() == 0);
      --inits_;
    }
  }

  void DropService(std::size_t at, bool sessionsToo) {
    HeldService& h = held_[at];
    if (!sessionsToo && !h.sessions.empty()) return;
    GiveBack(h);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // Does one operation; false when it did not apply in this state.
  bool Do(Op op) {
    IServiceMgrEx* mgr = Mgr();
    if (inits_ > 0) STRESS_EXPECT(mgr != nullptr);
    switch (op) {
      case kOpInit:
        if (inits_ >= 2) return false;
        STRESS_EXPECT(ZOLServiceMrgInit() == 0);
        ++inits_;
        return true;
      case kOpUnInit:
        // The last Init of this thread goes only once it holds nothing.
        if (inits_ == 0 || (inits_ == 1 && HoldsAnything())) return false;
        STRESS_EXPECT(ZOLServiceMrgUnInit() == 0);
        --inits_;
        return true;
      case kOpLetGo:
        if (inits_ == 0) return false;
        LetGo();
        return true;
      case kOpInitManager: {
        if (mgr == nullptr) return false;
        IServiceCfg* cfg = mgr->GetServiceCfg();
        if (Chance(70)) {
          cfg->Insert("NoGPUEncodeTest", "1");
        } else {
          cfg->Insert("SetCfgPath", probeDir_.c_str());
        }
        STRESS_EXPECT(mgr->Init(modules_.c_str()) == 0);
        return true;
      }
      case kOpGetService: {
        if (mgr == nullptr) return false;
        const char* key = kKeys[Index(sizeof kKeys / sizeof kKeys[0])];
        Calling calling(mgr);
        std::shared_ptr<IService> service = mgr->GetService(key);
        if (service && Chance(70))
          held_.push_back(HeldService{std::move(service), {}, {}, mgr, false});
        return true;
      }
      case kOpGetParam: {
        if (mgr == nullptr) return false;
        const char* key = Chance(50) ? EngineServiceGuid : PlaybackServiceGuid;
        Calling calling(mgr);
        std::shared_ptr<IServiceParam> param = mgr->GetServiceParam(key);
        if (param && Chance(50)) params_.push_back(std::move(param));
        return true;
      }
      case kOpSession: {
        if (held_.empty()) return false;
        HeldService& h = held_[Index(held_.size())];
        if (ISession* session = h.service->CreateSession(nullptr)) h.sessions.push_back(session);
        return true;
      }
      case kOpDestroySession: {
        if (held_.empty()) return false;
        HeldService& h = held_[Index(held_.size())];
        if (h.sessions.empty()) return false;
        const std::size_t at = Index(h.sessions.size());
        STRESS_EXPECT(h.service->DestroySession(h.sessions[at]) == 0);
        h.sessions.erase(h.sessions.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
      }
      case kOpSharedSession: {
        if (held_.empty()) return false;
        HeldService& h = held_[Index(held_.size())];
        std::shared_ptr<ISession> session = h.service->CreateSessionShared(nullptr);
        if (session) h.shared.push_back(std::move(session));
        return true;
      }
      case kOpDropShared: {
        if (held_.empty()) return false;
        HeldService& h = held_[Index(held_.size())];
        if (h.shared.empty()) return false;
        h.shared.erase(h.shared.begin() + static_cast<std::ptrdiff_t>(Index(h.shared.size())));
        return true;
      }
      case kOpDropService:
        if (held_.empty()) return false;
        DropService(Index(held_.size()), Chance(30));
        return true;
      case kOpDropParam:
        if (params_.empty()) return false;
        params_.erase(params_.begin() + static_cast<std::ptrdiff_t>(Index(params_.size())));
        return true;
      case kOpReleaseIdle: {
        if (mgr == nullptr) return false;
        Calling calling(mgr);
        STRESS_EXPECT(mgr->ReleaseIdleServices() == 0);
        return true;
      }
      case kOpReport:
        if (mgr == nullptr) return false;
        STRESS_EXPECT(mgr->ReportAliveSessions() == 0);
        return true;
      case kOpCfgInsert: {
        if (mgr == nullptr) return false;
        const char* key = kCfgKeys[Index(sizeof kCfgKeys / sizeof kCfgKeys[0])];
        const std::string value = "v" + std::to_string(index_) + "-" + std::to_string(iteration_);
        IServiceCfg* cfg = mgr->GetServiceCfg();
        if (Chance(50)) {
          STRESS_EXPECT(cfg->Insert(key, value.c_str()));
        } else {
          const std::string k(key);
          const std::wstring wideKey(k.begin(), k.end());
          const std::wstring wideValue(value.begin(), value.end());
          STRESS_EXPECT(cfg->Insert(wideKey.c_str(), wideValue.c_str()));
        }
        return true;
      }
      case kOpCfgGet: {
        if (mgr == nullptr) return false;
        const char* key = kCfgKeys[Index(3)];  // keys only this test writes
        IServiceCfg* cfg = mgr->GetServiceCfg();
        const char* narrow = cfg->Get(key);
        if (narrow != nullptr) STRESS_EXPECT(narrow[0] == 'v');
        const std::string k(key);
        const wchar_t* wide = cfg->Get(std::wstring(k.begin(), k.end()).c_str());
        if (wide != nullptr) STRESS_EXPECT(wide[0] == L'v');
        // A narrow value is there for good: a later get answers the same characters.
        if (narrow != nullptr) STRESS_EXPECT(cfg->Get(key) == narrow);
        return true;
      }
      case kOpServiceCalls: {
        if (held_.empty()) return false;
        HeldService& h = held_[Index(held_.size())];
        auto* ex = static_cast<IServiceEx*>(h.service.get());
        const int32_t mine = static_cast<int32_t>(h.sessions.size() + h.shared.size());
        STRESS_EXPECT(ex->GetSessionCount() >= mine);
        int32_t value = -1;
        ex->QueryValue(1, &value);
        const char* nick = ex->GetNick();
        if (mine > 0) STRESS_EXPECT(nick != nullptr);  // a service with sessions is never let go
        return true;
      }
      case kOpProbe:
        if (mgr == nullptr) return false;
        STRESS_EXPECT(ZolServiceHelpTestEncoder(probeDir_.c_str()));
        return true;
      case kOpUnInitHolding:
        // The host's last UnInit while it still holds services and sessions.
        if (inits_ == 0 || !HoldsAnything()) return false;
        GiveBackInits();
        return true;
      case kOpOldManager: {
        // A manager this thread holds a service of, but no longer the current one (or
        // there is none): kept alive past its last UnInit, it is asked for more.
        if (held_.empty()) return false;
        HeldService& h = held_[Index(held_.size())];
        if (h.mgr == mgr) return false;
        IServiceMgrEx* old = h.mgr;
        const char* key =
            kOldManagerKeys[Index(sizeof kOldManagerKeys / sizeof kOldManagerKeys[0])];
        std::shared_ptr<IService> service = old->GetService(key);
        if (service) held_.push_back(HeldService{std::move(service), {}, {}, old, true});
        return true;
      }
      case kOpMisuse: {
        // A session destroyed twice, one of another service, and no session at all: each
        // refused with -1, none changes a count or a reference.
        if (held_.empty()) return false;
        HeldService& h = held_[Index(held_.size())];
        if (ISession* session = h.service->CreateSession(nullptr)) {
          STRESS_EXPECT(h.service->DestroySession(session) == 0);
          STRESS_EXPECT(h.service->DestroySession(session) == -1);
        }
        for (const HeldService& other : held_) {
          if (other.service != h.service && !other.sessions.empty()) {
            STRESS_EXPECT(h.service->DestroySession(other.sessions.front()) == -1);
            break;
          }
        }
        static int notASession = 0;
        STRESS_EXPECT(h.service->DestroySession(reinterpret_cast<ISession*>(&notASession)) == -1);
        return true;
      }
      case kOpHandOff: {
        // Another thread will drop it, possibly after every Init is gone.
        if (held_.empty()) return false;
        const std::size_t at = Index(held_.size());
        g_pool.Put(std::move(held_[at]));
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
      }
      case kOpAdopt: {
        HeldService adopted;
        if (!g_pool.Take(&adopted)) return false;
        GiveBack(adopted);
        return true;
      }
      case kOpProbeAnytime:
        // The export may be called at any time, also while the last manager goes.
        STRESS_EXPECT(ZolServiceHelpTestEncoder(probeDir_.c_str()));
        return true;
      default: return false;
    }
  }

  int index_;
  int iteration_ = 0;
  std::mt19937_64 random_;
  std::string modules_;
  std::string probeDir_;
  int inits_ = 0;
  std::vector<HeldService> held_;
  std::vector<std::shared_ptr<IServiceParam>> params_;
};

// Every module base name of the table, once.
std::vector<std::string> ModuleNames() {
  std::vector<std::string> names;
  for (const ServiceModuleEntry& row : ServiceModuleTable) {
    bool seen = false;
    for (const std::string& name : names) seen = seen || name == row.module;
    if (!seen) names.emplace_back(row.module);
  }
  return names;
}

TEST(Stress, HostThreadsHammerTheManagerAndEverythingBalances) {
  const int threads = static_cast<int>(Setting("SERVICEMGR_STRESS_THREADS", kDefaultThreads));
  const int iterations =
      static_cast<int>(Setting("SERVICEMGR_STRESS_ITERATIONS", kDefaultIterations));
  const uint64_t seed = Setting("SERVICEMGR_STRESS_SEED", kDefaultSeed);
  std::printf("stress: threads=%d iterations=%d seed=0x%" PRIX64
              " (SERVICEMGR_STRESS_THREADS, _ITERATIONS, _SEED)\n",
              threads, iterations, seed);
  std::fflush(stdout);
  ASSERT_GT(threads, 0);
  ASSERT_GT(iterations, 0);

  std::vector<std::unique_ptr<FakeModule>> modules;
  for (const std::string& name : ModuleNames()) {
    modules.push_back(std::make_unique<FakeModule>(name));
    ASSERT_TRUE(modules.back()->ok()) << name << ": " << modules.back()->LoadError();
    modules.back()->SetCallHook(&ModuleCallHook, nullptr);
  }
  testing_support::TempDir probeDir("svcmgr-stress-probe");
  KVLogTestSetAppPath(testing_support::BinDir().wstring().c_str());
  for (std::atomic<uint64_t>& done : g_done) done = 0;
  testing_support::VigiloReset();

  const std::string dir = ModulesDir();
  std::vector<std::thread> hosts;
  for (int t = 0; t < threads; ++t) {
    const uint64_t threadSeed = seed ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(t + 1));
    hosts.emplace_back([t, threadSeed, iterations, &dir, &probeDir] {
      Host(t, threadSeed, dir, probeDir.Utf8()).Run(iterations);
    });
  }
  for (std::thread& host : hosts) host.join();
  HeldService handedOver;
  while (g_pool.Take(&handedOver)) GiveBack(handedOver);

  uint64_t total = 0;
  std::string figures;
  for (int op = 0; op < kOpCount; ++op) {
    total += g_done[op].load();
    figures += std::string(" ") + kOpNames[op] + "=" + std::to_string(g_done[op].load());
  }
  std::printf("stress: %" PRIu64 " operations:%s\n", total, figures.c_str());
  std::fflush(stdout);
  EXPECT_EQ(g_failures.load(), 0);

  // Nobody holds an Init or anything else: the last UnInit took the manager down.
  EXPECT_EQ(ServiceMgrInitCount(), 0);
  testing_support::GiveBackInitsAndExpectNoManager();
  gpuEncodeProbe.Join();
  for (const auto& module : modules) module->SetCallHook(nullptr, nullptr);
  int created = 0;
  for (const auto& module : modules) created += testing_support::ExpectModuleLeftNothing(*module);
  EXPECT_GT(created, 0);
  // Every session reported to the resource monitor was reported gone again.
  EXPECT_EQ(testing_support::VigiloCount(kVigiloAdd), testing_support::VigiloCount(kVigiloRemove));
  EXPECT_EQ(testing_support::VigiloLiveCount(), 0);
  // Each manager starts the resource monitor once and stops it once.
  const int managers = testing_support::VigiloCount(kVigiloCreate);
  EXPECT_EQ(testing_support::VigiloCount(kVigiloDestroy), managers);
  EXPECT_GT(managers, 1);
  std::printf("stress: %d managers, %d module services made and destroyed\n", managers, created);
}

}  // namespace
}  // namespace service
