// What the dynamic loader reads from an ELF library to find the libraries it needs: their
// names, the library's own soname and its run paths. The manager reads them itself only
// where the loader's search would take the working directory (needed_libraries.h).
// Plain C++ over a reading function, so that it is tested against files cut short or made
// up as well as real ones; only 64-bit little-endian files are read.
#ifndef SERVICE_PLATFORM_OS_POSIX_ELF_DYNAMIC_H_
#define SERVICE_PLATFORM_OS_POSIX_ELF_DYNAMIC_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace service::os {

// The most needed libraries taken from one file, and the longest text read: more than any
// real library has, and a bound for a crafted one.
inline constexpr std::size_t kMaxNeededLibraries = 1024;
inline constexpr std::size_t kMaxDynamicTextLength = 4096;

struct ElfDynamic {
  std::uint16_t machine = 0;        // e_machine
  std::vector<std::string> needed;  // DT_NEEDED, in the file's order
  std::string soname;               // DT_SONAME; empty when there is none
  bool hasRpath = false;            // DT_RPATH
  std::string rpath;
  bool hasRunpath = false;  // DT_RUNPATH
  std::string runpath;

  // The run path the loader follows for what this file needs: DT_RUNPATH where there is
  // one, DT_RPATH only without it; null when there is neither.
  const std::string* LoaderRunPath() const {
    if (hasRunpath) return &runpath;
    return hasRpath ? &rpath : nullptr;
  }
};

enum class ElfRead {
  kRead,       // the dynamic section was read (a file without one has nothing in it)
  kNotElf64,   // no ELF file, or one of another class or byte order: not read
  kMalformed,  // a 64-bit little-endian ELF file whose headers or tables do not fit it
};

// Copies `length` bytes from `offset` of the file into `out`; false when the file does not
// hold them all.
using ElfByteReader =
    std::function<bool(std::uint64_t offset, std::size_t length, unsigned char* out)>;

// Reads the dynamic section of the ELF file of `fileSize` bytes that `read` gives. Nothing
// outside the file is asked for; a name that is empty, too long or unterminated makes the
// file malformed.
ElfRead ReadElfDynamic(std::uint64_t fileSize, const ElfByteReader& read, ElfDynamic* dynamic);

}  // namespace service::os

#endif  // SERVICE_PLATFORM_OS_POSIX_ELF_DYNAMIC_H_
