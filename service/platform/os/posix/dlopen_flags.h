// The flags of every dlopen that loads a library for the manager. Sanitizer builds keep
// every library loaded (SERVICE_KEEP_LIBRARIES_LOADED), so that leak reports keep their
// frames.
#ifndef SERVICE_PLATFORM_OS_POSIX_DLOPEN_FLAGS_H_
#define SERVICE_PLATFORM_OS_POSIX_DLOPEN_FLAGS_H_

#include <dlfcn.h>

namespace service::os::posix {

inline int DlopenFlags() {
#if defined(SERVICE_KEEP_LIBRARIES_LOADED)
  return RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
  return RTLD_NOW | RTLD_LOCAL;
#endif
}

}  // namespace service::os::posix

#endif  // SERVICE_PLATFORM_OS_POSIX_DLOPEN_FLAGS_H_
