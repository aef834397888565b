// Finding and loading ahead the libraries a library needs, in the loader's order without
// the places that mean the working directory: the needing library's DT_RPATH (when it has
// no DT_RUNPATH), LD_LIBRARY_PATH, its DT_RUNPATH, the loader's cache, the system's
// folders. The files' dynamic sections are read (elf_dynamic.h), never run.
#include "service/platform/os/posix/needed_libraries.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "service/platform/os/os.h"
#include "service/platform/os/posix/dlopen_flags.h"
#include "service/platform/os/posix/ld_so_cache.h"

namespace service::os::posix {

namespace {

// How deep a chain of needed libraries is followed, and how many names are looked at for
// one library in all: far more than real libraries need, and a bound for crafted ones.
constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxNames = 1024;
// The largest cache file read; real ones are a few hundred kilobytes.
constexpr off_t kMaxCacheSize = off_t{64} << 20;

// An open file, closed with the object.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat status {};
    if (fd_ >= 0 && fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) size_ = status.st_size;
  }
  ~ReadOnlyFile() {
    if (fd_ >= 0) close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // -1 for a file that did not open or is no regular file.
  off_t size() const { return size_; }
  bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) const {
    while (length > 0) {
      const ssize_t got = pread(fd_, out, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  off_t size_ = -1;
};

// The file read through one block of it held in memory: the reader asks for a few bytes
// at a time, mostly from the same blocks (the headers, the dynamic section, the strings).
class BlockReader {
 public:
  explicit BlockReader(const ReadOnlyFile& file) : file_(file) {}

  bool Read(std::uint64_t offset, std::size_t length, unsigned char* out) {
    const std::uint64_t start = offset / kBlock * kBlock;
    if (offset + length < offset || offset + length > start + kBlock) {
      return file_.Read(offset, length, out);  // across blocks: read as it is
    }
    const auto size = static_cast<std::uint64_t>(file_.size());
    if (start != held_ || kept_ == 0) {
      kept_ =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - std::min(size, start)));
      held_ = start;
      if (kept_ == 0 || !file_.Read(start, kept_, block_)) {
        kept_ = 0;
        return false;
      }
    }
    if (offset + length > start + kept_) return false;
    std::memcpy(out, block_ + (offset - start), length);
    return true;
  }

 private:
  static constexpr std::uint64_t kBlock = 4096;
  const ReadOnlyFile& file_;
  unsigned char block_[kBlock] = {};
  std::uint64_t held_ = 0;
  std::size_t kept_ = 0;
};

// The dynamic section of the file at `path`; a file that does not open counts as no
// 64-bit ELF file (the loader then refuses it with its own reason).
ElfRead ReadLibrary(const std::string& path, ElfDynamic* dynamic) {
  const ReadOnlyFile file(path);
  if (file.size() < 0) return ElfRead::kNotElf64;
  BlockReader reader(file);
  return ReadElfDynamic(
      static_cast<std::uint64_t>(file.size()),
      [&reader](std::uint64_t offset, std::size_t length, unsigned char* out) {
        return reader.Read(offset, length, out);
      },
      dynamic);
}

std::vector<std::string> Elements(const std::string& list, const char* separators) {
  std::vector<std::string> elements;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = list.find_first_of(separators, start);
    elements.push_back(list.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return elements;
    start = end + 1;
  }
}

// The length of a leading $ORIGIN or ${ORIGIN} that ends the element or a folder name in
// it; 0 when it has none.
std::size_t OriginToken(const std::string& element) {
  for (const char* token : {"$ORIGIN", "${ORIGIN}"}) {
    const std::string::size_type length = std::char_traits<char>::length(token);
    if (element.compare(0, length, token) == 0 &&
        (element.size() == length || element[length] == '/')) {
      return length;
    }
  }
  return 0;
}

// Whether the loader takes the element against the working directory.
bool NamesWorkingDirectory(const std::string& element) {
  return element.empty() || (element[0] != '/' && OriginToken(element) == 0);
}

// The element as an absolute folder, with $ORIGIN for `origin`; empty for one that names
// the working directory or holds another substitution ($LIB, $PLATFORM), not resolved here.
std::string Folder(const std::string& element, const std::string& origin) {
  const std::size_t token = OriginToken(element);
  std::string folder = token == 0 ? element : origin + element.substr(token);
  if (folder.empty() || folder[0] != '/' || folder.find('$') != std::string::npos) return {};
  return folder;
}

std::vector<std::string> Folders(const std::string& list, const char* separators,
                                 const std::string& origin) {
  std::vector<std::string> folders;
  for (const std::string& element : Elements(list, separators)) {
    std::string folder = Folder(element, origin);
    if (!folder.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}

bool RunPathNamesWorkingDirectory(const ElfDynamic& dynamic) {
  const std::string* runPath = dynamic.LoaderRunPath();
  if (runPath == nullptr) return false;
  for (const std::string& element : Elements(*runPath, ":")) {
    if (NamesWorkingDirectory(element)) return true;
  }
  return false;
}

std::string FolderOfFile(const std::string& path) {
  return path.substr(0, std::max<std::string::size_type>(path.rfind('/'), 1));
}

// Whether the loader has loaded a library it knows by `name` (file name or soname). With
// RTLD_NOLOAD it maps nothing new, whatever file its search comes across.
bool IsLoaded(const std::string& name) {
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    static_cast<void>(dlerror());  // not loaded: no failure to report
    return false;
  }
  dlclose(library);
  return true;
}

// The loader's own folders, as it reports them for the C library, which has no run path
// of its own: the absolute ones, which are the system's folders (and the absolute
// elements of LD_LIBRARY_PATH, searched before them anyway).
std::vector<std::string> SystemFolders() {
  std::vector<std::string> folders;
  void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (libc == nullptr) {
    static_cast<void>(dlerror());
    return folders;
  }
  Dl_serinfo size{};
  if (dlinfo(libc, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    const std::size_t units = (size.dls_size + sizeof(Dl_serinfo) - 1) / sizeof(Dl_serinfo);
    const std::unique_ptr<Dl_serinfo[]> buffer(new (std::nothrow) Dl_serinfo[units]);
    if (buffer == nullptr) {
      dlclose(libc);
      return folders;
    }
    Dl_serinfo& info = buffer[0];
    info.dls_size = size.dls_size;
    info.dls_cnt = size.dls_cnt;
    if (dlinfo(libc, RTLD_DI_SERINFO, &info) == 0) {
      for (unsigned int i = 0; i < info.dls_cnt; ++i) {
        const char* name = info.dls_serpath[i].dls_name;
        if (name != nullptr && name[0] == '/') folders.emplace_back(name);
      }
    }
  }
  dlclose(libc);
  return folders;
}

std::vector<unsigned char> ReadCache() {
  const ReadOnlyFile file(kLdSoCacheFile);
  std::vector<unsigned char> bytes;
  if (file.size() <= 0 || file.size() > kMaxCacheSize) return bytes;
  bytes.resize(static_cast<std::size_t>(file.size()));
  if (!file.Read(0, bytes.size(), bytes.data())) bytes.clear();
  return bytes;
}

Error LoadError(std::string text) {
  Error error;
  error.text = std::move(text);
  return error;
}

}  // namespace

bool SearchPathNamesWorkingDirectory(const char* ldLibraryPath) {
  if (ldLibraryPath == nullptr || *ldLibraryPath == '\0') return false;  // no element at all
  for (const std::string& element : Elements(ldLibraryPath, ":;")) {
    if (NamesWorkingDirectory(element)) return true;
  }
  return false;
}

NeededLibraries::~NeededLibraries() {
  for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) dlclose(*it);
}

Result<void> NeededLibraries::Prepare(const std::string& path, const char* ldLibraryPath) {
  std::string file = path;
  if (file.empty() || file[0] != '/') {  // $ORIGIN is its folder below the working directory
    const std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
    if (cwd == nullptr) return SystemError(errno);
    file = std::string(cwd.get()) + '/' + path;
  }
  ElfDynamic dynamic;
  const ElfRead read = ReadLibrary(file, &dynamic);
  if (!SearchPathNamesWorkingDirectory(ldLibraryPath) &&
      (read != ElfRead::kRead || !RunPathNamesWorkingDirectory(dynamic))) {
    return {};  // the loader's search names no place that is the working directory
  }
  // A file that is no 64-bit little-endian ELF file is refused by the loader before it
  // looks for anything it needs.
  if (read == ElfRead::kNotElf64) return {};
  if (read == ElfRead::kMalformed) {
    return LoadError(file + ": the libraries it needs cannot be read from the file");
  }
  if (ldLibraryPath != nullptr) {
    const Result<std::string> executable = ExecutablePath();
    searchPath_ = Folders(ldLibraryPath, ":;", FolderOfFile(executable.value()));
  }
  systemFolders_ = SystemFolders();
  cache_ = ReadCache();
  machine_ = dynamic.machine;
  return Visit(file, dynamic, 0);
}

Result<void> NeededLibraries::Visit(const std::string& file, const ElfDynamic& dynamic, int depth) {
  if (depth > kMaxDepth) return LoadError(file + ": libraries needed too deeply");
  for (const std::string& name : dynamic.needed) {
    if (!seen_.insert(name).second || IsLoaded(name)) continue;
    if (seen_.size() > kMaxNames) return LoadError(file + ": too many libraries needed");
    ElfDynamic found;
    const Result<std::string> place = Find(name, file, dynamic, &found);
    if (!place) return place.error();
    const Result<void> ready = Visit(place.value(), found, depth + 1);
    if (!ready) return ready;
    void* library = dlopen(place.value().c_str(), DlopenFlags());
    if (library == nullptr) {
      const char* message = dlerror();
      return LoadError(message != nullptr ? message : place.value() + ": did not load");
    }
    loaded_.push_back(library);
    // The loader matches what a library needs by file name or soname: a file whose soname
    // is another one would be searched for again.
    if (!IsLoaded(name)) {
      return LoadError(name + ": cannot open shared object file: " + place.value() +
                       " is known to the loader by another name (needed by " + file + ")");
    }
  }
  return {};
}

Result<std::string> NeededLibraries::Find(const std::string& name, const std::string& needer,
                                          const ElfDynamic& dynamic, ElfDynamic* found) const {
  const auto usable = [&](const std::string& candidate) {
    return ReadLibrary(candidate, found) == ElfRead::kRead && found->machine == machine_;
  };
  if (name.find('/') != std::string::npos) {  // a path: taken as it is, if it names its place
    if (name[0] == '/' && usable(name)) return name;
  } else {
    const std::string origin = FolderOfFile(needer);
    std::vector<std::string> folders;
    if (!dynamic.hasRunpath) folders = Folders(dynamic.rpath, ":", origin);
    folders.insert(folders.end(), searchPath_.begin(), searchPath_.end());
    if (dynamic.hasRunpath) {
      const std::vector<std::string> runPath = Folders(dynamic.runpath, ":", origin);
      folders.insert(folders.end(), runPath.begin(), runPath.end());
    }
    for (const std::string& folder : folders) {
      const std::string candidate = folder + '/' + name;
      if (usable(candidate)) return candidate;
    }
    for (const std::string& candidate : LdSoCachePaths(cache_.data(), cache_.size(), name)) {
      if (usable(candidate)) return candidate;
    }
    for (const std::string& folder : systemFolders_) {
      const std::string candidate = folder + '/' + name;
      if (usable(candidate)) return candidate;
    }
  }
  return LoadError(name + ": cannot open shared object file: in none of the folders searched " +
                   "for it (needed by " + needer + "; the working directory is never searched)");
}

}  // namespace service::os::posix
