// POSIX implementation of the thin OS layer: dlopen for libraries, iconv for UTF-8 text,
// pthreads for threads. The manager library is linked never to be unmapped (-z nodelete),
// so its threads and the objects it hands out may outlive a host's dlclose.
#include <dlfcn.h>
#include <iconv.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "service/platform/os/os.h"
#include "service/platform/os/posix/dlopen_flags.h"
#include "service/platform/os/posix/needed_libraries.h"

namespace service::os {

namespace {

// Converts with iconv from `from` to the C library's wchar_t; errno's reason on invalid
// input (EILSEQ: a sequence that is no character; EINVAL: one cut short).
Result<std::wstring> IconvToWide(const char* from, const std::string& text) {
  iconv_t cd = iconv_open("WCHAR_T", from);
  // iconv_open's failure is (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (cd == reinterpret_cast<iconv_t>(-1)) return SystemError(errno);
  std::vector<wchar_t> buffer(text.size() + 1);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outPtr = reinterpret_cast<char*>(buffer.data());
  std::size_t outLeft = buffer.size() * sizeof(wchar_t);
  const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  const int reason = errno;
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) return SystemError(reason);
  if (inLeft != 0) return SystemError(EINVAL);
  const std::size_t produced = (buffer.size() * sizeof(wchar_t) - outLeft) / sizeof(wchar_t);
  return std::wstring(buffer.data(), produced);
}

// Code page 437 from 0x80 on, as Unicode code points (below 0x80 it is ASCII). The code
// page is fixed, so a table decodes it: no converter to open for every text.
constexpr wchar_t kCp437Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

using posix::DlopenFlags;

// One dlopen; on failure the loader's own text, from dlerror on this thread.
LoadResult Open(const char* file) {
  LibraryHandle library = dlopen(file, DlopenFlags());
  if (library != nullptr) return library;
  const char* message = dlerror();
  Error error;
  error.text = message != nullptr ? message : "the loader gave no reason";
  return error;
}

// The folder part of an absolute path; empty for any other.
std::string FolderOf(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::string();
  return path.substr(0, std::max<std::string::size_type>(path.rfind('/'), 1));
}

// The folder of the file that holds this code (the manager library, or a program that
// has the manager's code linked in); empty when the loader knows it by no absolute path.
std::string ThisLibraryFolder() {
  static const char marker = 0;
  Dl_info info{};
  if (dladdr(&marker, &info) == 0 || info.dli_fname == nullptr) return std::string();
  return FolderOf(info.dli_fname);
}

}  // namespace

Error SystemError(int code) {
  Error error;
  error.code = code;
  error.text = std::error_code(code, std::generic_category()).message();
  return error;
}

// ---- Libraries -------------------------------------------------------------------------

// The loader takes a name with a slash as a path; one without would be searched for, so
// it is named in the working directory instead. The libraries it needs are found through
// its own run path (a module's is its own folder), LD_LIBRARY_PATH and the system's
// folders; where that search would take the working directory, they are loaded ahead by
// their full paths from the other places (needed_libraries.h), and held until the library
// holds them itself.
LoadResult LoadLibraryUtf8(const std::string& path) {
  try {
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    posix::NeededLibraries needed;
    const Result<void> ready = needed.Prepare(file, std::getenv("LD_LIBRARY_PATH"));
    if (!ready) return ready.error();
    return Open(file.c_str());
  } catch (const std::bad_alloc&) {
    return SystemError(ENOMEM);
  }
}

LoadResult LoadLibraryWide(const std::wstring& path) { return LoadLibraryUtf8(WideToUtf8(path)); }

// The loader's own search for a bare name would go through LD_LIBRARY_PATH, where an
// empty entry (what "X=/opt/x:$X" makes of an unset X) means the working directory. So
// the name is only matched against what is loaded already (RTLD_NOLOAD maps nothing new,
// whatever file its search comes across), and otherwise the file is named by its full
// path in the folders the host controls.
LoadResult LoadHostLibrary(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0' || std::strchr(fileName, '/') != nullptr) {
    return SystemError(EINVAL);
  }
  LibraryHandle loaded = dlopen(fileName, DlopenFlags() | RTLD_NOLOAD);
  if (loaded != nullptr) return loaded;
  static_cast<void>(dlerror());  // not loaded: no failure of anyone's to report later
  LoadResult result = SystemError(ENOENT);
  const std::string executableFolder = FolderOf(ExecutablePath().value());
  const std::string ownFolder = ThisLibraryFolder();
  for (const std::string* folder : {&executableFolder, &ownFolder}) {
    if (folder->empty() || (folder == &ownFolder && ownFolder == executableFolder)) continue;
    const std::string path = *folder + '/' + fileName;
    if (access(path.c_str(), F_OK) != 0) continue;  // nothing there: the next place
    result = LoadLibraryUtf8(path);                 // what it needs as for any library
    if (result) return result;
  }
  return result;
}

// The loader matches a name it has loaded before by that name alone, and RTLD_NOLOAD
// makes sure nothing new is ever mapped: the answer is the loaded copy, one load more.
LoadResult AddLibraryReference(LibraryHandle library) {
  if (library == nullptr) return SystemError(EINVAL);
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    const char* message = dlerror();
    Error error;
    error.text = message != nullptr ? message : "the loader gave no reason";
    return error;
  }
  LibraryHandle again = dlopen(map->l_name, DlopenFlags() | RTLD_NOLOAD);
  if (again == nullptr) return SystemError(ENOENT);
  return again;
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

// ---- Text ------------------------------------------------------------------------------

Result<std::wstring> Utf8ToWide(const std::string& text) {
  Result<std::wstring> wide = IconvToWide("UTF-8", text);
  if (!wide) return wide;
  // The C library's decoder also takes the old forms beyond U+10FFFF (up to six bytes),
  // which are no UTF-8: refused, as on Windows, rather than handed on as code points that
  // name another file once encoded again.
  for (wchar_t unit : wide.value()) {
    if (static_cast<unsigned long>(unit) > 0x10FFFFul) return SystemError(EILSEQ);
  }
  return wide;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string utf8;
  for (wchar_t wc : text) {
    // A code point; the check takes wchar_t for a signed char.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    auto c = static_cast<unsigned long>(wc);
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// The text up to its first zero byte, as on Windows, where the conversion is given the
// zero-terminated text.
Result<std::wstring> OemToWide(const std::string& text) {
  std::wstring wide(std::strlen(text.c_str()), L'\0');
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    wide[i] = byte < 0x80 ? static_cast<wchar_t>(byte) : kCp437Upper[byte - 0x80];
  }
  return wide;  // every byte of the code page stands for a character
}

Result<std::wstring> ShortPath(const std::wstring& path) {
  return path;  // no short form on POSIX: the path is kept as it is
}

bool IsAbsolutePath(const std::wstring& path) { return !path.empty() && path[0] == L'/'; }

Result<std::string> ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return SystemError(errno);
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    buffer.resize(buffer.size() * 2);  // possibly cut: read again with more room
  }
}

Result<void> InitializeComForThread() { return {}; }

// ---- Threads ---------------------------------------------------------------------------

struct Thread::Native {
  pthread_t thread{};
  bool held = true;
};

namespace {

struct StartBlock {
  Thread::Entry entry;
  void* argument;
};

void* ThreadTrampoline(void* raw) {
  StartBlock block = *static_cast<StartBlock*>(raw);
  delete static_cast<StartBlock*>(raw);
  block.entry(block.argument);
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<Thread>> StartThread(Thread::Entry entry, void* argument) {
  auto native = std::make_unique<Thread::Native>();
  auto* block = new StartBlock{entry, argument};
  const int code = pthread_create(&native->thread, nullptr, &ThreadTrampoline, block);
  if (code != 0) {
    delete block;
    return SystemError(code);
  }
  return std::unique_ptr<Thread>(new Thread(std::move(native)));
}

Thread::Thread(std::unique_ptr<Native> native) : native_(std::move(native)) {}

Thread::~Thread() {
  if (native_->held) pthread_detach(native_->thread);  // it finishes on its own
}

bool Thread::Join() {
  if (!native_->held || IsCurrent()) return false;
  pthread_join(native_->thread, nullptr);
  native_->held = false;
  return true;
}

bool Thread::IsCurrent() const {
  return native_->held && pthread_equal(native_->thread, pthread_self()) != 0;
}

}  // namespace service::os
