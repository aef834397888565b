// POSIX: the file's presence from stat, its kind from its ELF header, and a missing
// dependency from the loader's text (dlopen gives no error code).
#include <elf.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "service/platform/os/load_failure.h"

namespace service::os {

namespace {

#if defined(__x86_64__)
constexpr unsigned kOwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kOwnMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned kOwnMachine = EM_386;
#elif defined(__arm__)
constexpr unsigned kOwnMachine = EM_ARM;
#else
constexpr unsigned kOwnMachine = EM_NONE;  // any machine is taken as this one's
#endif

constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// True when the file starts as a shared object of this process's class and machine
// would; false for anything else (another class or machine, an executable, no ELF at
// all, too short to tell). The fields read sit at the same offsets in both classes.
bool LooksLikeOwnSharedObject(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return true;  // unreadable: the loader's text tells more than a guess
  unsigned char header[20] = {};
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header) return false;
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0 || header[EI_CLASS] != kOwnClass) return false;
  const bool little = header[EI_DATA] == ELFDATA2LSB;
  const unsigned type = little ? header[16] | (header[17] << 8) : (header[16] << 8) | header[17];
  const unsigned machine = little ? header[18] | (header[19] << 8) : (header[18] << 8) | header[19];
  if (type != ET_DYN) return false;
  return kOwnMachine == EM_NONE || machine == kOwnMachine;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

LoadFailureKind ClassifyLoadFailure(const std::string& utf8Path, const Error& error) {
  struct stat info {};
  if (::stat(utf8Path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return LoadFailureKind::kFileMissing;
  }
  if (!LooksLikeOwnSharedObject(utf8Path)) return LoadFailureKind::kNotALibrary;
  const std::string& text = error.text;
  // glibc: "<file>: cannot open shared object file: ..." names the library it could not
  // find; the module's own file is there, so a library it needs is not.
  const std::string::size_type colon = text.find(": cannot open shared object file");
  if (colon != std::string::npos && text.compare(0, colon, utf8Path) != 0) {
    return LoadFailureKind::kDependencyMissing;
  }
  if (Contains(text, "undefined symbol") || Contains(text, "version `")) {
    return LoadFailureKind::kDependencyMissing;
  }
  if (Contains(text, "invalid ELF header") || Contains(text, "file too short") ||
      Contains(text, "wrong ELF class") || Contains(text, "not a dynamic") ||
      Contains(text, "cannot dynamically load")) {
    return LoadFailureKind::kNotALibrary;
  }
  return LoadFailureKind::kOther;
}

}  // namespace service::os
