// Host threads hammer the manager while another brings it up and down. Bounded in
// rounds, not time; run under ThreadSanitizer and AddressSanitizer it shows the way
// through the exports free of races, use after free and leaks, and that nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/manager/exports/mgr_lifectrl.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"
#include "tests/support/everything_released.h"

namespace service {
namespace {

using fake_module::FakeModule;
using fake_module::ModulesDir;

constexpr int kHostThreads = 3;
constexpr int kRounds = 150;

const char* const kKeys[] = {PlaybackServiceGuid, PlaybackServiceGuid2, DecoderServiceGuid,
                             EngineServiceGuid, "SceneCut"};

// One host's use of the manager: its own Init around everything it holds, as a host
// must, so no service or session of it is alive at the last UnInit.
void UseOnce(const std::string& dir, int round, int thread) {
  ZOLServiceMrgInit();
  IServiceMgr* mgr = ZOLServiceMrgAcqire();
  ASSERT_NE(mgr, nullptr);
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "1");
  mgr->Init(dir.c_str());
  const char* key = kKeys[(round + thread) % (sizeof kKeys / sizeof kKeys[0])];
  if (std::shared_ptr<IService> svc = mgr->GetService(key)) {
    ISession* plain = svc->CreateSession(nullptr);
    std::shared_ptr<ISession> shared = svc->CreateSessionShared(nullptr);
    if (round % 3 == 0) mgr->GetServiceParam(key);
    if (plain != nullptr) svc->DestroySession(plain);
  }
  ZOLServiceMrgUnInit();
}

TEST(InitCycleStress, HostsObtainServicesWhileTheManagerComesAndGoes) {
  std::vector<std::unique_ptr<FakeModule>> modules;
  for (const char* base : {"svcplayback", "svcdecoder", "svcengine", "svcvideoanalysis"}) {
    modules.push_back(std::make_unique<FakeModule>(base));
    ASSERT_TRUE(modules.back()->ok());
  }
  const std::string dir = ModulesDir();

  std::atomic<bool> stop{false};
  std::thread cycler([&] {
    // Init/UnInit cycles of their own, with the last UnInit among them.
    while (!stop) {
      ZOLServiceMrgInit();
      if (IServiceMgrEx* mgr = static_cast<IServiceMgrEx*>(ZOLServiceMrgAcqire())) {
        mgr->ReportAliveSessions();
      }
      ZOLServiceMrgUnInit();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> hosts;
  for (int t = 0; t < kHostThreads; ++t) {
    hosts.emplace_back([&dir, t] {
      for (int round = 0; round < kRounds; ++round) UseOnce(dir, round, t);
    });
  }
  for (std::thread& host : hosts) host.join();
  stop = true;
  cycler.join();

  EXPECT_EQ(ServiceMgrInitCount(), 0);
  testing_support::ExpectNoManager();
  int created = 0;
  for (auto& module : modules) created += testing_support::ExpectModuleLeftNothing(*module);
  EXPECT_GT(created, 0);
}

}  // namespace
}  // namespace service
