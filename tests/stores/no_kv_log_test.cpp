// A process in which the host's path/log library cannot be found: the manager is built,
// initialised and destroyed as usual, and nothing is logged about the missing library.
// This program runs from a folder of its own that holds no KV_log library.
#include <gtest/gtest.h>

#include <string>

#include "hostlib_test_api.h"
#include "service/manager/core/mgr.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "tests/support/host_records.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"

namespace service {
namespace {

using testing_support::LogLine;

TEST(NoKvLog, ManagerWorksWithoutTheLibraryAndSaysNothingAboutIt) {
  // The premise: the library is out of reach of this process.
  os::LibraryHandle reachable = os::LoadHostLibrary(hostlib::kKvLogLibraryName).value();
  if (reachable != nullptr) os::FreeLibraryHandle(reachable);
  ASSERT_EQ(reachable, nullptr) << hostlib::kKvLogLibraryName << " was found";

  testing_support::TempDir probeDir;
  testing_support::LogCapture log;
  testing_support::VigiloReset();

  ServiceMgr* mgr = CreateServiceMgr();
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(hostlib::KVLogEx.load(), nullptr);
  EXPECT_EQ(hostlib::GetAppPath.load(), nullptr);
  EXPECT_EQ(hostlib::SetAppPath.load(), nullptr);
  EXPECT_EQ(hostlib::SetAppResourcePath.load(), nullptr);

  IServiceCfg* cfg = mgr->GetServiceCfg();
  ASSERT_NE(cfg, nullptr);
  // A probe directory is configured: without the library the probe must not start.
  EXPECT_TRUE(cfg->Insert("SetCfgPath", probeDir.Utf8().c_str()));
  EXPECT_EQ(mgr->Init(probeDir.Utf8().c_str()), 0);
  EXPECT_STREQ(cfg->Get("SetCfgPath"), probeDir.Utf8().c_str());
  EXPECT_EQ(mgr->Release(), 0);

  EXPECT_EQ(testing_support::VigiloCount(kVigiloCreate), 1);
  EXPECT_EQ(testing_support::VigiloCount(kVigiloDestroy), 1);
  for (const LogLine& line : log.Lines()) {
    EXPECT_LT(line.level, 6) << line;
    EXPECT_EQ(line.text.find("KV_log"), std::string::npos) << line;
    EXPECT_EQ(line.text.find("KVLog"), std::string::npos) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(probeDir.path() / "GpuEncodeTypeXml.xml"));
}

}  // namespace
}  // namespace service
