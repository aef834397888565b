// A small driver for instruction counts under callgrind: sets one case up, warms it up,
// then runs it `ops` times inside bench_measured_loop. callgrind_counts.sh runs it with
// --collect-atstart=no --toggle-collect=bench_measured_loop, so only the measured loop
// is counted, and divides by `ops`. The preload cases toggle on bench_preload_once and
// bench_rawload_once instead (see there).
//
//   servicemgr_count CASE [OPS]
//
// CASE: getservice getservice_floor session session_shared session_direct
//       cfg_narrow cfg_narrow_floor cfg_wide cfg_wide_floor
//       preload preload_rawloader (one OP is a whole cycle; see bench_preload_once)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "mgr.h"
#include "service_api.h"
#include "service_cfg.h"
#include "service_guids.h"

#if defined(__GNUC__)
#define DRIVER_NOINLINE __attribute__((noinline))
#else
#define DRIVER_NOINLINE
#endif

namespace {

enum Case {
  kGetService,
  kGetServiceFloor,
  kSession,
  kSessionShared,
  kSessionDirect,
  kCfgNarrow,
  kCfgNarrowFloor,
  kCfgWide,
  kCfgWideFloor,
  kPreload,
  kPreloadRaw,
};

struct CaseName {
  const char* name;
  Case value;
};

constexpr CaseName kCases[] = {
    {"getservice", kGetService},
    {"getservice_floor", kGetServiceFloor},
    {"session", kSession},
    {"session_shared", kSessionShared},
    {"session_direct", kSessionDirect},
    {"cfg_narrow", kCfgNarrow},
    {"cfg_narrow_floor", kCfgNarrowFloor},
    {"cfg_wide", kCfgWide},
    {"cfg_wide_floor", kCfgWideFloor},
    {"preload", kPreload},
    {"preload_rawloader", kPreloadRaw},
};

// What the cases work on; only the parts a case needs are made.
struct World {
  std::unique_ptr<bench::ManagerScope> manager;
  service::IServiceMgr* mgr = nullptr;
  std::shared_ptr<service::IService> service;
  std::unique_ptr<bench::FloorRegistry> registry;
  std::unique_ptr<bench::DirectService> direct;
  std::unique_ptr<bench::CfgKeys> keys;
  std::unique_ptr<service::IServiceCfgImpl> cfgImpl;
  service::IServiceCfg* cfg = nullptr;
  std::unique_ptr<bench::FloorStore> floorStore;
  std::vector<const char*> narrow;
  std::vector<const wchar_t*> wide;
  std::unique_ptr<bench::RawLoader> loader;
};

World g_world;
volatile std::uintptr_t g_sink = 0;  // keeps every result alive

DRIVER_NOINLINE service::IServiceCfg* AsInterface(service::IServiceCfgImpl* impl) { return impl; }

bool SetUp(Case which) {
  World& w = g_world;
  switch (which) {
    case kGetService:
    case kSession:
    case kSessionShared:
      w.manager = std::make_unique<bench::ManagerScope>();
      w.mgr = w.manager->mgr();
      if (w.mgr == nullptr) return false;
      w.service = w.mgr->GetService(bench::HotServiceKey());
      return w.service != nullptr;
    case kGetServiceFloor:
      w.registry = std::make_unique<bench::FloorRegistry>();
      return true;
    case kSessionDirect:
      w.direct = std::make_unique<bench::DirectService>();
      return w.direct->ok();
    case kCfgNarrow:
    case kCfgNarrowFloor:
    case kCfgWide:
    case kCfgWideFloor:
      w.keys = std::make_unique<bench::CfgKeys>();
      for (std::size_t index : w.keys->order) {
        w.narrow.push_back(w.keys->narrow[index].c_str());
        w.wide.push_back(w.keys->wide[index].c_str());
      }
      if (which == kCfgNarrow || which == kCfgWide) {
        w.cfgImpl = std::make_unique<service::IServiceCfgImpl>();
        w.cfg = AsInterface(w.cfgImpl.get());
        for (const std::string& key : w.keys->narrow) w.cfg->Insert(key.c_str(), "value");
      } else {
        w.floorStore = std::make_unique<bench::FloorStore>(*w.keys);
      }
      return true;
    case kPreload:
      return true;
    case kPreloadRaw: {
      std::vector<std::string> paths;
      for (const std::string& name : bench::ModuleBaseNames()) {
        paths.push_back(bench::ModulePath(name));
      }
      w.loader = std::make_unique<bench::RawLoader>(paths);
      return true;
    }
  }
  return false;
}

// One preload, from the host's first request for the GPU service to the end of the walk,
// on a manager made for it; the manager's creation and destruction are not part of it.
// The walk runs on a thread of its own: callgrind_counts.sh toggles collection on this
// function and on ServiceMgr::PreloadServices (callgrind switches collection per thread).
extern "C" DRIVER_NOINLINE void bench_preload_once(service::ServiceMgr* mgr,
                                                   std::shared_ptr<service::IService>* gpu) {
  *gpu = mgr->GetService(service::GpuServiceGuid);
  mgr->WaitForPreload();
}

extern "C" DRIVER_NOINLINE std::size_t bench_rawload_once(bench::RawLoader* loader) {
  return loader->LoadAll();
}

void PreloadCycle() {
  bench::ManagerScope scope;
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
  w.service.reset();
  w.direct.reset();  // before the manager: both hold the same module library
  w.manager.reset();
  w.registry.reset();
  w.cfgImpl.reset();
  w.floorStore.reset();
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
        std::shared_ptr<service::IService> service = w.registry->Get(key);
        g_sink = reinterpret_cast<std::uintptr_t>(service.get());
        break;
      }
      case kSession: {
        service::ISession* session = w.service->CreateSession(nullptr);
        g_sink = static_cast<std::uintptr_t>(w.service->DestroySession(session));
        break;
      }
      case kSessionShared: {
        std::shared_ptr<service::ISession> session = w.service->CreateSessionShared(nullptr);
        g_sink = reinterpret_cast<std::uintptr_t>(session.get());
        break;
      }
      case kSessionDirect:
        g_sink = static_cast<std::uintptr_t>(w.direct->RoundTrip());
        break;
      case kCfgNarrow:
        g_sink = reinterpret_cast<std::uintptr_t>(w.cfg->Get(w.narrow[i]));
        break;
      case kCfgNarrowFloor:
        g_sink = reinterpret_cast<std::uintptr_t>(w.floorStore->Get(w.narrow[i]));
        break;
      case kCfgWide:
        g_sink = reinterpret_cast<std::uintptr_t>(w.cfg->Get(w.wide[i]));
        break;
      case kCfgWideFloor:
        g_sink = reinterpret_cast<std::uintptr_t>(w.floorStore->Get(w.wide[i]));
        break;
      case kPreload:
        PreloadCycle();
        break;
      case kPreloadRaw:
        RawLoadCycle();
        break;
    }
    if (count != 0 && ++i == count) i = 0;
  }
}

}  // namespace

// The two entry points differ only in name: callgrind collects inside the second alone.
extern "C" DRIVER_NOINLINE void bench_warmup_loop(int which, long ops) {
  RunOps(static_cast<Case>(which), ops);
}
extern "C" DRIVER_NOINLINE void bench_measured_loop(int which, long ops) {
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
  if (!SetUp(chosen->value)) {
    std::fprintf(stderr, "set-up of '%s' failed\n", chosen->name);
    TearDown();
    return 1;
  }
  // Warm-up: every lazy binding resolved, every allocation size class in use, all 1000
  // store keys touched once.
  const bool cycles = chosen->value == kPreload || chosen->value == kPreloadRaw;
  bench_warmup_loop(chosen->value, cycles ? 1 : 2000);
  bench_measured_loop(chosen->value, ops);
  TearDown();
  std::printf("%s %ld\n", chosen->name, ops);
  return 0;
}
