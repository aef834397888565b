// STUB
#include "hidden_window.h"

namespace service {
// Always returns null, so no window is ever made here.
NativeWindowHandle CreateHiddenNativeWindow() { return nullptr; }
// Takes any handle, null included, and does nothing.
void CloseHiddenNativeWindow(NativeWindowHandle) {}
}  // namespace service
