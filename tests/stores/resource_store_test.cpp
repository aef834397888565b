// The resource store: exact lookups, and the tear-down that releases the kept services
// first and then gives back every registered library exactly once. Library frees are
// observed through real libraries that log when they are mapped in and out.
#include "service/manager/stores/resource_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/os/os.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"

namespace service {
namespace {

using testing_support::LogCapture;
using testing_support::LogLine;

std::string LibraryPath(const std::string& name) {
  return testing_support::PathUtf8(testing_support::BinDir() / (name + os::kModuleSuffix));
}

os::LibraryHandle Load(const std::string& name) {
  os::LoadResult loaded = os::LoadLibraryUtf8(LibraryPath(name));
  EXPECT_NE(loaded.value(), nullptr) << LibraryPath(name) << ": " << loaded.error().Describe();
  return loaded.value();
}

// The store's own lines ("mgr"), the libraries' announcements ("counting") and the
// test's service deleters ("test"), in the order they were written.
std::vector<std::string> Events(const LogCapture& log) {
  std::vector<std::string> events;
  for (const LogLine& line : log.Lines()) {
    if (line.tag == "mgr" || line.tag == "counting" || line.tag == "test") {
      events.push_back(line.text);
    }
  }
  return events;
}

// Builds where libraries are never unmapped (sanitizer builds keep them for their
// reports) cannot show an unload; the tests then check everything else. Found out once,
// with a library of its own, before any test watches the log.
bool LibrariesUnload() {
  static const bool unload = [] {
    LogCapture log;
    os::LibraryHandle probe = os::LoadLibraryUtf8(LibraryPath("stores_counting_probe")).value();
    if (probe == nullptr) return false;
    os::FreeLibraryHandle(probe);
    return log.Count("unload stores_counting_probe") == 1;
  }();
  return unload;
}

TEST(ResourceStore, FindModuleMatchesTheNameExactly) {
  const bool unloads = LibrariesUnload();
  LogCapture log;
  {
    ServiceResourceStoreImpl store;
    EXPECT_EQ(store.FindModule("a.dll"), nullptr);
    EXPECT_EQ(store.FindModule(""), nullptr);

    // One library under two names: two registrations, so it is loaded twice.
    os::LibraryHandle handle = Load("stores_counting_a");
    ASSERT_EQ(Load("stores_counting_a"), handle);
    store.AddModule("a.dll", handle);
    store.AddModule("dir/b.dll", handle);

    EXPECT_EQ(store.FindModule("a.dll"), handle);
    EXPECT_EQ(store.FindModule("dir/b.dll"), handle);
    for (const char* other : {"A.dll", "a.DLL", "a.dll ", "a", "", "b.dll", "dir\\b.dll",
                              "dir//b.dll", "./dir/b.dll"}) {
      SCOPED_TRACE(other);
      EXPECT_EQ(store.FindModule(other), nullptr);
    }
  }
  if (unloads) {
    EXPECT_EQ(log.Count("unload stores_counting_a"), 1);
  }
}

TEST(ResourceStore, TearDownLogsItsFourLinesAndFreesEveryLibraryBetweenTheLastTwo) {
  const bool unloads = LibrariesUnload();
  LogCapture log;
  {
    ServiceResourceStoreImpl store;
    store.AddModule("a", Load("stores_counting_a"));
    store.AddModule("b", Load("stores_counting_b"));
    log.Clear();
  }

  std::vector<std::string> events = Events(log);
  // The libraries are freed in the map's order, which is not fixed.
  auto plugins = std::find(events.begin(), events.end(), "release plugin begin");
  auto pluginsEnd = std::find(events.begin(), events.end(), "release plugin end");
  ASSERT_LT(plugins, pluginsEnd) << ::testing::PrintToString(events);
  std::sort(plugins + 1, pluginsEnd);
  std::vector<std::string> expected = {"release service begin", "release service end",
                                       "release plugin begin"};
  if (unloads) {
    expected.push_back("unload stores_counting_a");
    expected.push_back("unload stores_counting_b");
  }
  expected.push_back("release plugin end");
  EXPECT_EQ(events, expected);
  for (const LogLine& line : log.Matching("release ")) EXPECT_EQ(line.level, 4) << line;
  if (!unloads) GTEST_SKIP() << "libraries are never unmapped in this build";
}

TEST(ResourceStore, EmptyStoreStillLogsTheFourLines) {
  LogCapture log;
  { ServiceResourceStoreImpl store; }
  EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{4, "mgr", "release service begin"},
                                               {4, "mgr", "release service end"},
                                               {4, "mgr", "release plugin begin"},
                                               {4, "mgr", "release plugin end"}}));
}

// The test holds one load of each library beside the store's: a library freed once by
// the tear-down stays mapped until the test gives its own load back; one freed twice
// goes during the tear-down; one never freed stays after the test's own free.
TEST(ResourceStore, TearDownFreesEachRegisteredHandleOnce) {
  const bool unloads = LibrariesUnload();
  if (!unloads) GTEST_SKIP() << "libraries are never unmapped in this build";
  LogCapture log;
  os::LibraryHandle replaced = Load("stores_counting_c");  // the test's only load
  os::LibraryHandle kept = Load("stores_counting_d");
  os::LibraryHandle plain = Load("stores_counting_e");
  {
    ServiceResourceStoreImpl store;
    store.AddModule("x", replaced);
    store.AddModule("x", Load("stores_counting_d"));  // the second handle wins
    store.AddModule("e", Load("stores_counting_e"));
    EXPECT_EQ(store.FindModule("x"), kept);
    EXPECT_EQ(store.FindModule("e"), plain);
  }
  // Nothing went during the tear-down: the replaced handle was not freed, and the two
  // registered ones only once each.
  EXPECT_EQ(log.Matching("unload ").size(), 0u);

  os::FreeLibraryHandle(kept);
  os::FreeLibraryHandle(plain);
  EXPECT_EQ(log.Count("unload stores_counting_d"), 1);
  EXPECT_EQ(log.Count("unload stores_counting_e"), 1);
  EXPECT_EQ(log.Count("unload stores_counting_c"), 0);
  os::FreeLibraryHandle(replaced);
  EXPECT_EQ(log.Count("unload stores_counting_c"), 1);
}

// Two shells that share a library and load it at the same moment both miss in
// FindModule, both load it and both register it under the one name. The loader hands
// both the same handle; the store must still give back both loads, or the library is
// never unloaded once the manager has gone.
TEST(ResourceStore, TheSameHandleRegisteredTwiceUnderOneNameIsFreedTwice) {
  const bool unloads = LibrariesUnload();
  if (!unloads) GTEST_SKIP() << "libraries are never unmapped in this build";
  LogCapture log;
  {
    ServiceResourceStoreImpl store;
    os::LibraryHandle first = Load("stores_counting_f");
    os::LibraryHandle second = Load("stores_counting_f");
    ASSERT_EQ(first, second);
    store.AddModule("f", first);
    store.AddModule("f", second);
    EXPECT_EQ(store.FindModule("f"), first);
    EXPECT_EQ(log.Count("unload stores_counting_f"), 0);  // still registered
  }
  EXPECT_EQ(log.Count("unload stores_counting_f"), 1);
}

}  // namespace
}  // namespace service
