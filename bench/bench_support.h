// What the benchmarks and the instruction-count driver share: the process set-up, a
// manager held for the length of a benchmark run, and the floors every figure is
// compared with. The floors live in bench_support.cpp, out of line, so that the compiler
// cannot fold them into the measuring loop any more than it can the manager's own calls.
#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench/plain_init.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/os/os.h"
#include "service_api.h"

namespace service {
class IServiceCfgImpl;
}

namespace bench {

// Once per process, before the first log line. The process is set up as a host's: it has
// had a second thread, the resource monitor records every session, and log lines go
// where TESSEL_LOG_FILE says ("none": formatted, then dropped; a path: appended to it).
void PrepareProcess();

// The folders of the module libraries: the example modules (the modules a module author
// starts from) and the fake modules of the tests (one library per module base name).
std::string ExamplesDir();
std::string FakeModulesDir();
std::string ModulePath(const std::string& directory, const std::string& baseName);
// The distinct module base names of the module table (35), in table order.
std::vector<std::string> ModuleBaseNames();
// The distinct service keys of the module table (99), in table order.
std::vector<const char*> ServiceKeys();

// The key every single-key case uses, an ordinary (non-GPU) service, and its module.
const char* HotServiceKey();
const char* HotModuleBaseName();
// Keys for threads that each use a key of their own, all served by the example modules:
// thread i uses ThreadKeys()[i]; the first is HotServiceKey().
inline constexpr int kMaxThreads = 4;
const std::vector<const char*>& ThreadKeys();

// One host's use of the manager: ZOLServiceMrgInit, the probe switched off through
// "NoGPUEncodeTest", Init with the given module folder; ZOLServiceMrgUnInit when it goes.
class ManagerScope {
 public:
  explicit ManagerScope(const std::string& moduleDirectory);
  ~ManagerScope();
  ManagerScope(const ManagerScope&) = delete;
  ManagerScope& operator=(const ManagerScope&) = delete;

  service::IServiceMgrEx* mgr() const { return mgr_; }

 private:
  service::IServiceMgrEx* mgr_ = nullptr;
};

// ---- Floor of a cached GetService: a hash lookup and a shared pointer copy -------------

// A hash map from the 99 keys to shared objects, read without a lock: the key's length
// and hash, one probe, a comparison, and the copy of the shared pointer. Looked up with
// the caller's NUL-terminated text, as the manager is, and without copying it.
class HashFloor {
 public:
  HashFloor();
  std::shared_ptr<service::IService> Get(const char* key) const;

 private:
  std::unordered_map<std::string_view, std::shared_ptr<service::IService>> services_;
};

// ---- Floor of a session round trip: the module's raw service, called directly ----------

// Loads the module library itself (a load of the path the manager uses finds the same
// instance) and creates the raw service of `key` through the module record. Sessions
// made on it cost what the module costs and nothing else: the limit of any wrapper.
class DirectService {
 public:
  DirectService(const std::string& moduleDirectory, const std::string& baseName, const char* key);
  ~DirectService();
  DirectService(const DirectService&) = delete;
  DirectService& operator=(const DirectService&) = delete;

  bool ok() const { return raw_ != nullptr; }
  service::IService* raw() const { return raw_; }
  // CreateSession and DestroySession on the raw service, by virtual call; the status of
  // the destroy.
  int32_t RoundTrip();

 private:
  service::os::LibraryHandle library_ = nullptr;
  service::IService* raw_ = nullptr;
  int (*destroy_)(service::IService*) = nullptr;
};

// The module base name that serves `key` in the module table.
std::string ModuleOfKey(const char* key);

// ---- Floor of the configuration store's Get ---------------------------------------------

// The keys the store benchmarks use, narrow and wide (same texts), and a fixed shuffled
// order in which to look them up.
struct CfgKeys {
  static constexpr std::size_t kCount = 1000;
  std::vector<std::string> narrow;
  std::vector<std::wstring> wide;
  std::vector<std::size_t> order;
  CfgKeys();
};

// The store as modules see it; out of line, so calls through it stay virtual calls.
service::IServiceCfg* AsInterface(service::IServiceCfgImpl* store);

// Ordered maps under one std::mutex, as the store must hold one for every operation,
// looked up by the caller's text through a view: no copy of the key.
class FloorStore {
 public:
  explicit FloorStore(const CfgKeys& keys);
  const char* Get(const char* key);
  const wchar_t* Get(const wchar_t* key);
  // An insert as the floor of a narrow Insert: copies, and an emplace into each table.
  bool Insert(const char* key, const char* value);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> narrow_;
  std::map<std::wstring, std::wstring, std::less<>> wide_;
};

// ---- A manager's whole life written plainly ------------------------------------------------

// The observable work of a manager's life by plain code: the entry points' lines, the
// host library binding, the monitor, the processor report and its four lines, the map
// of 99 entries, the probe switch from a plain store, the (POSIX: absent) hidden window,
// the tear-down's lines and flushes.
class DirectManager {
 public:
  DirectManager();
  ~DirectManager();
  DirectManager(const DirectManager&) = delete;
  DirectManager& operator=(const DirectManager&) = delete;

  void Init(const char* moduleDirectory);

 private:
  ShellEntries entries_;
  std::mutex cfgMutex_;
  std::map<std::string, std::string, std::less<>> cfg_;
  service::hostlib::KvLogBindingPtr logLibrary_;
};

// ---- Floor of a load: the loader alone ------------------------------------------------------

// Loads each library and resolves its module entry; FreeAll gives every load back.
class RawLoader {
 public:
  explicit RawLoader(std::vector<std::string> paths);
  ~RawLoader();
  RawLoader(const RawLoader&) = delete;
  RawLoader& operator=(const RawLoader&) = delete;

  // Returns how many entries were resolved.
  std::size_t LoadAll();
  void FreeAll();

 private:
  std::vector<std::string> paths_;
  std::vector<service::os::LibraryHandle> handles_;
};

// The paths of the 35 fake module libraries, in table order.
std::vector<std::string> FakeModulePaths();

// True when a library whose path contains `needle` is mapped into this process.
bool LibraryMapped(const std::string& needle);

}  // namespace bench

#endif  // BENCH_BENCH_SUPPORT_H_
