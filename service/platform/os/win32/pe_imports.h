// The names of the libraries a Windows library imports, read from the bytes of its file.
// The loader on Windows finds those libraries itself; the manager reads the names only to
// find, in folders it trusts, the ones the loader's safe search leaves out
// (path_dependencies.h).
// Plain C++ over a byte range, so that it is tested on every platform, against files cut
// short or made up as well as real ones.
#ifndef SERVICE_PLATFORM_OS_WIN32_PE_IMPORTS_H_
#define SERVICE_PLATFORM_OS_WIN32_PE_IMPORTS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace service::os {

// The most import records read from one file: more than any real library has.
inline constexpr std::size_t kMaxImportedLibraries = 1024;
// The longest library name taken; a longer one is no file name the loader would look for.
inline constexpr std::size_t kMaxImportedNameLength = 255;

// The library names of the import table of a PE file (32- or 64-bit) held in
// [data, data + size), in the table's order. Only bare file names are given: a name that
// is empty, too long, not printable ASCII or that holds a path (a separator or a drive
// colon) is left out. Nothing outside the range is ever read: a file that is no PE file,
// or whose headers or table point outside it, gives the names read up to that point (none
// when the headers are wrong).
std::vector<std::string> ImportedLibraryNames(const unsigned char* data, std::size_t size);

}  // namespace service::os

#endif  // SERVICE_PLATFORM_OS_WIN32_PE_IMPORTS_H_
