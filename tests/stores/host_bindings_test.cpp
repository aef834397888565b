// The bindings to the host's path/log library, and the manager's calls into the host's
// resource monitor and the bindings when it is built and destroyed.
#include "service/platform/hostlibs/host_bindings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostlib_test_api.h"
#include "service/manager/core/mgr.h"
#include "service/manager/exports/mgr_lifectrl.h"
#include "tests/support/host_records.h"
#include "tests/support/log_capture.h"

namespace service {
namespace {

using testing_support::VigiloCall;

void* Bound(const char* name) {
  if (std::string(name) == "KVLogEx") return reinterpret_cast<void*>(hostlib::KVLogEx.load());
  if (std::string(name) == "GetAppPath") {
    return reinterpret_cast<void*>(hostlib::GetAppPath.load());
  }
  if (std::string(name) == "SetAppPath") {
    return reinterpret_cast<void*>(hostlib::SetAppPath.load());
  }
  return reinterpret_cast<void*>(hostlib::SetAppResourcePath.load());
}

const char* const kEntries[] = {"KVLogEx", "GetAppPath", "SetAppPath", "SetAppResourcePath"};

TEST(HostBindings, BindResolvesTheFourEntriesAndUnbindClearsThem) {
  testing_support::LogCapture log;
  for (const char* entry : kEntries) ASSERT_EQ(Bound(entry), nullptr) << entry;

  hostlib::KvLogBindingPtr binding = hostlib::BindKvLog();
  ASSERT_NE(binding, nullptr) << os::LoadHostLibrary(hostlib::kKvLogLibraryName).error().Describe();
  EXPECT_EQ(hostlib::CurrentKvLog(), binding);
  for (const char* entry : kEntries) {
    SCOPED_TRACE(entry);
    EXPECT_NE(Bound(entry), nullptr);
    EXPECT_EQ(Bound(entry), os::FindSymbol(binding->library(), entry));
  }
  EXPECT_EQ(reinterpret_cast<void*>(binding->entries().kvLogEx), Bound("KVLogEx"));
  EXPECT_EQ(reinterpret_cast<void*>(binding->entries().getAppPath), Bound("GetAppPath"));

  hostlib::UnbindKvLog(binding);
  for (const char* entry : kEntries) EXPECT_EQ(Bound(entry), nullptr) << entry;
  EXPECT_EQ(hostlib::CurrentKvLog(), nullptr);
  EXPECT_TRUE(log.Lines().empty());
}

// A manager that outlives the last uninit may be destroyed while a newer one is alive.
// The entries show the binding of the manager that bound last: an older one's going
// leaves them alone, the newer one's going clears them. Each load stays until its own
// holders let go.
TEST(HostBindings, OnlyTheCurrentBindingsGoingClearsTheEntries) {
  hostlib::KvLogBindingPtr older = hostlib::BindKvLog();
  hostlib::KvLogBindingPtr newer = hostlib::BindKvLog();
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);
  hostlib::KvLogBindingPtr olderKept = older;  // as a probe started under it holds it

  hostlib::UnbindKvLog(std::move(older));
  for (const char* entry : kEntries)
    EXPECT_EQ(Bound(entry), os::FindSymbol(newer->library(), entry));
  hostlib::SetAppResourcePath.load()(L"still mapped");

  hostlib::UnbindKvLog(std::move(newer));
  for (const char* entry : kEntries) EXPECT_EQ(Bound(entry), nullptr) << entry;
  // The older load is still held: its entries still answer.
  olderKept->entries().setAppResourcePath(L"still mapped");
}

TEST(HostBindings, UnbindOfNothingOrOfAnOldBindingChangesNothing) {
  hostlib::KvLogBindingPtr binding = hostlib::BindKvLog();
  ASSERT_NE(binding, nullptr);
  hostlib::UnbindKvLog(nullptr);
  EXPECT_NE(hostlib::KVLogEx.load(), nullptr);
  hostlib::UnbindKvLog(
      std::make_shared<const hostlib::KvLogBinding>(nullptr, hostlib::KvLogEntries{}));
  EXPECT_NE(hostlib::KVLogEx.load(), nullptr);
  hostlib::UnbindKvLog(binding);
  EXPECT_EQ(hostlib::KVLogEx.load(), nullptr);
}

TEST(HostBindings, ManagerBindsAndStartsTheMonitorAndUndoesBothWhenDestroyed) {
  testing_support::VigiloReset();
  ServiceMgr* mgr = CreateServiceMgr();
  ASSERT_NE(mgr, nullptr);

  for (const char* entry : kEntries) EXPECT_NE(Bound(entry), nullptr) << entry;
  std::vector<VigiloCall> calls = testing_support::VigiloCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].call, kVigiloCreate);
  EXPECT_EQ(calls[0].level, 0);

  EXPECT_EQ(mgr->Release(), 0);
  calls = testing_support::VigiloCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].call, kVigiloDestroy);
  for (const char* entry : kEntries) EXPECT_EQ(Bound(entry), nullptr) << entry;
}

}  // namespace
}  // namespace service
