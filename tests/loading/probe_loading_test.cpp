// Where the GPU probe that Init starts finds what the probe library needs. The probe
// library (kvCUDA in a fixture folder that KV_log reports as the application folder) needs
// a GPU runtime that is not beside it; the working directory holds a planted runtime,
// which must never run, with no request of the host's. Windows: only the genuine runtime
// on PATH may be loaded with the probe library. POSIX: the genuine one in the probe
// library's run path, while LD_LIBRARY_PATH has an element that names the working
// directory (tests/loading/CMakeLists.txt).
#if defined(_WIN32)
#include <windows.h>
#endif
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostlib_test_api.h"
#include "service/platform/probe/probe_messages.h"
#include "service_api.h"
#include "tests/loading/planted.h"
#include "tests/support/test_paths.h"
#if defined(_WIN32)
#include "tests/loading/on_path.h"
#endif

namespace service {
namespace {

namespace fs = std::filesystem;

fs::path FixtureDir(const char* name) {
  return fs::absolute(fs::u8path(LOADING_FIXTURES_DIR) / name);
}

std::vector<std::wstring> ProbeMessages() {
  std::vector<std::wstring> messages;
  for (int i = 0; i < KVLogTestMessageCount(); ++i) {
    wchar_t text[256] = {};
    if (KVLogTestGetMessage(i, text, 256) >= 0) messages.emplace_back(text);
  }
  return messages;
}

// A host's whole road with the probe on: the probe thread starts at Init and is joined
// when the last UnInit destroys the manager.
void InitAndUnInitWithTheProbe(const testing_support::TempDir& xmlDir) {
  ZOLServiceMrgInit();
  IServiceMgr* mgr = ZOLServiceMrgAcqire();
  ASSERT_NE(mgr, nullptr);
  mgr->GetServiceCfg()->Insert("SetCfgPath", xmlDir.Utf8().c_str());
  EXPECT_EQ(mgr->Init(testing_support::PathUtf8(FixtureDir("gpu_app")).c_str()), 0);
  ZOLServiceMrgUnInit();
}

#if defined(_WIN32)
TEST(ProbeLibraryDependencies, ComeFromPathAndNeverFromTheWorkingDirectory) {
  ASSERT_TRUE(fs::exists(fs::current_path() / "loading_gpu_runtime.dll"));  // the planted one
  KVLogTestSetAppPath(FixtureDir("gpu_app").wstring().c_str());
  struct Case {
    const char* name;
    bool runtimeOnPath;
    const wchar_t* message;
  };
  // In this order: the probe library stays loaded once it has loaded.
  const Case cases[] = {
      {"the runtime nowhere but in the working directory", false, kProbeMessageLoadFailed},
      {"the runtime on PATH", true, kProbeMessageSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loading_test::ForgetPlanted();
    KVLogTestReset();
    std::unique_ptr<loading_test::OnPath> onPath;
    if (c.runtimeOnPath) onPath = std::make_unique<loading_test::OnPath>(FixtureDir("gpu_runtime"));
    testing_support::TempDir xmlDir("svcmgr-probe-loading");
    InitAndUnInitWithTheProbe(xmlDir);
    EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{c.message});
    EXPECT_EQ(loading_test::PlantedRan(), "") << "the planted runtime ran";
  }
}
#else
TEST(ProbeLibraryDependencies, ComeFromItsRunPathAndNeverFromTheWorkingDirectory) {
  ASSERT_TRUE(fs::exists(fs::current_path() / "loading_gpu_runtime.so"));  // the planted one
  KVLogTestSetAppPath(FixtureDir("gpu_app").wstring().c_str());
  loading_test::ForgetPlanted();
  KVLogTestReset();
  testing_support::TempDir xmlDir("svcmgr-probe-loading");
  InitAndUnInitWithTheProbe(xmlDir);
  EXPECT_EQ(ProbeMessages(), std::vector<std::wstring>{kProbeMessageSuccess});
  EXPECT_EQ(loading_test::PlantedRan(), "") << "the planted runtime ran";
}
#endif

}  // namespace
}  // namespace service
