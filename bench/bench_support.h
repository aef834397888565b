// What the benchmarks and the instruction-count driver share: the process set-up, a
// manager held for the length of a benchmark run, and the baselines every figure is
// compared with. The baselines live in bench_support.cpp, out of line, so that the
// compiler cannot fold them into the measuring loop any more than it can the manager's
// own calls.
#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_bindings.h"
#include "os.h"
#include "service_api.h"

namespace bench {

// Once per process, before the first log line: log lines go nowhere (unless the caller
// set TESSEL_LOG_FILE) and the stand-in resource monitor records nothing.
void PrepareProcess();

// The folder of the fake module libraries, and one library's path in it.
std::string ModulesDir();
std::string ModulePath(const std::string& baseName);
// The distinct module base names of the module table (35), in table order.
std::vector<std::string> ModuleBaseNames();
// The distinct service keys of the module table (99), in table order.
std::vector<const char*> ServiceKeys();

// The key and module every hot-path case uses: an ordinary (non-GPU) service.
const char* HotServiceKey();
const char* HotModuleBaseName();

// One host's use of the manager: ZOLServiceMrgInit, the probe switched off through
// "NoGPUEncodeTest", Init with the fake modules' folder; ZOLServiceMrgUnInit when it goes.
class ManagerScope {
 public:
  ManagerScope();
  ~ManagerScope();
  ManagerScope(const ManagerScope&) = delete;
  ManagerScope& operator=(const ManagerScope&) = delete;

  service::IServiceMgrEx* mgr() const { return mgr_; }

 private:
  service::IServiceMgrEx* mgr_ = nullptr;
};

// ---- Baseline of GetService: the same lookup done directly ------------------------------

// A map from the 99 keys to shared objects under a recursive mutex: lock, find, copy the
// shared pointer, unlock. Looked up with the caller's NUL-terminated text, as the manager is.
class FloorRegistry {
 public:
  FloorRegistry();
  std::shared_ptr<service::IService> Get(const char* key);

 private:
  std::recursive_mutex mutex_;
  std::map<std::string, std::shared_ptr<service::IService>> services_;
};

// ---- Baseline of a session round trip: the module's raw service, called directly ---------

// Loads the hot module's library itself (the manager's own load of the same path finds the
// same instance) and creates a raw service through the module record. Sessions made on it
// cost what the module costs and nothing else: the limit of any wrapper.
class DirectService {
 public:
  DirectService();
  ~DirectService();
  DirectService(const DirectService&) = delete;
  DirectService& operator=(const DirectService&) = delete;

  bool ok() const { return raw_ != nullptr; }
  service::IService* raw() const { return raw_; }
  // CreateSession and DestroySession on the raw service; the status of the destroy.
  int32_t RoundTrip();

 private:
  service::os::LibraryHandle library_ = nullptr;
  service::IService* raw_ = nullptr;
  int (*destroy_)(service::IService*) = nullptr;
};

// ---- Baseline of the configuration store's Get -----------------------------------------------

// The keys the store benchmarks use, narrow and wide (same texts), and a fixed shuffled
// order in which to look them up.
struct CfgKeys {
  static constexpr std::size_t kCount = 1000;
  std::vector<std::string> narrow;
  std::vector<std::wstring> wide;
  std::vector<std::size_t> order;
  CfgKeys();
};

// Plain std::map lookups under a std::mutex.
class FloorStore {
 public:
  explicit FloorStore(const CfgKeys& keys);
  const char* Get(const char* key);
  const wchar_t* Get(const wchar_t* key);
  // An insert as the floor of a narrow Insert: copies, and an emplace into each table.
  bool Insert(const char* key, const char* value);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> narrow_;
  std::map<std::wstring, std::wstring> wide_;
};

// ---- Baselines of Init and of a manager's whole life ----------------------------------------

// The observable work of Init done by plain code: the processor report and its four log
// lines, the module folder, one small shell object per distinct key in an ordered map, the
// probe switch read from a plain store, the (POSIX: absent) hidden window.
class DirectManager {
 public:
  // Construction as the manager's: binds the host path/log library, starts the monitor.
  DirectManager();
  // As the manager's destruction and tear-down: the same log lines, flushes, unbinding,
  // monitor stop and library release.
  ~DirectManager();
  DirectManager(const DirectManager&) = delete;
  DirectManager& operator=(const DirectManager&) = delete;

  void Init(const char* moduleDirectory);

 private:
  struct Shell;
  std::map<std::string, std::shared_ptr<Shell>> shells_;
  std::mutex cfgMutex_;
  std::map<std::string, std::string> cfg_;
  service::hostlib::KvLogBindingPtr logLibrary_;
};

// ---- Baseline of the preload: the loader alone ------------------------------------------------

// Loads each library and resolves its module entry; Free gives every load back.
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

// True when a library whose path contains `needle` is mapped into this process.
bool LibraryMapped(const std::string& needle);

}  // namespace bench

#endif  // BENCH_BENCH_SUPPORT_H_
