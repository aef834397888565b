// POSIX has no native window for the modules to attach to: creation gives null, so the
// manager publishes no "NativeWindow" setting and has nothing to close.
#include "service/platform/window/hidden_window.h"

namespace service {

NativeWindowHandle CreateHiddenNativeWindow() { return nullptr; }

void CloseHiddenNativeWindow(NativeWindowHandle) {}

}  // namespace service
