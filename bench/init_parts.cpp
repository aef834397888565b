// Init and its parts, timed one by one; no comparison and no target, for the breakdown.
// Needs nothing but the manager and the host libraries, so it also runs under Wine,
// where the hidden window and the processor report's registry queries cost more.
//
//   servicemgr_init_parts [ROUNDS]
//
// Prints a Markdown table: wall time of each part, the least of ROUNDS (default 50).
// The first row is the process's first Init, measured once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/plain_init.h"
#include "service/manager/stores/service_cfg.h"
#include "service/platform/processor/processor_report.h"
#include "service/platform/window/hidden_window.h"
#include "service_api.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The least of `rounds` timings of `part`, each of `repeat` calls, per call.
double Least(int rounds, int repeat, const std::function<void()>& part) {
  double least = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < repeat; ++i) part();
    least = std::min(least, MicrosecondsSince(start) / repeat);
  }
  return least;
}

// A manager brought up to just before Init, as a host does it; UnInit after.
service::IServiceMgr* NewManager() {
  service::ZOLServiceMrgInit();
  service::IServiceMgr* mgr = service::ZOLServiceMrgAcqire();
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  return mgr;
}

double TimeInit(const char* directory) {
  service::IServiceMgr* mgr = NewManager();
  const Clock::time_point start = Clock::now();
  mgr->Init(directory);
  const double micros = MicrosecondsSince(start);
  service::ZOLServiceMrgUnInit();
  return micros;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  // Nothing is loaded by Init: any folder will do.
  const char* directory = ".";

  const double firstInit = TimeInit(directory);
  double laterInit = 1e300;
  for (int round = 0; round < rounds; ++round) laterInit = std::min(laterInit, TimeInit(directory));

  const double gathered = Least(rounds, 1, [] {
    volatile int cores = service::GatherProcessorReport().logicalCores;
    (void)cores;
  });
  const double kept = Least(rounds, 1000, [] {
    volatile int cores = service::QueryProcessorReport().logicalCores;
    (void)cores;
  });
  const double lines =
      Least(rounds, 1, [] { bench::LogProcessorLines(service::QueryProcessorReport()); });
  bench::ShellEntries entries;
  double built = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    entries.Build(directory);
    built = std::min(built, MicrosecondsSince(start));
    entries.Clear();
  }
  bool windowMade = false;
  const double window = Least(rounds, 1, [&windowMade] {
    service::NativeWindowHandle made = service::CreateHiddenNativeWindow();
    windowMade = made != nullptr;
    service::CloseHiddenNativeWindow(made);
  });
  // Init publishes the window's handle only where there is a window.
  double insert = windowMade ? 1e300 : 0;
  for (int round = 0; windowMade && round < rounds; ++round) {
    service::IServiceCfgImpl cfg;
    const Clock::time_point start = Clock::now();
    cfg.Insert("NativeWindow", "00000000000A01B2");
    insert = std::min(insert, MicrosecondsSince(start));
  }
  const double rest = laterInit - (kept + lines + built + window + insert);

  std::printf("| part of Init | time |\n|---|---:|\n");
  std::printf("| Init, first manager of the process (once) | %.1f us |\n", firstInit);
  std::printf("| Init, a later manager | %.1f us |\n", laterInit);
  std::printf("| - processor report, queries (the first Init only) | %.1f us |\n", gathered);
  std::printf("| - processor report, kept (every later Init) | %.3f us |\n", kept);
  std::printf("| - the four [CPU] lines | %.1f us |\n", lines);
  std::printf("| - 99 map entries built plainly | %.1f us |\n", built);
  if (windowMade) {
    std::printf("| - hidden window created (its thread started) and closed | %.1f us |\n", window);
    std::printf("| - the \"NativeWindow\" setting inserted | %.1f us |\n", insert);
  } else {
    std::printf("| - hidden window (none on this platform) | %.3f us |\n", window);
  }
  // Parts timed apart may each have had a quieter round than the whole: a rest below zero
  // says only that it is lost in the noise.
  if (rest >= 0) {
    std::printf(
        "| - the rest (the manager's own shells beyond the plain entries, the probe "
        "switch) | %.1f us |\n",
        rest);
  } else {
    std::printf("| - the rest | within the noise |\n");
  }
  return 0;
}
