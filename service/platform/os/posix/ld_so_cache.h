// The loader's cache of the system's libraries (/etc/ld.so.cache, written by ldconfig):
// the folders of ld.so.conf that are not among the loader's built-in ones (on Debian, for
// example, /usr/local/lib and those that packages add) are found only through it.
// Plain C++ over the file's bytes, so that it is tested against made-up files too.
#ifndef SERVICE_PLATFORM_OS_POSIX_LD_SO_CACHE_H_
#define SERVICE_PLATFORM_OS_POSIX_LD_SO_CACHE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace service::os {

// The file the loader reads its cache from.
inline constexpr const char kLdSoCacheFile[] = "/etc/ld.so.cache";

// The absolute paths the cache in [data, data + size) gives for the library file name
// `name`, in the cache's order (one for each kind of system the cache serves). The current
// format ("glibc-ld.so.cache1.1"), alone or after the old one; any other gives none.
// Nothing outside the range is read.
std::vector<std::string> LdSoCachePaths(const unsigned char* data, std::size_t size,
                                        const std::string& name);

}  // namespace service::os

#endif  // SERVICE_PLATFORM_OS_POSIX_LD_SO_CACHE_H_
