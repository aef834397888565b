// Bindings to the host's path/log library, loaded at run time by the manager. One load of
// the library and its four entries is a shared binding: the manager holds one, and every
// GPU probe thread holds the one it was started with, so the library is freed only when
// the last of them lets go. The process-wide entry pointers show the current binding, the
// one of the manager that bound last.
#ifndef SERVICE_PLATFORM_HOSTLIBS_HOST_BINDINGS_H_
#define SERVICE_PLATFORM_HOSTLIBS_HOST_BINDINGS_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/os/os.h"

namespace service::hostlib {

// The current binding's entries; null while there is none, each null when absent.
extern std::atomic<KVLogExFn> KVLogEx;
extern std::atomic<GetAppPathFn> GetAppPath;
extern std::atomic<SetAppPathFn> SetAppPath;
extern std::atomic<SetAppResourcePathFn> SetAppResourcePath;

struct KvLogEntries {
  KVLogExFn kvLogEx = nullptr;
  GetAppPathFn getAppPath = nullptr;
  SetAppPathFn setAppPath = nullptr;
  SetAppResourcePathFn setAppResourcePath = nullptr;
};

// One load of the library (or none, for entries that live elsewhere) with its entries.
// The load is given back when the last holder lets go.
class KvLogBinding {
 public:
  KvLogBinding(os::LibraryHandle library, const KvLogEntries& entries);
  ~KvLogBinding() { os::FreeLibraryHandle(library_); }
  KvLogBinding(const KvLogBinding&) = delete;
  KvLogBinding& operator=(const KvLogBinding&) = delete;

  const KvLogEntries& entries() const { return entries_; }
  os::LibraryHandle library() const { return library_; }
  // Different for every binding ever made in the process (an address may be reused).
  uint64_t serial() const { return serial_; }

 private:
  os::LibraryHandle library_;
  KvLogEntries entries_;
  uint64_t serial_;
};

using KvLogBindingPtr = std::shared_ptr<const KvLogBinding>;

// Loads the library from trusted places (os::LoadHostLibrary), binds the four entries (each null if
// absent) and makes the binding the current one. Null when the library did not load (nothing is
// logged).
KvLogBindingPtr BindKvLog();
// Makes `binding` the current one: the process-wide pointers show its entries.
void PublishKvLog(KvLogBindingPtr binding);
// Lets go of a manager's binding. If it is still the current one, the process-wide
// pointers are cleared first; a newer binding stays current. Null does nothing.
void UnbindKvLog(KvLogBindingPtr binding);
// The current binding, or null: a copy keeps its library loaded for as long as it is held.
KvLogBindingPtr CurrentKvLog();

}  // namespace service::hostlib

#endif  // SERVICE_PLATFORM_HOSTLIBS_HOST_BINDINGS_H_
