// What the benchmarks and the instruction-count driver share: the process set-up, a
// manager held for the length of a benchmark run, and the floors every figure is
// compared with. The floors live in bench_support.cpp, out of line, so that the compiler
// cannot fold them into the measuring loop any more than it can the manager's own calls.
#ifndef BENCH_BENCH_SUPPORT_H_
#define BENCH_BENCH_SUPPORT_H_

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// ---- Floor of a cached GetService: an open table and a shared pointer copy -------------

// The 99 keys of the module table in an open-addressed table of a power-of-two size, at
// least twice the keys (never full), read without a lock: the caller's NUL-terminated text
// hashed where it lies (no copy), probed from its place on and compared.
template <typename Value>
class KeyTable {
 public:
  // Each key's value is made by make(key).
  template <typename Make>
  explicit KeyTable(Make make) {
    const std::vector<const char*> keys = ServiceKeys();
    std::size_t size = 16;
    while (size < 2 * keys.size()) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
    // The keys are the module table's own texts: they live as long as the program.
    for (const char* key : keys) {
      const std::string_view text(key);
      std::size_t at = std::hash<std::string_view>()(text) & mask_;
      while (slots_[at].first.data() != nullptr) at = (at + 1) & mask_;
      slots_[at] = {text, make(key)};
    }
  }
  // The value of exactly this key, or null.
  const Value* Find(const char* key) const {
    const std::string_view wanted(key);
    for (std::size_t at = std::hash<std::string_view>()(wanted) & mask_;; at = (at + 1) & mask_) {
      const std::pair<std::string_view, Value>& slot = slots_[at];
      if (slot.first.data() == nullptr) return nullptr;
      if (slot.first == wanted) return &slot.second;
    }
  }
  // Every value, in table order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& slot : slots_) {
      if (slot.first.data() != nullptr) visit(slot.second);
    }
  }

 private:
  std::vector<std::pair<std::string_view, Value>> slots_;  // no key text: an empty slot
  std::size_t mask_ = 0;
};

// The floor: the table's look-up and the copy of the entry's shared pointer.
class OpenTableFloor {
 public:
  OpenTableFloor();
  std::shared_ptr<service::IService> Get(const char* key) const;

 private:
  KeyTable<std::shared_ptr<service::IService>> table_;
};

// ---- A module's raw service, and the floor of a session ----------------------------------

// Loads the module library itself (a load of the path the manager uses finds the same
// instance) and creates the raw service of `key` through the module record.
class DirectService {
 public:
  DirectService(const std::string& moduleDirectory, const std::string& baseName, const char* key);
  ~DirectService();
  DirectService(const DirectService&) = delete;
  DirectService& operator=(const DirectService&) = delete;

  bool ok() const { return raw_ != nullptr; }
  service::IService* raw() const { return raw_; }
  // The record's nick name.
  const char* nick() const { return nick_; }
  // CreateSession and DestroySession on the raw service, by virtual call, and nothing
  // else: the module's own share of a round trip. The status of the destroy.
  int32_t RoundTrip();

 private:
  service::os::LibraryHandle library_ = nullptr;
  service::IService* raw_ = nullptr;
  const char* nick_ = "";
  int (*destroy_)(service::IService*) = nullptr;
};

// What a session must cost: the module's CreateSession and DestroySession, one atomic
// count of the service's live sessions, and the session's report to the host's resource
// monitor (AddResource, RemoveResource under the service's nick). Made by make_shared: a
// shared session's deleter holds the floor that made it, as a shared session must keep
// its creator alive.
class SessionFloor : public std::enable_shared_from_this<SessionFloor> {
 public:
  SessionFloor(const std::string& moduleDirectory, const std::string& baseName, const char* key);

  bool ok() const { return direct_.ok(); }
  // The module's raw service alone, for the breakdown.
  DirectService& module() { return direct_; }
  service::ISession* Create();
  int32_t Destroy(service::ISession* session);
  int32_t RoundTrip();
  // Create inside a shared pointer whose deleter keeps this floor alive and destroys.
  std::shared_ptr<service::ISession> CreateShared();

 private:
  DirectService direct_;
  std::atomic<int32_t> count_{0};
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
// host library binding, the monitor, the probe switch in a plain store, Init's floor
// (InitFloor), the tear-down's lines and flushes.
class DirectManager {
 public:
  DirectManager();
  ~DirectManager();
  DirectManager(const DirectManager&) = delete;
  DirectManager& operator=(const DirectManager&) = delete;

  void Init(const char* moduleDirectory);

 private:
  PlainSettings settings_;
  InitFloor init_{&settings_};
  service::hostlib::KvLogBindingPtr logLibrary_;
};

// ---- Floor of a first GetService ---------------------------------------------------------

// What the first request of a key must do, as plain code: the look-up of the module
// library in a store of loaded libraries (a hash map under a mutex), the "load %s
// begin/end" lines around the load, the entry resolved and registered in the store, the
// entry called and the key's record picked, the record's init with a configuration store
// like the manager's (the module's own Get and Insert), and its createService. Reset
// gives back the service, the load and the store's entry, outside any measurement.
class FirstRequestFloor {
 public:
  FirstRequestFloor(std::string libraryPath, const char* key);
  ~FirstRequestFloor();
  FirstRequestFloor(const FirstRequestFloor&) = delete;
  FirstRequestFloor& operator=(const FirstRequestFloor&) = delete;

  // The first request; the raw service, or null.
  service::IService* Request();
  // Back to before the first request: a fresh configuration store, the probe switch in
  // it as a host sets it, no service, no load.
  void Reset();

 private:
  std::string path_;
  const char* key_;
  std::mutex storeMutex_;
  std::unordered_map<std::string, service::os::LibraryHandle> store_;
  std::unique_ptr<service::IServiceCfgImpl> cfg_;
  service::IService* raw_ = nullptr;
  int (*destroy_)(service::IService*) = nullptr;
};

// ---- Floor of a trim-and-request cycle ---------------------------------------------------

// ReleaseIdleServices then GetService of the one key whose service was made, as plain
// code over the 99 keys: two passes over the entries, each visit under the entry's mutex
// checking whether it holds a service with no live session; an idle one destroyed by the
// module's destroyService between its two lines; a log flush after each pass. Then the
// open table's look-up of the key, under its entry's mutex the module's createService
// and the shared pointer that owns the service, and that pointer's copy to the caller.
class TrimFloor {
 public:
  explicit TrimFloor(const std::string& moduleDirectory);
  ~TrimFloor();
  TrimFloor(const TrimFloor&) = delete;
  TrimFloor& operator=(const TrimFloor&) = delete;

  bool ok() const { return createService_ != nullptr && hotEntry_ != nullptr; }
  void Trim();
  // Serves HotServiceKey() alone: the floor loads no other module.
  std::shared_ptr<service::IService> Request(const char* key);

 private:
  struct Entry;

  service::os::LibraryHandle library_ = nullptr;
  const char* nick_ = "";
  service::IService* (*createService_)() = nullptr;
  int (*destroyService_)(service::IService*) = nullptr;
  KeyTable<std::unique_ptr<Entry>> table_;
  std::vector<Entry*> walk_;         // every entry, in a dense list for the trim's passes
  const Entry* hotEntry_ = nullptr;  // the one key whose module is loaded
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
