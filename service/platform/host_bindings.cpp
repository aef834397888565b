// STUB: replaced by the host library bindings.
#include "host_bindings.h"

namespace service::hostlib {
std::atomic<KVLogExFn> KVLogEx{nullptr};
std::atomic<GetAppPathFn> GetAppPath{nullptr};
std::atomic<SetAppPathFn> SetAppPath{nullptr};
std::atomic<SetAppResourcePathFn> SetAppResourcePath{nullptr};
os::LibraryHandle BindKvLog() { return nullptr; }
void UnbindKvLog(os::LibraryHandle) {}
}  // namespace service::hostlib
