// Bindings to the host's path/log library. The library is looked for in trusted places
// only (os::LoadHostLibrary: never the working directory or PATH); its absence is not an
// error and is not logged: the features that need an entry check its pointer first.
#include "host_bindings.h"

#include <mutex>

namespace service::hostlib {

std::atomic<KVLogExFn> KVLogEx{nullptr};
std::atomic<GetAppPathFn> GetAppPath{nullptr};
std::atomic<SetAppPathFn> SetAppPath{nullptr};
std::atomic<SetAppResourcePathFn> SetAppResourcePath{nullptr};

namespace {

// Guards the pointers' writers and the number of live bindings. A manager may outlive
// the last uninit while a newer one is created; the older one's unbinding must not take
// the entries away from the newer, whose load keeps the library mapped.
std::mutex g_bindingMutex;
int g_bindingCount = 0;

template <typename Fn>
Fn Resolve(os::LibraryHandle library, const char* name) {
  return reinterpret_cast<Fn>(os::FindSymbol(library, name));
}

}  // namespace

os::LibraryHandle BindKvLog() {
  os::LibraryHandle library = os::LoadHostLibrary(os::kKvLogLibraryName).handle;
  if (library == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_bindingMutex);
  // Every entry is stored, found or not: a missing one stays null.
  KVLogEx.store(Resolve<KVLogExFn>(library, "KVLogEx"));
  GetAppPath.store(Resolve<GetAppPathFn>(library, "GetAppPath"));
  SetAppPath.store(Resolve<SetAppPathFn>(library, "SetAppPath"));
  SetAppResourcePath.store(Resolve<SetAppResourcePathFn>(library, "SetAppResourcePath"));
  ++g_bindingCount;
  return library;
}

void UnbindKvLog(os::LibraryHandle library) {
  if (library == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    // The pointers go before the library: a reader that checks a pointer from now on
    // finds it null instead of an address in code that is about to be unmapped.
    if (g_bindingCount > 0) --g_bindingCount;
    if (g_bindingCount == 0) {
      KVLogEx.store(nullptr);
      GetAppPath.store(nullptr);
      SetAppPath.store(nullptr);
      SetAppResourcePath.store(nullptr);
    }
  }
  os::FreeLibraryHandle(library);
}

}  // namespace service::hostlib
