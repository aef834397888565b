// Process-wide bindings to the host's path/log library, loaded at run time by the
// manager. The GPU probe reads the entry pointers without going through the manager.
#ifndef SERVICE_PLATFORM_HOST_BINDINGS_H_
#define SERVICE_PLATFORM_HOST_BINDINGS_H_

#include <atomic>

#include "host_libs.h"
#include "os.h"

namespace service::hostlib {

// Null until a manager has loaded the library; null again after it freed it.
extern std::atomic<KVLogExFn> KVLogEx;
extern std::atomic<GetAppPathFn> GetAppPath;
extern std::atomic<SetAppPathFn> SetAppPath;
extern std::atomic<SetAppResourcePathFn> SetAppResourcePath;

// Loads the library from trusted places (os::LoadHostLibrary) and binds the four entries
// (each null if absent).
// Returns the library handle, null when it did not load (nothing is logged).
os::LibraryHandle BindKvLog();
// Clears the four entries, once no other binding is left, and frees the library. A null
// handle does nothing.
void UnbindKvLog(os::LibraryHandle library);

}  // namespace service::hostlib

#endif  // SERVICE_PLATFORM_HOST_BINDINGS_H_
