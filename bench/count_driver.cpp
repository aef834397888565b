// A small driver for instruction counts under callgrind: sets one case up, warms it up,
// then runs it `ops` times. callgrind_counts.sh runs it with --collect-atstart=no and
// --toggle-collect on the function that holds the measured work, and divides by `ops`:
//
// - the hot paths: bench_measured_loop, OPS operations after a warm-up of 2000;
// - the cycles (init, first GetService, preload and their floors): one function per
//   cycle, bench_*_once, around the measured part alone; the warm-up cycle calls it too,
//   so the script takes the difference of a run of 1 and one of 1+K cycles.
//
//   servicemgr_count CASE [OPS]
//
// CASE: one of kCases below. A case and its floor differ only in what they call; each
// floor does the work its case must do (bench_support.h, plain_init.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_noinline.h"
#include "bench/bench_support.h"
#include "hostlib_test_api.h"
#include "service/manager/core/mgr.h"
#include "service/manager/stores/service_cfg.h"
#include "service/platform/hostlibs/host_libs.h"
#include "service_api.h"
#include "service_guids.h"

namespace {

enum Case {
  kGetService,
  kGetServiceFloor,
  kSession,
  kSessionFloor,
  kSessionShared,
  kSessionSharedFloor,
  kSessionFake,
  kSessionFakeFloor,
  kSessionLive,
  kSessionLiveFloor,
  kModuleRoundTrip,
  kSessionMonitorOff,
  kMonitorPair,
  kCfgNarrow,
  kCfgNarrowFloor,
  kCfgWide,
  kCfgWideFloor,
  kTrim,
  kTrimFloor,
  kInit,
  kInitFloor,
  kCycle,
  kCycleFloor,
  kFirstGetService,
  kFirstGetServiceFloor,
  kPreload,
  kPreloadRaw,
};

struct CaseName {
  const char* name;
  Case value;
  bool cycle;     // one operation is a whole cycle, counted in a bench_*_once function
  long live = 0;  // sessions held live on the service while the case runs
};

constexpr CaseName kCases[] = {
    {"getservice", kGetService, false},
    {"getservice_floor", kGetServiceFloor, false},
    {"session", kSession, false},
    {"session_floor", kSessionFloor, false},
    {"session_shared", kSessionShared, false},
    {"session_shared_floor", kSessionSharedFloor, false},
    {"session_fake", kSessionFake, false},
    {"session_fake_floor", kSessionFakeFloor, false},
    {"session_live_1", kSessionLive, false, 1},
    {"session_live_1_floor", kSessionLiveFloor, false, 1},
    {"session_live_1000", kSessionLive, false, 1000},
    {"session_live_1000_floor", kSessionLiveFloor, false, 1000},
    {"session_live_100000", kSessionLive, false, 100000},
    {"session_live_100000_floor", kSessionLiveFloor, false, 100000},
    // For the breakdown: the module's own round trip, the round trip with the resource
    // monitor not recording, and the monitor's own pair of calls for one session.
    {"module_round_trip", kModuleRoundTrip, false},
    {"session_monitor_off", kSessionMonitorOff, false},
    {"monitor_pair", kMonitorPair, false},
    {"cfg_narrow", kCfgNarrow, false},
    {"cfg_narrow_floor", kCfgNarrowFloor, false},
    {"cfg_wide", kCfgWide, false},
    {"cfg_wide_floor", kCfgWideFloor, false},
    {"trim", kTrim, false},
    {"trim_floor", kTrimFloor, false},
    {"init", kInit, true},
    {"init_floor", kInitFloor, true},
    {"cycle", kCycle, true},
    {"cycle_floor", kCycleFloor, true},
    {"first_getservice", kFirstGetService, true},
    {"first_getservice_floor", kFirstGetServiceFloor, true},
    {"preload", kPreload, true},
    {"preload_rawloader", kPreloadRaw, true},
};

// What the cases work on; only the parts a case needs are made.
struct World {
  std::unique_ptr<bench::ManagerScope> manager;
  service::IServiceMgrEx* mgr = nullptr;
  std::shared_ptr<service::IService> service;
  std::unique_ptr<bench::OpenTableFloor> tableFloor;
  std::shared_ptr<bench::SessionFloor> sessionFloor;
  std::vector<service::ISession*> live;  // sessions held live on the service or floor
  std::unique_ptr<bench::CfgKeys> keys;
  std::unique_ptr<service::IServiceCfgImpl> cfgImpl;
  service::IServiceCfg* cfg = nullptr;
  std::unique_ptr<bench::FloorStore> floorStore;
  std::vector<const char*> narrow;
  std::vector<const wchar_t*> wide;
  std::unique_ptr<bench::TrimFloor> trimFloor;
  std::unique_ptr<bench::FirstRequestFloor> firstRequestFloor;
  std::unique_ptr<bench::RawLoader> loader;
  bench::PlainSettings settings;
  std::unique_ptr<bench::InitFloor> initFloor;
};

World g_world;
volatile std::uintptr_t g_sink = 0;  // keeps every result alive

bool SetUpManager(const std::string& directory) {
  World& w = g_world;
  w.manager = std::make_unique<bench::ManagerScope>(directory);
  w.mgr = w.manager->mgr();
  if (w.mgr == nullptr) return false;
  w.service = w.mgr->GetService(bench::HotServiceKey());
  return w.service != nullptr;
}

bool SetUpSessionFloor(const std::string& directory) {
  g_world.sessionFloor = std::make_shared<bench::SessionFloor>(
      directory, bench::HotModuleBaseName(), bench::HotServiceKey());
  return g_world.sessionFloor->ok();
}

bool SetUp(const CaseName& chosen) {
  World& w = g_world;
  switch (chosen.value) {
    case kGetService:
    case kSession:
    case kSessionShared: return SetUpManager(bench::ExamplesDir());
    case kSessionLive:
      if (!SetUpManager(bench::ExamplesDir())) return false;
      for (long i = 0; i < chosen.live; ++i) w.live.push_back(w.service->CreateSession(nullptr));
      return true;
    case kSessionFake: return SetUpManager(bench::FakeModulesDir());
    case kSessionMonitorOff: VigiloTestRecord(0); return SetUpManager(bench::ExamplesDir());
    case kTrim:
      if (!SetUpManager(bench::ExamplesDir())) return false;
      w.service.reset();  // the host holds no service: it is idle
      return true;
    case kMonitorPair: return true;
    case kGetServiceFloor: w.tableFloor = std::make_unique<bench::OpenTableFloor>(); return true;
    case kSessionFloor:
    case kSessionSharedFloor:
    case kModuleRoundTrip: return SetUpSessionFloor(bench::ExamplesDir());
    case kSessionFakeFloor: return SetUpSessionFloor(bench::FakeModulesDir());
    case kSessionLiveFloor:
      if (!SetUpSessionFloor(bench::ExamplesDir())) return false;
      for (long i = 0; i < chosen.live; ++i) w.live.push_back(w.sessionFloor->Create());
      return true;
    case kCfgNarrow:
    case kCfgNarrowFloor:
    case kCfgWide:
    case kCfgWideFloor:
      w.keys = std::make_unique<bench::CfgKeys>();
      for (std::size_t index : w.keys->order) {
        w.narrow.push_back(w.keys->narrow[index].c_str());
        w.wide.push_back(w.keys->wide[index].c_str());
      }
      if (chosen.value == kCfgNarrow || chosen.value == kCfgWide) {
        w.cfgImpl = std::make_unique<service::IServiceCfgImpl>();
        w.cfg = bench::AsInterface(w.cfgImpl.get());
        for (const std::string& key : w.keys->narrow) w.cfg->Insert(key.c_str(), "value");
      } else {
        w.floorStore = std::make_unique<bench::FloorStore>(*w.keys);
      }
      return true;
    case kTrimFloor:
      w.trimFloor = std::make_unique<bench::TrimFloor>(bench::ExamplesDir());
      return w.trimFloor->ok() && w.trimFloor->Request(bench::HotServiceKey()) != nullptr;
    case kInitFloor:
      w.settings.Insert("NoGPUEncodeTest", "");
      w.initFloor = std::make_unique<bench::InitFloor>(&w.settings);
      return true;
    case kFirstGetServiceFloor:
      w.firstRequestFloor = std::make_unique<bench::FirstRequestFloor>(
          bench::ModulePath(bench::ExamplesDir(), bench::HotModuleBaseName()),
          bench::HotServiceKey());
      return true;
    case kInit:
    case kCycle:
    case kCycleFloor:
    case kFirstGetService:
    case kPreload: return true;
    case kPreloadRaw:
      w.loader = std::make_unique<bench::RawLoader>(bench::FakeModulePaths());
      return true;
  }
  return false;
}

// ---- Cycles: only the bench_*_once functions are counted ------------------------------------

extern "C" BENCH_NOINLINE void bench_init_once(service::IServiceMgr* mgr, const char* directory) {
  mgr->Init(directory);
}

extern "C" BENCH_NOINLINE std::size_t bench_init_floor_once(bench::InitFloor* init,
                                                            const char* directory) {
  return init->Run(directory);
}

// A manager's whole life: made, the probe switched off, Init, UnInit.
extern "C" BENCH_NOINLINE void bench_cycle_once(const char* directory) {
  service::ZOLServiceMrgInit();
  service::IServiceMgr* mgr = service::ZOLServiceMrgAcqire();
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  mgr->Init(directory);
  service::ZOLServiceMrgUnInit();
}

extern "C" BENCH_NOINLINE void bench_cycle_floor_once(const char* directory) {
  bench::DirectManager mgr;
  mgr.Init(directory);
}

extern "C" BENCH_NOINLINE void bench_first_getservice_once(
    service::IServiceMgr* mgr, std::shared_ptr<service::IService>* service) {
  *service = mgr->GetService(bench::HotServiceKey());
}

extern "C" BENCH_NOINLINE service::IService* bench_first_request_floor_once(
    bench::FirstRequestFloor* floor) {
  return floor->Request();
}

// The walk runs on a thread of its own: callgrind_counts.sh toggles collection on this
// function and on ServiceMgr::PreloadServices (callgrind switches collection per thread).
extern "C" BENCH_NOINLINE void bench_preload_once(service::ServiceMgr* mgr,
                                                  std::shared_ptr<service::IService>* gpu) {
  *gpu = mgr->GetService(service::GpuServiceGuid);
  mgr->WaitForPreload();
}

extern "C" BENCH_NOINLINE std::size_t bench_rawload_once(bench::RawLoader* loader) {
  return loader->LoadAll();
}

// A manager made without Init (ZOLServiceMrgInit, the probe switched off); UnInit after.
service::IServiceMgr* NewManager() {
  service::ZOLServiceMrgInit();
  service::IServiceMgr* mgr = service::ZOLServiceMrgAcqire();
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  return mgr;
}

void InitCycle() {
  const std::string directory = bench::ExamplesDir();
  bench_init_once(NewManager(), directory.c_str());
  service::ZOLServiceMrgUnInit();
}

void InitFloorCycle() {
  const std::string directory = bench::ExamplesDir();
  g_sink = bench_init_floor_once(g_world.initFloor.get(), directory.c_str());
  g_world.initFloor->Clear();
}

void FirstGetServiceCycle() {
  const std::string directory = bench::ExamplesDir();
  service::IServiceMgr* mgr = NewManager();
  mgr->Init(directory.c_str());
  std::shared_ptr<service::IService> service;
  bench_first_getservice_once(mgr, &service);
  g_sink = reinterpret_cast<std::uintptr_t>(service.get());
  service.reset();
  service::ZOLServiceMrgUnInit();
}

void FirstRequestFloorCycle() {
  g_sink = reinterpret_cast<std::uintptr_t>(
      bench_first_request_floor_once(g_world.firstRequestFloor.get()));
  g_world.firstRequestFloor->Reset();
}

void PreloadCycle() {
  bench::ManagerScope scope(bench::FakeModulesDir());
  auto* mgr = static_cast<service::ServiceMgr*>(scope.mgr());
  std::shared_ptr<service::IService> gpu;
  bench_preload_once(mgr, &gpu);
  g_sink = reinterpret_cast<std::uintptr_t>(gpu.get());
}

void RawLoadCycle() {
  g_sink = bench_rawload_once(g_world.loader.get());
  g_world.loader->FreeAll();
}

void TearDown() {
  World& w = g_world;
  for (service::ISession* session : w.live) {
    if (w.service) w.service->DestroySession(session);
    if (w.sessionFloor) w.sessionFloor->Destroy(session);
  }
  w.live.clear();
  w.service.reset();
  w.sessionFloor.reset();  // before the manager: both may hold the same module library
  w.trimFloor.reset();
  w.manager.reset();
  w.tableFloor.reset();
  w.cfgImpl.reset();
  w.floorStore.reset();
  w.firstRequestFloor.reset();
  w.initFloor.reset();
  w.loader.reset();
}

void RunOps(Case which, long ops) {
  World& w = g_world;
  const char* key = bench::HotServiceKey();
  const std::size_t count = w.narrow.size();
  std::size_t i = 0;
  for (long op = 0; op < ops; ++op) {
    switch (which) {
      case kGetService: {
        std::shared_ptr<service::IService> service = w.mgr->GetService(key);
        g_sink = reinterpret_cast<std::uintptr_t>(service.get());
        break;
      }
      case kGetServiceFloor: {
        std::shared_ptr<service::IService> service = w.tableFloor->Get(key);
        g_sink = reinterpret_cast<std::uintptr_t>(service.get());
        break;
      }
      case kSession:
      case kSessionFake:
      case kSessionLive:
      case kSessionMonitorOff: {
        service::ISession* session = w.service->CreateSession(nullptr);
        g_sink = static_cast<std::uintptr_t>(w.service->DestroySession(session));
        break;
      }
      case kSessionFloor:
      case kSessionFakeFloor:
      case kSessionLiveFloor:
        g_sink = static_cast<std::uintptr_t>(w.sessionFloor->RoundTrip());
        break;
      case kSessionShared: {
        std::shared_ptr<service::ISession> session = w.service->CreateSessionShared(nullptr);
        g_sink = reinterpret_cast<std::uintptr_t>(session.get());
        break;
      }
      case kSessionSharedFloor: {
        std::shared_ptr<service::ISession> session = w.sessionFloor->CreateShared();
        g_sink = reinterpret_cast<std::uintptr_t>(session.get());
        break;
      }
      case kModuleRoundTrip:
        g_sink = static_cast<std::uintptr_t>(w.sessionFloor->module().RoundTrip());
        break;
      case kMonitorPair:
        vigilo::AddResource("playback", &w);
        g_sink = static_cast<std::uintptr_t>(vigilo::RemoveResource("playback", &w));
        break;
      case kCfgNarrow: g_sink = reinterpret_cast<std::uintptr_t>(w.cfg->Get(w.narrow[i])); break;
      case kCfgNarrowFloor:
        g_sink = reinterpret_cast<std::uintptr_t>(w.floorStore->Get(w.narrow[i]));
        break;
      case kCfgWide: g_sink = reinterpret_cast<std::uintptr_t>(w.cfg->Get(w.wide[i])); break;
      case kCfgWideFloor:
        g_sink = reinterpret_cast<std::uintptr_t>(w.floorStore->Get(w.wide[i]));
        break;
      case kTrim: {
        w.mgr->ReleaseIdleServices();
        std::shared_ptr<service::IService> service = w.mgr->GetService(key);
        g_sink = reinterpret_cast<std::uintptr_t>(service.get());
        break;
      }
      case kTrimFloor: {
        w.trimFloor->Trim();
        std::shared_ptr<service::IService> service = w.trimFloor->Request(key);
        g_sink = reinterpret_cast<std::uintptr_t>(service.get());
        break;
      }
      case kInit: InitCycle(); break;
      case kInitFloor: InitFloorCycle(); break;
      case kCycle: bench_cycle_once(bench::ExamplesDir().c_str()); break;
      case kCycleFloor: bench_cycle_floor_once(bench::ExamplesDir().c_str()); break;
      case kFirstGetService: FirstGetServiceCycle(); break;
      case kFirstGetServiceFloor: FirstRequestFloorCycle(); break;
      case kPreload: PreloadCycle(); break;
      case kPreloadRaw: RawLoadCycle(); break;
    }
    if (count != 0 && ++i == count) i = 0;
  }
}

}  // namespace

// The two entry points differ only in name: callgrind collects inside the second alone.
extern "C" BENCH_NOINLINE void bench_warmup_loop(int which, long ops) {
  RunOps(static_cast<Case>(which), ops);
}
extern "C" BENCH_NOINLINE void bench_measured_loop(int which, long ops) {
  RunOps(static_cast<Case>(which), ops);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CASE [OPS]\n", argv[0]);
    return 2;
  }
  const CaseName* chosen = nullptr;
  for (const CaseName& entry : kCases) {
    if (std::strcmp(entry.name, argv[1]) == 0) chosen = &entry;
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "unknown case '%s'\n", argv[1]);
    return 2;
  }
  const long ops = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000;
  if (ops <= 0) {
    std::fprintf(stderr, "OPS must be positive\n");
    return 2;
  }

  bench::PrepareProcess();
  if (!SetUp(*chosen)) {
    std::fprintf(stderr, "set-up of '%s' failed\n", chosen->name);
    TearDown();
    return 1;
  }
  // Warm-up: every lazy binding resolved, every allocation size class in use, all 1000
  // store keys touched once; for a cycle, the first of its kind in the process (the
  // first manager, the first load) is the warm-up one.
  bench_warmup_loop(chosen->value, chosen->cycle ? 1 : 2000);
  bench_measured_loop(chosen->value, ops);
  TearDown();
  std::printf("%s %ld\n", chosen->name, ops);
  return 0;
}
