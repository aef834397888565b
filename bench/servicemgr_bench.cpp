// Google Benchmark suite of the service manager. Every case is paired with a floor
// measured in the same run (its name ends in "_Floor"; the preload's in "_RawLoader"):
// plain code that does exactly the work the product must do, no less and no more. What
// each floor does is said where it is defined (bench_support.h, plain_init.h) and in one
// line per floor in the README.
//
//   GetService/Cached          a cached service, one key        open power-of-two table of the
//                                                               caller's text + shared_ptr copy
//   GetService/DifferentKeys   each thread its own key          the same, each thread its own key
//   Session/RoundTrip          CreateSession+DestroySession     the module's create/destroy, one
//                              (example module, one service)    atomic count, the monitor's pair
//   Session/DifferentKeys      each thread its own service      each thread its own floor
//   Session/Live/N             a round trip with N other        the session floor with N other
//                              sessions live on the service     sessions live on it
//   Session/Shared             CreateSessionShared+release      the session floor inside a
//                                                               shared_ptr whose deleter keeps
//                                                               its creator alive
//   Session/FakeModule         round trip on the test fake      the session floor on the fake
//   Cfg/GetNarrow, GetWide     Get on a store of 1000 keys      std::map lookup through a view
//                                                               under a std::mutex (no key copy)
//   Cfg/InsertNarrow           Insert of a present key          copies and emplaces under a mutex
//   Mgr/Init                   Init of a later manager          InitFloor: the processor lines,
//                                                               99 entries, the probe setting
//   Mgr/Cycle                  a manager's whole life           the same observable work, plainly
//   Mgr/FirstGetService        first request of a service       FirstRequestFloor: store look-up
//                                                               and registration, the load lines,
//                                                               load, entry, init, createService
//   Mgr/TrimCycle              ReleaseIdleServices + GetService TrimFloor
//   Mgr/Preload                the preload of 35 modules        load + resolve loop (the loader
//                                                               alone; no target)
//
// Cases with thread counts run 1, 2 and 4 threads at once (aggregate throughput: the
// items_per_second of a run). Cases named Part_... are no comparison: they time single
// ingredients (a log line, the resource monitor, a code page conversion) to tell where
// the time goes. bench/ratio_table.py turns the JSON output into the tables of ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "service/manager/core/mgr.h"
#include "service/manager/stores/service_cfg.h"
#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/os/os.h"
#include "service/platform/processor/processor_report.h"
#include "service_api.h"
#include "service_guids.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The timed part of an iteration whose set-up and tear-down are not measured: its wall
// time becomes the iteration time (UseManualTime), and the processor time of the whole
// process in it, every thread included (the preload walks on a thread of its own), goes
// to the counter "cpu_ns". On a busy machine the wall time also holds the time spent
// waiting for a processor; the processor time does not.
class Region {
 public:
  void Start() {
    cpuStart_ = std::clock();
    wallStart_ = Clock::now();
  }
  void Stop(benchmark::State& state) {
    const Clock::time_point wallEnd = Clock::now();
    const std::clock_t cpuEnd = std::clock();
    state.SetIterationTime(Seconds(wallStart_, wallEnd));
    cpuSeconds_ += static_cast<double>(cpuEnd - cpuStart_) / CLOCKS_PER_SEC;
  }
  // Call once after the loop.
  void Report(benchmark::State& state) const {
    state.counters["cpu_ns"] =
        benchmark::Counter(cpuSeconds_ * 1e9, benchmark::Counter::kAvgIterations);
  }

 private:
  Clock::time_point wallStart_;
  std::clock_t cpuStart_ = 0;
  double cpuSeconds_ = 0;
};

// Every benchmark also reports the least of its repetitions ("min") and, for throughput,
// the most ("max"): on a machine that other work shares, the least disturbed repetition
// is the steadiest figure.
void WithMin(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) -> double {
    return *std::min_element(v.begin(), v.end());
  });
  b->ComputeStatistics("max", [](const std::vector<double>& v) -> double {
    return *std::max_element(v.begin(), v.end());
  });
}

// The thread counts of the contention cases: aggregate throughput in wall time.
void OneToFourThreads(benchmark::internal::Benchmark* b) {
  b->Threads(1)->Threads(2)->Threads(4)->UseRealTime();
  WithMin(b);
}
void TwoAndFourThreads(benchmark::internal::Benchmark* b) {
  b->Threads(2)->Threads(4)->UseRealTime();
  WithMin(b);
}

// Ends a threaded case: every thread's iterations count as items, so items_per_second is
// the throughput of all threads together.
void CountItems(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// ---- Shared state, made by each benchmark's Setup before its threads start ----------------

// A manager over the example modules with the services of every thread key obtained
// (cached in their shells), and the same services held here for the session cases.
std::unique_ptr<bench::ManagerScope> g_manager;
std::vector<std::shared_ptr<service::IService>> g_services;  // one per ThreadKeys() entry
// A manager over the fake modules of the tests, and its hot service.
std::unique_ptr<bench::ManagerScope> g_fakeManager;
std::shared_ptr<service::IService> g_fakeService;
std::unique_ptr<bench::OpenTableFloor> g_tableFloor;
std::vector<std::shared_ptr<bench::SessionFloor>> g_sessionFloors;  // one per ThreadKeys() entry
std::shared_ptr<bench::SessionFloor> g_fakeSessionFloor;
std::unique_ptr<bench::CfgKeys> g_keys;
std::unique_ptr<service::IServiceCfgImpl> g_cfgImpl;
service::IServiceCfg* g_cfg = nullptr;  // reached through the interface, as modules do
std::unique_ptr<bench::FloorStore> g_floorStore;
std::vector<const char*> g_narrowLookups;
std::vector<const wchar_t*> g_wideLookups;

[[noreturn]] void Fail(const char* what, const char* detail) {
  std::fprintf(stderr, "bench: %s %s\n", what, detail);
  std::abort();
}

void SetupManager(const benchmark::State&) {
  g_manager = std::make_unique<bench::ManagerScope>(bench::ExamplesDir());
  if (!g_manager->mgr()) Fail("no manager", "");
  // First requests: load and describe the modules, cache the guarded services.
  for (const char* key : bench::ThreadKeys()) {
    g_services.push_back(g_manager->mgr()->GetService(key));
    if (!g_services.back()) Fail("the manager gave no service for", key);
  }
}
void TeardownManager(const benchmark::State&) {
  g_services.clear();
  g_manager.reset();
}

void SetupFakeManager(const benchmark::State&) {
  g_fakeManager = std::make_unique<bench::ManagerScope>(bench::FakeModulesDir());
  g_fakeService =
      g_fakeManager->mgr() ? g_fakeManager->mgr()->GetService(bench::HotServiceKey()) : nullptr;
  if (!g_fakeService) Fail("the fake modules' manager gave no service for", bench::HotServiceKey());
}
void TeardownFakeManager(const benchmark::State&) {
  g_fakeService.reset();
  g_fakeManager.reset();
}

void SetupTableFloor(const benchmark::State&) {
  g_tableFloor = std::make_unique<bench::OpenTableFloor>();
}
void TeardownTableFloor(const benchmark::State&) { g_tableFloor.reset(); }

void SetupSessionFloors(const benchmark::State&) {
  for (const char* key : bench::ThreadKeys()) {
    g_sessionFloors.push_back(
        std::make_shared<bench::SessionFloor>(bench::ExamplesDir(), bench::ModuleOfKey(key), key));
    if (!g_sessionFloors.back()->ok()) Fail("could not create the raw service of", key);
  }
}
void TeardownSessionFloors(const benchmark::State&) { g_sessionFloors.clear(); }

void SetupFakeSessionFloor(const benchmark::State&) {
  g_fakeSessionFloor = std::make_shared<bench::SessionFloor>(
      bench::FakeModulesDir(), bench::HotModuleBaseName(), bench::HotServiceKey());
  if (!g_fakeSessionFloor->ok()) {
    Fail("could not create the fake raw service of", bench::HotServiceKey());
  }
}
void TeardownFakeSessionFloor(const benchmark::State&) { g_fakeSessionFloor.reset(); }

void MakeLookups() {
  g_keys = std::make_unique<bench::CfgKeys>();
  g_narrowLookups.clear();
  g_wideLookups.clear();
  for (std::size_t index : g_keys->order) {
    g_narrowLookups.push_back(g_keys->narrow[index].c_str());
    g_wideLookups.push_back(g_keys->wide[index].c_str());
  }
}

void SetupCfg(const benchmark::State&) {
  MakeLookups();
  g_cfgImpl = std::make_unique<service::IServiceCfgImpl>();
  g_cfg = bench::AsInterface(g_cfgImpl.get());
  for (const std::string& key : g_keys->narrow) g_cfg->Insert(key.c_str(), "value");
}
void TeardownCfg(const benchmark::State&) {
  g_cfg = nullptr;
  g_cfgImpl.reset();
}

void SetupFloorStore(const benchmark::State&) {
  MakeLookups();
  g_floorStore = std::make_unique<bench::FloorStore>(*g_keys);
}
void TeardownFloorStore(const benchmark::State&) { g_floorStore.reset(); }

// The key of this thread in a one-key case (every thread the same) or a different-keys
// case (each thread its own).
const char* KeyOf(const benchmark::State& state, bool differentKeys) {
  const std::size_t index = differentKeys ? static_cast<std::size_t>(state.thread_index()) : 0;
  return bench::ThreadKeys()[index];
}

// ---- 1. GetService of a cached service ----------------------------------------------------

void GetServiceLoop(benchmark::State& state, bool differentKeys) {
  service::IServiceMgr* mgr = g_manager->mgr();
  const char* key = KeyOf(state, differentKeys);
  for (auto _ : state) {
    std::shared_ptr<service::IService> service = mgr->GetService(key);
    benchmark::DoNotOptimize(service.get());
  }
  CountItems(state);
}

void GetServiceFloorLoop(benchmark::State& state, bool differentKeys) {
  const bench::OpenTableFloor* floor = g_tableFloor.get();
  const char* key = KeyOf(state, differentKeys);
  for (auto _ : state) {
    std::shared_ptr<service::IService> service = floor->Get(key);
    benchmark::DoNotOptimize(service.get());
  }
  CountItems(state);
}

void BM_GetService_Cached(benchmark::State& state) { GetServiceLoop(state, false); }
BENCHMARK(BM_GetService_Cached)
    ->Setup(SetupManager)
    ->Teardown(TeardownManager)
    ->Apply(OneToFourThreads);

void BM_GetService_Cached_Floor(benchmark::State& state) { GetServiceFloorLoop(state, false); }
BENCHMARK(BM_GetService_Cached_Floor)
    ->Setup(SetupTableFloor)
    ->Teardown(TeardownTableFloor)
    ->Apply(OneToFourThreads);

void BM_GetService_DifferentKeys(benchmark::State& state) { GetServiceLoop(state, true); }
BENCHMARK(BM_GetService_DifferentKeys)
    ->Setup(SetupManager)
    ->Teardown(TeardownManager)
    ->Apply(TwoAndFourThreads);

void BM_GetService_DifferentKeys_Floor(benchmark::State& state) {
  GetServiceFloorLoop(state, true);
}
BENCHMARK(BM_GetService_DifferentKeys_Floor)
    ->Setup(SetupTableFloor)
    ->Teardown(TeardownTableFloor)
    ->Apply(TwoAndFourThreads);

// ---- 2. and 3. Sessions -------------------------------------------------------------------

void SessionLoop(benchmark::State& state, bool differentKeys) {
  const std::size_t index = differentKeys ? static_cast<std::size_t>(state.thread_index()) : 0;
  service::IService* service = g_services[index].get();
  for (auto _ : state) {
    service::ISession* session = service->CreateSession(nullptr);
    benchmark::DoNotOptimize(service->DestroySession(session));
  }
  CountItems(state);
}

void SessionFloorLoop(benchmark::State& state, bool differentKeys) {
  const std::size_t index = differentKeys ? static_cast<std::size_t>(state.thread_index()) : 0;
  bench::SessionFloor* floor = g_sessionFloors[index].get();
  for (auto _ : state) benchmark::DoNotOptimize(floor->RoundTrip());
  CountItems(state);
}

void BM_Session_RoundTrip(benchmark::State& state) { SessionLoop(state, false); }
BENCHMARK(BM_Session_RoundTrip)
    ->Setup(SetupManager)
    ->Teardown(TeardownManager)
    ->Apply(OneToFourThreads);

void BM_Session_RoundTrip_Floor(benchmark::State& state) { SessionFloorLoop(state, false); }
BENCHMARK(BM_Session_RoundTrip_Floor)
    ->Setup(SetupSessionFloors)
    ->Teardown(TeardownSessionFloors)
    ->Apply(OneToFourThreads);

void BM_Session_DifferentKeys(benchmark::State& state) { SessionLoop(state, true); }
BENCHMARK(BM_Session_DifferentKeys)
    ->Setup(SetupManager)
    ->Teardown(TeardownManager)
    ->Apply(TwoAndFourThreads);

void BM_Session_DifferentKeys_Floor(benchmark::State& state) { SessionFloorLoop(state, true); }
BENCHMARK(BM_Session_DifferentKeys_Floor)
    ->Setup(SetupSessionFloors)
    ->Teardown(TeardownSessionFloors)
    ->Apply(TwoAndFourThreads);

// A round trip while range(0) other sessions stay live on the same service, made before
// the timing and destroyed after it: the cost of a service's records as they grow.
void LiveSessionArgs(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(1000)->Arg(100000);
  WithMin(b);
}

void BM_Session_Live(benchmark::State& state) {
  service::IService* service = g_services.front().get();
  std::vector<service::ISession*> live(static_cast<std::size_t>(state.range(0)));
  for (service::ISession*& session : live) session = service->CreateSession(nullptr);
  for (auto _ : state) {
    service::ISession* session = service->CreateSession(nullptr);
    benchmark::DoNotOptimize(service->DestroySession(session));
  }
  for (service::ISession* session : live) {
    if (service->DestroySession(session) != 0) state.SkipWithError("a live session was lost");
  }
}
BENCHMARK(BM_Session_Live)->Setup(SetupManager)->Teardown(TeardownManager)->Apply(LiveSessionArgs);

void BM_Session_Live_Floor(benchmark::State& state) {
  bench::SessionFloor* floor = g_sessionFloors.front().get();
  std::vector<service::ISession*> live(static_cast<std::size_t>(state.range(0)));
  for (service::ISession*& session : live) session = floor->Create();
  for (auto _ : state) benchmark::DoNotOptimize(floor->RoundTrip());
  for (service::ISession* session : live) floor->Destroy(session);
}
BENCHMARK(BM_Session_Live_Floor)
    ->Setup(SetupSessionFloors)
    ->Teardown(TeardownSessionFloors)
    ->Apply(LiveSessionArgs);

void BM_Session_Shared(benchmark::State& state) {
  service::IService* service = g_services.front().get();
  for (auto _ : state) {
    std::shared_ptr<service::ISession> session = service->CreateSessionShared(nullptr);
    benchmark::DoNotOptimize(session.get());
  }
}
BENCHMARK(BM_Session_Shared)->Setup(SetupManager)->Teardown(TeardownManager)->Apply(WithMin);

void BM_Session_Shared_Floor(benchmark::State& state) {
  bench::SessionFloor* floor = g_sessionFloors.front().get();
  for (auto _ : state) {
    std::shared_ptr<service::ISession> session = floor->CreateShared();
    benchmark::DoNotOptimize(session.get());
  }
}
BENCHMARK(BM_Session_Shared_Floor)
    ->Setup(SetupSessionFloors)
    ->Teardown(TeardownSessionFloors)
    ->Apply(WithMin);

// The test fake module's round trip is the module's own cost many times over (its
// counters and bookkeeping); kept, labelled, beside the example module's.
void BM_Session_FakeModule(benchmark::State& state) {
  service::IService* service = g_fakeService.get();
  for (auto _ : state) {
    service::ISession* session = service->CreateSession(nullptr);
    benchmark::DoNotOptimize(service->DestroySession(session));
  }
}
BENCHMARK(BM_Session_FakeModule)
    ->Setup(SetupFakeManager)
    ->Teardown(TeardownFakeManager)
    ->Apply(WithMin);

void BM_Session_FakeModule_Floor(benchmark::State& state) {
  bench::SessionFloor* floor = g_fakeSessionFloor.get();
  for (auto _ : state) benchmark::DoNotOptimize(floor->RoundTrip());
}
BENCHMARK(BM_Session_FakeModule_Floor)
    ->Setup(SetupFakeSessionFloor)
    ->Teardown(TeardownFakeSessionFloor)
    ->Apply(WithMin);

// The module alone, for the breakdown: its own round trip, and its own shared variant.
void BM_Part_ModuleRoundTrip(benchmark::State& state) {
  bench::DirectService& module = g_sessionFloors.front()->module();
  for (auto _ : state) benchmark::DoNotOptimize(module.RoundTrip());
}
BENCHMARK(BM_Part_ModuleRoundTrip)
    ->Setup(SetupSessionFloors)
    ->Teardown(TeardownSessionFloors)
    ->Apply(WithMin);

void BM_Part_SharedDirect(benchmark::State& state) {
  service::IService* raw = g_sessionFloors.front()->module().raw();
  for (auto _ : state) {
    std::shared_ptr<service::ISession> session = raw->CreateSessionShared(nullptr);
    benchmark::DoNotOptimize(session.get());
  }
}
BENCHMARK(BM_Part_SharedDirect)
    ->Setup(SetupSessionFloors)
    ->Teardown(TeardownSessionFloors)
    ->Apply(WithMin);

// ---- 4. The configuration store -----------------------------------------------------------

// Cycles through the lookup keys, handing each to `call`; the same loop for the store and
// its floor, so the two differ only in what they call.
template <typename Keys, typename Call>
void CycleKeys(benchmark::State& state, const Keys& keys, Call call) {
  const std::size_t count = keys.size();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(call(keys[i]));
    if (++i == count) i = 0;
  }
}

void BM_Cfg_GetNarrow(benchmark::State& state) {
  service::IServiceCfg* cfg = g_cfg;
  CycleKeys(state, g_narrowLookups, [cfg](const char* key) { return cfg->Get(key); });
}
BENCHMARK(BM_Cfg_GetNarrow)->Setup(SetupCfg)->Teardown(TeardownCfg)->Apply(WithMin);

void BM_Cfg_GetNarrow_Floor(benchmark::State& state) {
  bench::FloorStore* store = g_floorStore.get();
  CycleKeys(state, g_narrowLookups, [store](const char* key) { return store->Get(key); });
}
BENCHMARK(BM_Cfg_GetNarrow_Floor)
    ->Setup(SetupFloorStore)
    ->Teardown(TeardownFloorStore)
    ->Apply(WithMin);

void BM_Cfg_GetWide(benchmark::State& state) {
  service::IServiceCfg* cfg = g_cfg;
  CycleKeys(state, g_wideLookups, [cfg](const wchar_t* key) { return cfg->Get(key); });
}
BENCHMARK(BM_Cfg_GetWide)->Setup(SetupCfg)->Teardown(TeardownCfg)->Apply(WithMin);

void BM_Cfg_GetWide_Floor(benchmark::State& state) {
  bench::FloorStore* store = g_floorStore.get();
  CycleKeys(state, g_wideLookups, [store](const wchar_t* key) { return store->Get(key); });
}
BENCHMARK(BM_Cfg_GetWide_Floor)
    ->Setup(SetupFloorStore)
    ->Teardown(TeardownFloorStore)
    ->Apply(WithMin);

// A narrow Insert of a key that is already there (the store does not grow): the log line,
// the two code page conversions and the lookups; no figure target, for the breakdown.
void BM_Cfg_InsertNarrow(benchmark::State& state) {
  service::IServiceCfg* cfg = g_cfg;
  CycleKeys(state, g_narrowLookups, [cfg](const char* key) { return cfg->Insert(key, "other"); });
}
BENCHMARK(BM_Cfg_InsertNarrow)->Setup(SetupCfg)->Teardown(TeardownCfg)->Apply(WithMin);

void BM_Cfg_InsertNarrow_Floor(benchmark::State& state) {
  bench::FloorStore* store = g_floorStore.get();
  CycleKeys(state, g_narrowLookups,
            [store](const char* key) { return store->Insert(key, "other"); });
}
BENCHMARK(BM_Cfg_InsertNarrow_Floor)
    ->Setup(SetupFloorStore)
    ->Teardown(TeardownFloorStore)
    ->Apply(WithMin);

// ---- 5. A manager's Init, its first request and its whole life ----------------------------

// Init of a manager that is not the first of the process (the benchmark makes thousands).
void BM_Mgr_Init(benchmark::State& state) {
  const std::string directory = bench::ExamplesDir();
  Region region;
  for (auto _ : state) {
    service::ZOLServiceMrgInit();
    service::IServiceMgr* mgr = service::ZOLServiceMrgAcqire();
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    region.Start();
    mgr->Init(directory.c_str());
    region.Stop(state);
    service::ZOLServiceMrgUnInit();
  }
  region.Report(state);
}
BENCHMARK(BM_Mgr_Init)->UseManualTime()->Apply(WithMin);

void BM_Mgr_Init_Floor(benchmark::State& state) {
  const std::string directory = bench::ExamplesDir();
  bench::PlainSettings settings;
  settings.Insert("NoGPUEncodeTest", "");
  bench::InitFloor init(&settings);
  Region region;
  for (auto _ : state) {
    region.Start();
    benchmark::DoNotOptimize(init.Run(directory.c_str()));
    region.Stop(state);
    init.Clear();
  }
  region.Report(state);
}
BENCHMARK(BM_Mgr_Init_Floor)->UseManualTime()->Apply(WithMin);

void BM_Mgr_Cycle(benchmark::State& state) {
  const std::string directory = bench::ExamplesDir();
  Region region;
  for (auto _ : state) {
    region.Start();
    service::ZOLServiceMrgInit();
    service::IServiceMgr* mgr = service::ZOLServiceMrgAcqire();
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr->Init(directory.c_str());
    service::ZOLServiceMrgUnInit();
    region.Stop(state);
  }
  region.Report(state);
}
BENCHMARK(BM_Mgr_Cycle)->UseManualTime()->Apply(WithMin);

void BM_Mgr_Cycle_Floor(benchmark::State& state) {
  const std::string directory = bench::ExamplesDir();
  Region region;
  for (auto _ : state) {
    region.Start();
    {
      bench::DirectManager mgr;
      mgr.Init(directory.c_str());
    }
    region.Stop(state);
  }
  region.Report(state);
}
BENCHMARK(BM_Mgr_Cycle_Floor)->UseManualTime()->Apply(WithMin);

// Set when a library was still mapped after its manager (or loader) let it go: the next
// load is then no real load, and the figures say less.
bool g_stillMapped = false;

void CheckUnmapped(const std::string& path) {
  if (bench::LibraryMapped(path)) g_stillMapped = true;
}

// The first request of an example module's service on a fresh manager: the library
// loaded, its record read, init, the raw service made and wrapped twice.
void BM_Mgr_FirstGetService(benchmark::State& state) {
  const std::string directory = bench::ExamplesDir();
  const std::string path = bench::ModulePath(directory, bench::HotModuleBaseName());
  Region region;
  for (auto _ : state) {
    service::ZOLServiceMrgInit();
    service::IServiceMgr* mgr = service::ZOLServiceMrgAcqire();
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr->Init(directory.c_str());
    region.Start();
    std::shared_ptr<service::IService> service = mgr->GetService(bench::HotServiceKey());
    region.Stop(state);
    if (!service) state.SkipWithError("no service");
    service.reset();
    service::ZOLServiceMrgUnInit();
    CheckUnmapped(path);
  }
  region.Report(state);
  state.counters["still_mapped"] = g_stillMapped ? 1 : 0;
}
BENCHMARK(BM_Mgr_FirstGetService)->UseManualTime()->Apply(WithMin);

void BM_Mgr_FirstGetService_Floor(benchmark::State& state) {
  const std::string path = bench::ModulePath(bench::ExamplesDir(), bench::HotModuleBaseName());
  bench::FirstRequestFloor floor(path, bench::HotServiceKey());
  Region region;
  for (auto _ : state) {
    region.Start();
    service::IService* raw = floor.Request();
    region.Stop(state);
    if (raw == nullptr) state.SkipWithError("the floor made no service");
    floor.Reset();
    CheckUnmapped(path);
  }
  region.Report(state);
  state.counters["still_mapped"] = g_stillMapped ? 1 : 0;
}
BENCHMARK(BM_Mgr_FirstGetService_Floor)->UseManualTime()->Apply(WithMin);

// A host that trims: ReleaseIdleServices lets the cached (idle) service go, and the next
// GetService of its key makes a new one (the module is described already).
void BM_Mgr_TrimCycle(benchmark::State& state) {
  service::IServiceMgrEx* mgr = g_manager->mgr();
  g_services.clear();  // the host holds no service: it is idle
  for (auto _ : state) {
    mgr->ReleaseIdleServices();
    std::shared_ptr<service::IService> service = mgr->GetService(bench::HotServiceKey());
    benchmark::DoNotOptimize(service.get());
  }
}
BENCHMARK(BM_Mgr_TrimCycle)->Setup(SetupManager)->Teardown(TeardownManager)->Apply(WithMin);

void BM_Mgr_TrimCycle_Floor(benchmark::State& state) {
  bench::TrimFloor floor(bench::ExamplesDir());
  if (!floor.ok()) Fail("the trim floor has no service of", bench::HotServiceKey());
  floor.Request(bench::HotServiceKey());
  for (auto _ : state) {
    floor.Trim();
    std::shared_ptr<service::IService> service = floor.Request(bench::HotServiceKey());
    benchmark::DoNotOptimize(service.get());
  }
}
BENCHMARK(BM_Mgr_TrimCycle_Floor)->Apply(WithMin);

// ---- 6. The preload of every module -------------------------------------------------------

void BM_Mgr_Preload(benchmark::State& state) {
  const std::string directory = bench::FakeModulesDir();
  const std::vector<std::string> paths = bench::FakeModulePaths();
  const std::string& probe = paths.back();
  int modulesLoaded = -1;
  Region region;
  for (auto _ : state) {
    service::ZOLServiceMrgInit();
    auto* mgr = static_cast<service::ServiceMgr*>(
        static_cast<service::IServiceMgrEx*>(service::ZOLServiceMrgAcqire()));
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr->Init(directory.c_str());
    // The host's first request for the GPU service starts the walk over all shells.
    region.Start();
    std::shared_ptr<service::IService> gpu = mgr->GetService(service::GpuServiceGuid);
    mgr->WaitForPreload();
    region.Stop(state);
    if (!gpu) state.SkipWithError("no GPU service: the preload did not start");
    if (modulesLoaded < 0) {  // once: every module library is in after the walk
      modulesLoaded = 0;
      for (const std::string& path : paths) modulesLoaded += bench::LibraryMapped(path) ? 1 : 0;
    }
    gpu.reset();
    service::ZOLServiceMrgUnInit();
    CheckUnmapped(probe);
  }
  region.Report(state);
  state.counters["modules_loaded"] = modulesLoaded;
  state.counters["still_mapped"] = g_stillMapped ? 1 : 0;
}
BENCHMARK(BM_Mgr_Preload)->UseManualTime()->Apply(WithMin);

void BM_Mgr_Preload_RawLoader(benchmark::State& state) {
  const std::vector<std::string> paths = bench::FakeModulePaths();
  bench::RawLoader loader(paths);
  Region region;
  for (auto _ : state) {
    region.Start();
    const std::size_t resolved = loader.LoadAll();
    region.Stop(state);
    if (resolved != paths.size()) state.SkipWithError("a module library did not load");
    loader.FreeAll();
    CheckUnmapped(paths.back());
  }
  region.Report(state);
  state.counters["libraries"] = static_cast<double>(paths.size());
  state.counters["still_mapped"] = g_stillMapped ? 1 : 0;
}
BENCHMARK(BM_Mgr_Preload_RawLoader)->UseManualTime()->Apply(WithMin);

// ---- Ingredients, for the breakdown --------------------------------------------------------

// The raw loader, then each library's module entry called once (the module's own first
// use: its code and data touched, its records built), for the breakdown of the preload.
void BM_Part_LoaderAndEntry(benchmark::State& state) {
  const std::vector<std::string> paths = bench::FakeModulePaths();
  Region region;
  for (auto _ : state) {
    std::vector<service::os::LibraryHandle> handles;
    handles.reserve(paths.size());
    region.Start();
    for (const std::string& path : paths) {
      service::os::LibraryHandle handle = service::os::LoadLibraryUtf8(path).value();
      auto entry = reinterpret_cast<service::GetServiceModuleInfoFn>(
          service::os::FindSymbol(handle, "GetServiceModuleInfo"));
      const service::ServiceModuleInfo* records = nullptr;
      uint32_t count = 0;
      if (entry != nullptr) entry(&records, &count);
      benchmark::DoNotOptimize(records);
      handles.push_back(handle);
    }
    region.Stop(state);
    for (service::os::LibraryHandle handle : handles) service::os::FreeLibraryHandle(handle);
  }
  region.Report(state);
}
BENCHMARK(BM_Part_LoaderAndEntry)->UseManualTime()->Apply(WithMin);

int RawLoaderThreadBody(void* loader) {
  static_cast<bench::RawLoader*>(loader)->LoadAll();
  return 0;
}

// The raw loader run on a thread of its own, started and joined inside the timing, as the
// preload is.
void BM_Part_LoaderOnThread(benchmark::State& state) {
  bench::RawLoader loader(bench::FakeModulePaths());
  Region region;
  for (auto _ : state) {
    region.Start();
    std::unique_ptr<service::os::Thread> thread =
        service::os::StartThread(&RawLoaderThreadBody, &loader).value();
    thread->Join();
    region.Stop(state);
    loader.FreeAll();
  }
  region.Report(state);
}
BENCHMARK(BM_Part_LoaderOnThread)->UseManualTime()->Apply(WithMin);

void BM_Part_LogLine(benchmark::State& state) {
  for (auto _ : state) {
    ZovuLogPrint("mgr", 4, "%s key[%s] value[%s]", "service::IServiceCfgImpl::Insert",
                 "bench.setting.key.0001", "value");
  }
}
BENCHMARK(BM_Part_LogLine)->Apply(WithMin);

// One session's report to the resource monitor and its removal, as the wrap makes them.
void BM_Part_VigiloPair(benchmark::State& state) {
  auto resource = std::make_unique<int>(0);
  for (auto _ : state) {
    vigilo::AddResource("playback", resource.get());
    vigilo::RemoveResource("playback", resource.get());
  }
}
BENCHMARK(BM_Part_VigiloPair)->Apply(WithMin);

void BM_Part_OemToWide(benchmark::State& state) {
  const std::string key = "bench.setting.key.0001";
  for (auto _ : state) {
    benchmark::DoNotOptimize(service::os::OemToWide(key));
  }
}
BENCHMARK(BM_Part_OemToWide)->Apply(WithMin);

void BM_Part_WeakLock(benchmark::State& state) {
  auto strong = std::make_shared<int>(1);
  std::weak_ptr<int> weak = strong;
  for (auto _ : state) {
    std::shared_ptr<int> locked = weak.lock();
    benchmark::DoNotOptimize(locked.get());
  }
}
BENCHMARK(BM_Part_WeakLock)->Apply(WithMin);

// The processor report's queries, as the first Init of a process makes them.
void BM_Part_ProcessorReportGathered(benchmark::State& state) {
  for (auto _ : state) {
    service::ProcessorReport report = service::GatherProcessorReport();
    benchmark::DoNotOptimize(report.logicalCores);
  }
}
BENCHMARK(BM_Part_ProcessorReportGathered)->Apply(WithMin);

// The kept report, as every later Init reads it.
void BM_Part_ProcessorReportKept(benchmark::State& state) {
  for (auto _ : state) {
    const service::ProcessorReport& report = service::QueryProcessorReport();
    benchmark::DoNotOptimize(report.logicalCores);
  }
}
BENCHMARK(BM_Part_ProcessorReportKept)->Apply(WithMin);

int ThreadBody(void*) { return 0; }

void BM_Part_ThreadStartJoin(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<service::os::Thread> thread =
        service::os::StartThread(&ThreadBody, nullptr).value();
    thread->Join();
  }
}
BENCHMARK(BM_Part_ThreadStartJoin)->Apply(WithMin);

}  // namespace

int main(int argc, char** argv) {
  bench::PrepareProcess();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_stillMapped) {
    std::fprintf(stderr,
                 "bench: warning: a module library stayed mapped after its last "
                 "release; the load figures measure no real load\n");
  }
  return 0;
}
