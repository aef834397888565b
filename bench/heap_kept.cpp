// Memory a case keeps: the process's heap in use (glibc's mallinfo2: bytes allocated by
// malloc, mmapped blocks included) before and after many operations, through the public
// interface, and the same for the case's floor. Each case runs in a process of its own,
// so that what one leaves (the monitor's grown tables, say) is not counted by another.
//
//   servicemgr_heap CASE [COUNT]
//
// CASE: ledger, ledger_floor: COUNT sessions (default 100000) made on one service and
//       held live, then all destroyed;
//       trim, trim_floor: COUNT cycles (default 100000) of ReleaseIdleServices (the
//       service idle) and GetService of the same key.
// Prints "CASE COUNT before_bytes live_bytes after_bytes": live_bytes is the heap with
// the sessions live (ledger) or after the first cycle (trim).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "service_api.h"

namespace {

long long HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

struct Figures {
  long long before = 0;
  long long live = 0;
  long long after = 0;
};

// Sessions made with `make`, held, then given back with `destroy`.
template <typename Make, typename Destroy>
Figures Ledger(long count, Make make, Destroy destroy) {
  // One round trip first: everything a first session allocates once is in place.
  destroy(make());
  std::vector<service::ISession*> live(static_cast<std::size_t>(count));
  Figures figures;
  figures.before = HeapInUse();
  for (service::ISession*& session : live) session = make();
  figures.live = HeapInUse();
  for (service::ISession* session : live) destroy(session);
  figures.after = HeapInUse();
  return figures;
}

template <typename Cycle>
Figures Cycles(long count, Cycle cycle) {
  cycle();
  Figures figures;
  figures.before = HeapInUse();
  cycle();
  figures.live = HeapInUse();
  for (long i = 1; i < count; ++i) cycle();
  figures.after = HeapInUse();
  return figures;
}

bool Run(const std::string& which, long count, Figures* figures) {
  const char* key = bench::HotServiceKey();
  if (which == "ledger" || which == "trim") {
    bench::ManagerScope scope(bench::ExamplesDir());
    service::IServiceMgrEx* mgr = scope.mgr();
    std::shared_ptr<service::IService> service = mgr ? mgr->GetService(key) : nullptr;
    if (!service) return false;
    if (which == "ledger") {
      *figures = Ledger(
          count, [&service] { return service->CreateSession(nullptr); },
          [&service](service::ISession* session) { service->DestroySession(session); });
    } else {
      service.reset();  // the host holds no service: it is idle
      *figures = Cycles(count, [mgr, key] {
        mgr->ReleaseIdleServices();
        std::shared_ptr<service::IService> again = mgr->GetService(key);
        if (!again) std::abort();
      });
    }
    return true;
  }
  if (which == "ledger_floor") {
    auto floor = std::make_shared<bench::SessionFloor>(bench::ExamplesDir(),
                                                       bench::HotModuleBaseName(), key);
    if (!floor->ok()) return false;
    *figures = Ledger(
        count, [&floor] { return floor->Create(); },
        [&floor](service::ISession* session) { floor->Destroy(session); });
    return true;
  }
  if (which == "trim_floor") {
    bench::TrimFloor floor(bench::ExamplesDir());
    if (!floor.ok() || !floor.Request(key)) return false;
    *figures = Cycles(count, [&floor, key] {
      floor.Trim();
      if (!floor.Request(key)) std::abort();
    });
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ledger|ledger_floor|trim|trim_floor [COUNT]\n", argv[0]);
    return 2;
  }
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 100000;
  if (count <= 0) return 2;
  bench::PrepareProcess();
  Figures figures;
  if (!Run(argv[1], count, &figures)) {
    std::fprintf(stderr, "case '%s' failed or unknown\n", argv[1]);
    return 1;
  }
  std::printf("%s %ld %lld %lld %lld\n", argv[1], count, figures.before, figures.live,
              figures.after);
  return 0;
}
