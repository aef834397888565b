// The thin OS layer's results: a failed call carries the platform's own code and text, so
// that a caller can log why without asking the platform again; a success carries none.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/os/os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace service {
namespace {

#if defined(_WIN32)
constexpr int kNoUnicodeTranslation = 1113;  // ERROR_NO_UNICODE_TRANSLATION
#endif

// Checks what every platform failure must carry: a non-empty text and, when the code is not zero,
// a Describe() of the form "error <code>: <text>". For example, code 2 with text "not found" must
// give "error 2: not found". With a zero code, only the text is checked.
void ExpectPlatformReason(const os::Error& error) {
  EXPECT_FALSE(error.text.empty()) << "the platform's text";
  if (error.code != 0) {
    EXPECT_EQ(error.Describe(), "error " + std::to_string(error.code) + ": " + error.text);
  }
}

// Each malformed sequence must be refused as a whole. On POSIX, both EILSEQ and EINVAL are
// accepted as the platform's code for the refusal.
TEST(OsResult, TextsThatAreNoUtf8AreRefusedWithThePlatformsReason) {
  struct Case {
    const char* name;
    const char* bytes;
  };
  const Case cases[] = {
      {"a byte no UTF-8 has", "dir-\xFF"},
      {"an overlong form", "dir-\xC0\xAF"},
      {"an encoded surrogate", "dir-\xED\xA0\x80"},
      {"beyond U+10FFFF", "dir-\xF4\x90\x80\x80"},
      {"an old five-byte form", "dir-\xF8\x88\x80\x80\x80"},
      {"cut short", "dir-\xE2\x82"},
  };
  // SCOPED_TRACE adds the case name to any failure inside this loop, so a failing message names
  // the byte sequence it came from.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const os::Result<std::wstring> wide = os::Utf8ToWide(c.bytes);
    EXPECT_FALSE(wide.ok());
    // value() is read even after a failure. It must be empty, not a partly converted prefix such
    // as "dir-".
    EXPECT_TRUE(wide.value().empty()) << "a refused text leaves nothing half converted";
    ExpectPlatformReason(wide.error());
#if defined(_WIN32)
    EXPECT_EQ(wide.error().code, kNoUnicodeTranslation);
#else
    EXPECT_TRUE(wide.error().code == EILSEQ || wide.error().code == EINVAL) << wide.error().code;
#endif
  }
}

// Valid two-byte and three-byte UTF-8 sequences must become the matching wide characters. A
// success must leave the error at code 0 with no text.
TEST(OsResult, ASuccessCarriesNoError) {
  const os::Result<std::wstring> wide = os::Utf8ToWide("dir-\xC3\xA9-\xE2\x82\xAC");
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide.value(), L"dir-\u00E9-\u20AC");
  EXPECT_EQ(wide.error().code, 0);
  EXPECT_TRUE(wide.error().text.empty());

  // The OEM conversion takes the text up to its first zero byte.
  const os::Result<std::wstring> oem = os::OemToWide(std::string("key\0rest", 8));
  // The explicit length 8 in the string above keeps its embedded zero byte. Without it the
  // constructor would stop at the zero, and OemToWide's own cut would not be tested.
  ASSERT_TRUE(oem.ok()) << oem.error().Describe();
  EXPECT_EQ(oem.value(), L"key");
}

TEST(OsResult, TheExecutablePathIsAbsoluteAndNamesThisProgram) {
  // ExecutablePath returns UTF-8, so the value is converted back to wide text for IsAbsolutePath.
  // The name check expects the test binary to be called platform_os_tests.
  const os::Result<std::string> path = os::ExecutablePath();
  ASSERT_TRUE(path.ok()) << path.error().Describe();
  EXPECT_TRUE(os::IsAbsolutePath(os::Utf8ToWide(path.value()).value())) << path.value();
  EXPECT_NE(path.value().find("platform_os_tests"), std::string::npos) << path.value();
}

TEST(OsResult, TheShortFormOfAMissingPathSaysWhyThereIsNone) {
  // The 300-character tail makes the path longer than the classic Windows MAX_PATH of 260. The
  // failure is therefore checked for a long path as well as a missing one.
  const std::wstring missing = L"/no-such-folder-for-servicemgr/" + std::wstring(300, L'x');
  const os::Result<std::wstring> shortForm = os::ShortPath(missing);
#if defined(_WIN32)
  ASSERT_FALSE(shortForm.ok());
  EXPECT_TRUE(shortForm.value().empty());
  ExpectPlatformReason(shortForm.error());
  // ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
  EXPECT_TRUE(shortForm.error().code == 2 || shortForm.error().code == 3)
      << shortForm.error().Describe();
#else
  // On POSIX, ShortPath must succeed and return its input unchanged, even for a path that does not
  // exist.
  ASSERT_TRUE(shortForm.ok()) << "POSIX has no short form: the path is kept";
  EXPECT_EQ(shortForm.value(), missing);
#endif
}

// ---- Libraries ----------------------------------------------------------------------------

namespace fs = std::filesystem;

// Whether the library at `path` is mapped into the process, without loading it.
bool IsLoaded(const fs::path& path) {
#if defined(_WIN32)
  // GetModuleHandleW only looks up a module that is already mapped and adds no reference. Checking
  // therefore cannot keep the library loaded.
  return GetModuleHandleW(path.wstring().c_str()) != nullptr;
#else
  // With RTLD_NOLOAD, dlopen returns a handle only for a library already in the process. That
  // handle still counts as a reference, so it is closed at once to restore the count.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library != nullptr) dlclose(library);
  return library != nullptr;
#endif
}

// A small library of its own, copied into a fresh folder so that the test may rename it.
fs::path CopyOfFixtureLibrary(const fs::path& folder) {
  // remove_all clears a copy left by an earlier run. copy_file fails on an existing target by
  // default, so without this the copy would fail.
  const fs::path source = fs::u8path(PLATFORM_NO_ENTRY_DIR) / hostlib::kKvCudaLibraryName;
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(source, folder / source.filename());
  return folder / source.filename();
}

// Two references to one loaded copy are taken, and AddLibraryReference must return the same
// handle. Freeing one reference must leave the copy mapped. Freeing the other must unmap it, which
// is checked only where libraries really unload.
TEST(OsLibrary, AnAddedReferenceKeepsTheLoadedCopyAfterTheFirstLoadGoes) {
  const fs::path path = CopyOfFixtureLibrary(fs::temp_directory_path() / "servicemgr_os_ref_a");
  const os::LoadResult first = os::LoadLibraryWide(path.wstring());
  ASSERT_TRUE(first.ok()) << first.error().Describe();
  const os::LoadResult added = os::AddLibraryReference(first.value());
  ASSERT_TRUE(added.ok()) << added.error().Describe();
  EXPECT_EQ(added.value(), first.value());

  os::FreeLibraryHandle(first.value());
  EXPECT_TRUE(IsLoaded(path)) << "the added load still holds it";
  os::FreeLibraryHandle(added.value());
#if !defined(SERVICEMGR_KEEP_LIBRARIES_LOADED)
  EXPECT_FALSE(IsLoaded(path)) << "the added load was the last";
#endif
  fs::remove_all(path.parent_path());
}

// After the rename, the original path names nothing, so the added reference can only come from the
// handle. If the rename is refused, the first load is freed before skipping, so no reference leaks
// into later tests.
TEST(OsLibrary, AnAddedReferenceIsTakenOnTheLoadedCopyNotOnItsPath) {
  const fs::path before = fs::temp_directory_path() / "servicemgr_os_ref_b";
  const fs::path after = fs::temp_directory_path() / "servicemgr_os_ref_c";
  fs::remove_all(after);
  const fs::path path = CopyOfFixtureLibrary(before);
  const os::LoadResult first = os::LoadLibraryWide(path.wstring());
  ASSERT_TRUE(first.ok()) << first.error().Describe();
  std::error_code renamed;
  fs::rename(before, after, renamed);
  if (renamed) {
    os::FreeLibraryHandle(first.value());
    GTEST_SKIP() << "this system keeps a folder with a loaded library from being renamed";
  }
  // Its path now names nothing; the loaded copy is still found.
  const os::LoadResult added = os::AddLibraryReference(first.value());
  ASSERT_TRUE(added.ok()) << added.error().Describe();
  EXPECT_EQ(added.value(), first.value());
  os::FreeLibraryHandle(added.value());
  os::FreeLibraryHandle(first.value());
  fs::remove_all(after);
}

// A null handle must be refused with the platform's code and text.
TEST(OsLibrary, NoReferenceOnANullHandle) {
  const os::LoadResult added = os::AddLibraryReference(nullptr);
  ASSERT_FALSE(added.ok());
  ExpectPlatformReason(added.error());
}

// ---- Threads ------------------------------------------------------------------------------

struct Probe {
  // These fields are written on the started thread and read by the test thread, so they are
  // atomics.
  std::atomic<int> runs{0};
  std::atomic<bool> wasCurrent{false};
  std::atomic<bool> selfJoinRefused{false};
  std::atomic<bool> release{false};
  os::Thread* thread = nullptr;  // set before release
};

// The entry spins until release, so probe->thread is read only after the test has set it. Without
// the wait, the new thread could read a null pointer.
int ProbeEntry(void* argument) {
  auto* probe = static_cast<Probe*>(argument);
  while (!probe->release.load()) std::this_thread::yield();
  probe->wasCurrent = probe->thread->IsCurrent();
  probe->selfJoinRefused = !probe->thread->Join();  // waiting for itself would never end
  probe->runs.fetch_add(1);
  return 0;
}

// The first Join from the test thread must succeed. A second Join must return false, and IsCurrent
// must stay false on the test thread before and after.
TEST(OsThread, AStartedThreadRunsItsEntryOnceAndRefusesToJoinItself) {
  Probe probe;
  os::Result<std::unique_ptr<os::Thread>> started = os::StartThread(&ProbeEntry, &probe);
  ASSERT_TRUE(started.ok()) << started.error().Describe();
  std::unique_ptr<os::Thread> thread = std::move(started).value();
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(thread->IsCurrent());
  probe.thread = thread.get();
  probe.release = true;

  EXPECT_TRUE(thread->Join());
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_TRUE(probe.wasCurrent.load());
  EXPECT_TRUE(probe.selfJoinRefused.load());
  EXPECT_FALSE(thread->Join()) << "joined already";
  EXPECT_FALSE(thread->IsCurrent());
}

// The entry adds one per run, so a final count of 1 shows it ran exactly once.
int CountingEntry(void* argument) {
  static_cast<std::atomic<int>*>(argument)->fetch_add(1);
  return 0;
}

TEST(OsThread, AThreadLetGoUnjoinedFinishesOnItsOwn) {
  // Static: a thread that never ran would otherwise write into a gone frame later.
  static std::atomic<int> runs{0};
  {
    os::Result<std::unique_ptr<os::Thread>> started = os::StartThread(&CountingEntry, &runs);
    ASSERT_TRUE(started.ok()) << started.error().Describe();
  }  // the object goes without a join: the thread is let go, not ended
  // The test polls for up to 60 seconds, so a slow machine still passes. A thread that never runs
  // fails at the deadline instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (runs.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(runs.load(), 1);
}

#if defined(_WIN32)
int ComEntry(void* argument) {
  auto* results = static_cast<std::pair<os::Error, os::Error>*>(argument);
  results->first = os::InitializeComForThread().error();
  results->second = os::InitializeComForThread().error();  // already initialised: S_FALSE
  return 0;
}

// Both results are read only after Join, so the pair needs no further synchronisation. Each
// initialisation on the one thread must report code 0.
TEST(OsThread, ComInitialisedTwiceOnAThreadIsNoFailure) {
  std::pair<os::Error, os::Error> results;
  os::Result<std::unique_ptr<os::Thread>> started = os::StartThread(&ComEntry, &results);
  ASSERT_TRUE(started.ok()) << started.error().Describe();
  ASSERT_TRUE(started.value()->Join());
  EXPECT_EQ(results.first.code, 0) << results.first.Describe();
  EXPECT_EQ(results.second.code, 0) << results.second.Describe();
}
#endif

}  // namespace
}  // namespace service
