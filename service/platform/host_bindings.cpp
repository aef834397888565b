// Bindings to the host's path/log library. The library is looked for in trusted places
// only (os::LoadHostLibrary: never the working directory or PATH); its absence is not an
// error and is not logged: the features that need an entry check its pointer first.
#include "host_bindings.h"

#include <mutex>
#include <utility>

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
std::mutex g_bindingMutex;
KvLogBindingPtr g_current;

template <typename Fn>
Fn Resolve(os::LibraryHandle library, const char* name) {
  return reinterpret_cast<Fn>(os::FindSymbol(library, name));
}

void ShowEntries(const KvLogEntries& entries) {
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
  os::LibraryHandle library = os::LoadHostLibrary(os::kKvLogLibraryName).handle;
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
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    ShowEntries(binding ? binding->entries() : KvLogEntries{});
    g_current.swap(binding);
  }
  // `binding` now holds the one that was current; it is let go outside the mutex.
}

void UnbindKvLog(KvLogBindingPtr binding) {
  if (!binding) return;
  KvLogBindingPtr current;
  {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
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
  std::lock_guard<std::mutex> lock(g_bindingMutex);
  return g_current;
}

}  // namespace service::hostlib
