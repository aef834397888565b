// An invisible top-level window on a message thread of its own, whose handle the
// manager publishes in the configuration. POSIX has no such window: creation gives null.
#ifndef SERVICE_PLATFORM_WINDOW_HIDDEN_WINDOW_H_
#define SERVICE_PLATFORM_WINDOW_HIDDEN_WINDOW_H_

namespace service {

using NativeWindowHandle = void*;

// Returns only after the window thread has created the window or failed; null on failure.
NativeWindowHandle CreateHiddenNativeWindow();
// Posts the close message and returns at once; null does nothing.
void CloseHiddenNativeWindow(NativeWindowHandle window);

}  // namespace service

#endif  // SERVICE_PLATFORM_WINDOW_HIDDEN_WINDOW_H_
