// Bindings to the host's path/log library. The library is looked for in trusted places
// only (os::LoadHostLibrary: never the working directory or PATH); its absence is not an
// error and is not logged: the features that need an entry check its pointer first.
#include "service/platform/hostlibs/host_bindings.h"

#include <utility>

#include "service/locks/mutex.h"

namespace service::hostlib {

std::atomic<KVLogExFn> KVLogEx{nullptr};
std::atomic<GetAppPathFn> GetAppPath{nullptr};
std::atomic<SetAppPathFn> SetAppPath{nullptr};
std::atomic<SetAppResourcePathFn> SetAppResourcePath{nullptr};

namespace {

// Guards the current binding and the pointers' writes. Held only for those writes, never
// across a library load, a symbol lookup or a library's release: a manager may be
// destroyed on a thread that holds the platform's loader lock, while another thread loads
// the library for a new manager.
Mutex g_bindingMutex;
KvLogBindingPtr g_current GUARDED_BY(g_bindingMutex);

template <typename Fn>
Fn Resolve(os::LibraryHandle library, const char* name) {
  return reinterpret_cast<Fn>(os::FindSymbol(library, name));
}

// The pointers are atomic for their readers; their writers take turns under the mutex, so
// that two writers never leave them showing a mix of two bindings.
void ShowEntries(const KvLogEntries& entries) REQUIRES(g_bindingMutex) {
  KVLogEx.store(entries.kvLogEx);
  GetAppPath.store(entries.getAppPath);
  SetAppPath.store(entries.setAppPath);
  SetAppResourcePath.store(entries.setAppResourcePath);
}

std::atomic<uint64_t> g_bindingSerial{0};

}  // namespace

KvLogBinding::KvLogBinding(os::LibraryHandle library, const KvLogEntries& entries)
    : library_(library), entries_(entries), serial_(g_bindingSerial.fetch_add(1) + 1) {}

KvLogBindingPtr BindKvLog() {
  os::LibraryHandle library = os::LoadHostLibrary(hostlib::kKvLogLibraryName).value();
  if (library == nullptr) return nullptr;
  // Every entry is kept, found or not: a missing one stays null.
  KvLogEntries entries;
  entries.kvLogEx = Resolve<KVLogExFn>(library, "KVLogEx");
  entries.getAppPath = Resolve<GetAppPathFn>(library, "GetAppPath");
  entries.setAppPath = Resolve<SetAppPathFn>(library, "SetAppPath");
  entries.setAppResourcePath = Resolve<SetAppResourcePathFn>(library, "SetAppResourcePath");
  auto binding = std::make_shared<const KvLogBinding>(library, entries);
  PublishKvLog(binding);
  return binding;
}

void PublishKvLog(KvLogBindingPtr binding) {
  {
    MutexLock lock(g_bindingMutex);  // the swap and the pointers; the old binding goes after
    ShowEntries(binding ? binding->entries() : KvLogEntries{});
    g_current.swap(binding);
  }
  // `binding` now holds the one that was current; it is let go outside the mutex.
}

// By value: the caller's reference comes here and goes at the end, outside the mutex.
void UnbindKvLog(KvLogBindingPtr binding) {  // NOLINT(performance-unnecessary-value-param)
  if (!binding) return;
  KvLogBindingPtr current;
  {
    MutexLock lock(g_bindingMutex);  // the pointers and the swap; no library is freed here
    // The pointers go before the library: a reader that checks a pointer from now on
    // finds it null instead of an address in code that may be about to be unmapped.
    if (g_current == binding) {
      ShowEntries(KvLogEntries{});
      current.swap(g_current);
    }
  }
  // Both references go here, outside the mutex; the library goes with the last holder.
}

KvLogBindingPtr CurrentKvLog() {
  MutexLock lock(g_bindingMutex);  // a copy of the pointer alone
  return g_current;
}

}  // namespace service::hostlib
