// The library pins itself when it is loaded, so that it stays mapped until the process
// ends, whatever the host's FreeLibrary calls: a host may let go of the library while it
// still holds a guarded service, a session or a parameter object, whose code and control
// blocks live here, and the manager's threads may still be on their way out. (The POSIX
// build links the library with -z nodelete for the same reason.)
#include <windows.h>

namespace service::os {

namespace {

struct PinThisLibrary {
  PinThisLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&g_pinMarker), &self);
  }
  static const char g_pinMarker;
};
const char PinThisLibrary::g_pinMarker = 0;
const PinThisLibrary g_pin;

}  // namespace

}  // namespace service::os
