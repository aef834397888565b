// The bindings to the host's path/log library, and the manager's calls into the host's
// resource monitor and the bindings when it is built and destroyed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_bindings.h"
#include "host_records.h"
#include "hostlib_test_api.h"
#include "log_capture.h"
#include "mgr.h"
#include "mgr_lifectrl.h"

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

  os::LibraryHandle library = hostlib::BindKvLog();
  ASSERT_NE(library, nullptr) << os::LoadHostLibrary(os::kKvLogLibraryName).error.Describe();
  for (const char* entry : kEntries) {
    SCOPED_TRACE(entry);
    EXPECT_NE(Bound(entry), nullptr);
    EXPECT_EQ(Bound(entry), os::FindSymbol(library, entry));
  }

  hostlib::UnbindKvLog(library);
  for (const char* entry : kEntries) EXPECT_EQ(Bound(entry), nullptr) << entry;
  EXPECT_TRUE(log.Lines().empty());
}

// A manager that outlives the last uninit may be destroyed while a newer one is alive:
// the entries stay bound until the last binding goes, and the library stays loaded
// through the newer one's load meanwhile.
TEST(HostBindings, EntriesStayBoundUntilTheLastBindingGoes) {
  os::LibraryHandle older = hostlib::BindKvLog();
  os::LibraryHandle newer = hostlib::BindKvLog();
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);

  hostlib::UnbindKvLog(older);
  for (const char* entry : kEntries) EXPECT_EQ(Bound(entry), os::FindSymbol(newer, entry));
  // Still mapped through the newer binding: a call into it comes back.
  hostlib::SetAppResourcePath.load()(L"still mapped");

  hostlib::UnbindKvLog(newer);
  for (const char* entry : kEntries) EXPECT_EQ(Bound(entry), nullptr) << entry;
}

TEST(HostBindings, UnbindOfNothingChangesNothing) {
  os::LibraryHandle library = hostlib::BindKvLog();
  ASSERT_NE(library, nullptr);
  hostlib::UnbindKvLog(nullptr);
  EXPECT_NE(hostlib::KVLogEx.load(), nullptr);
  hostlib::UnbindKvLog(library);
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
