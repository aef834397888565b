// The host tool's platform helper for POSIX systems: dlopen and /proc, the loader's
// message for a missing library, and the module's run path for advice on where to put it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "service/platform/os/posix/elf_dynamic.h"
#include "tools/svcmgr_host/host_platform.h"
#include "tools/svcmgr_host/module_file_bytes.h"
#include "tools/svcmgr_host/run_path_advice.h"

namespace svcmgr_host::platform {

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A library handle that is closed again when it goes out of scope.
class Library {
 public:
  explicit Library(void* handle) : handle_(handle) {}
  ~Library() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* get() const { return handle_; }

 private:
  void* handle_;
};

// Reads the dynamic section of the module file at `utf8Path` into `dynamic`; false when
// the file cannot be read or is no 64-bit ELF file whose tables fit it.
bool ReadDynamicSection(const std::string& utf8Path, service::os::ElfDynamic* dynamic) {
  std::vector<unsigned char> bytes;
  if (!ReadModuleFile(utf8Path, &bytes)) return false;
  const auto fromMemory = [&bytes](std::uint64_t offset, std::size_t length, unsigned char* out) {
    if (offset > bytes.size() || length > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, length);
    return true;
  };
  return service::os::ReadElfDynamic(bytes.size(), fromMemory, dynamic) ==
         service::os::ElfRead::kRead;
}

}  // namespace

const char* ModuleSuffix() { return ".so"; }

std::string LibraryFileName(const char* base) { return "lib" + std::string(base) + ".so"; }

void PrepareProcess() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return arguments;
}

std::string ExecutableDir() {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string::size_type slash = buffer.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

void SetEnvironmentDefault(const char* name, const char* value) { ::setenv(name, value, 0); }

void* FindLoadedSymbol(const char* libraryFile, const char* symbol) {
  Library library(::dlopen(libraryFile, RTLD_NOW | RTLD_NOLOAD));
  if (library.get() == nullptr) return nullptr;
  // The library stays loaded after dlclose: the process held it before this call.
  return ::dlsym(library.get(), symbol);
}

MissingDependency FindMissingDependency(const std::string& utf8Path, const std::string& reason) {
  // glibc: "<file>: cannot open shared object file: ..." names the library it could not
  // find; when that is not the module itself, it is the missing dependency.
  MissingDependency result;
  const std::string::size_type colon = reason.find(": cannot open shared object file");
  if (colon == std::string::npos || reason.compare(0, colon, utf8Path) == 0) return result;
  result.name = reason.substr(0, colon);
  service::os::ElfDynamic dynamic;
  const bool read = ReadDynamicSection(utf8Path, &dynamic);
  const std::string folder = utf8Path.substr(0, utf8Path.find_last_of('/') + 1);
  result.advice = MissingLibraryAdvice(read ? &dynamic : nullptr, utf8Path, result.name,
                                       IsRegularFile(folder + result.name));
  return result;
}

std::string MicrosoftCppRuntimeOf(const std::string& /*utf8Path*/) { return std::string(); }

const char* NoWindowWords() { return "no hidden window here"; }

}  // namespace svcmgr_host::platform
