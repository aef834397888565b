// POSIX implementation of the thin OS layer: dlopen for libraries, iconv for text,
// pthreads for threads. The manager library is linked never to be unmapped (-z nodelete),
// so its threads and the objects it hands out may outlive a host's dlclose.
#include <dlfcn.h>
#include <iconv.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "os.h"

namespace service::os {

namespace {

// Converts with iconv from `from` to the C library's wchar_t. False on invalid input.
bool IconvToWide(const char* from, const std::string& text, std::wstring* out) {
  out->clear();
  iconv_t cd = iconv_open("WCHAR_T", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<wchar_t> buffer(text.size() + 1);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outPtr = reinterpret_cast<char*>(buffer.data());
  std::size_t outLeft = buffer.size() * sizeof(wchar_t);
  std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) return false;
  std::size_t produced = (buffer.size() * sizeof(wchar_t) - outLeft) / sizeof(wchar_t);
  out->assign(buffer.data(), produced);
  return true;
}

int DlopenFlags() {
#if defined(SERVICE_KEEP_LIBRARIES_LOADED)
  return RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
  return RTLD_NOW | RTLD_LOCAL;
#endif
}

// One dlopen; on failure the loader's own text, from dlerror on this thread.
LoadResult Open(const char* file) {
  LoadResult result;
  result.handle = dlopen(file, DlopenFlags());
  if (result.handle == nullptr) {
    const char* message = dlerror();
    result.error.text = message != nullptr ? message : "the loader gave no reason";
  }
  return result;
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
// its own run path (a module's is its own folder), LD_LIBRARY_PATH and the system's folders.
LoadResult LoadLibraryUtf8(const std::string& path) {
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  return Open(file.c_str());
}

LoadResult LoadLibraryWide(const std::wstring& path) {
  return LoadLibraryUtf8(WideToUtf8(path));
}

// A bare name: the loader looks in the run paths of this library (beside it), in
// LD_LIBRARY_PATH and in the system's folders, and never in the working directory.
LoadResult LoadHostLibrary(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    LoadResult result;
    result.error = SystemError(EINVAL);
    return result;
  }
  return Open(fileName);
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(library, name);
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library != nullptr) dlclose(library);
}

// ---- Text ------------------------------------------------------------------------------

bool Utf8ToWide(const std::string& text, std::wstring* out) {
  if (!IconvToWide("UTF-8", text, out)) return false;
  // The C library's decoder also takes the old forms beyond U+10FFFF (up to six bytes),
  // which are no UTF-8: refused, as on Windows, rather than handed on as code points that
  // name another file once encoded again.
  for (wchar_t unit : *out) {
    if (static_cast<unsigned long>(unit) > 0x10FFFFul) {
      out->clear();
      return false;
    }
  }
  return true;
}

std::string WideToUtf8(const std::wstring& text) {
  std::string utf8;
  for (wchar_t wc : text) {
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
bool OemToWide(const std::string& text, std::wstring* out) {
  return IconvToWide("CP437", std::string(text.c_str()), out);
}

bool ShortPath(const std::wstring& path, std::wstring* out) {
  *out = path;  // no short form on POSIX: the path is kept as it is
  return true;
}

bool IsAbsolutePath(const std::wstring& path) { return !path.empty() && path[0] == L'/'; }

bool ExecutablePath(std::string* out) {
  out->clear();
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      out->assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);  // possibly cut: read again with more room
  }
}

void InitializeComForThread() {}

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

std::unique_ptr<Thread> Thread::Start(Entry entry, void* argument) {
  auto native = std::make_unique<Native>();
  auto* block = new StartBlock{entry, argument};
  if (pthread_create(&native->thread, nullptr, &ThreadTrampoline, block) != 0) {
    delete block;
    return nullptr;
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
