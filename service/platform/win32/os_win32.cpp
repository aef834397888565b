// Windows implementation of the thin OS layer.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "os.h"

namespace service::os {

namespace {

thread_local std::string t_lastLoadError;

std::string DescribeError(DWORD code) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(code);
  if (length > 0 && text != nullptr) {
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    result += ": " + message;
  }
  if (text != nullptr) LocalFree(text);
  return result;
}

bool MultiByteToWide(UINT codePage, const std::string& text, DWORD flags, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  int length = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  if (length <= 0) return false;
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length));
  if (MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                          buffer.data(), length) != length) {
    return false;
  }
  out->assign(buffer.data(), buffer.size());
  return true;
}

}  // namespace

LibraryHandle LoadLibraryUtf8(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, &wide)) {
    t_lastLoadError = "the path is not valid UTF-8";
    return nullptr;
  }
  return LoadLibraryWide(wide);
}

LibraryHandle LoadLibraryWide(const std::wstring& path) {
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) t_lastLoadError = DescribeError(GetLastError());
  return reinterpret_cast<LibraryHandle>(module);
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::string LastLoadError() { return t_lastLoadError; }

bool Utf8ToWide(const std::string& text, std::wstring* out) {
  return MultiByteToWide(CP_UTF8, text, MB_ERR_INVALID_CHARS, out);
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], length,
                      nullptr, nullptr);
  return result;
}

// The text up to its first zero byte, converted whole: a first call measures it with its
// terminator, the second converts into a zeroed buffer one unit longer, and the result
// is the text up to the first zero unit.
bool OemToWide(const std::string& text, std::wstring* out) {
  out->clear();
  int length = MultiByteToWideChar(CP_OEMCP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return false;
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  if (MultiByteToWideChar(CP_OEMCP, 0, text.c_str(), -1, buffer.data(), length) <= 0) {
    return false;
  }
  out->assign(buffer.data());
  return true;
}

bool ShortPath(const std::wstring& path, std::wstring* out) {
  out->clear();
  DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return false;
  std::vector<wchar_t> buffer(needed);
  DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), needed);
  if (length == 0 || length >= needed) return false;
  out->assign(buffer.data(), length);
  return true;
}

bool ExecutablePath(std::string* out) {
  out->clear();
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      out->assign(buffer.data(), length);
      return true;
    }
    if (buffer.size() >= 32768) return false;
    buffer.resize(buffer.size() * 2);  // cut short: read again with more room
  }
}

void InitializeComForThread() { CoInitialize(nullptr); }  // result not examined

// ---- Library pin ------------------------------------------------------------------------
// The library pins itself when it is loaded, so that it stays mapped until the process
// ends, whatever the host's FreeLibrary calls: a host may let go of the library while it
// still holds a guarded service, a session or a parameter object, whose code and control
// blocks live here, and the manager's threads may still be on their way out. (The POSIX
// build links the library with -z nodelete for the same reason.)

namespace {

struct PinThisLibrary {
  PinThisLibrary() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&g_pinMarker), &self);
  }
  static const char g_pinMarker;
};
const char PinThisLibrary::g_pinMarker = 0;
const PinThisLibrary g_pin;

}  // namespace

// ---- Threads ---------------------------------------------------------------------------

struct Thread::Native {
  HANDLE thread = nullptr;
  DWORD id = 0;
};

namespace {

struct StartBlock {
  Thread::Entry entry;
  void* argument;
};

DWORD WINAPI ThreadTrampoline(LPVOID raw) {
  StartBlock block = *static_cast<StartBlock*>(raw);
  delete static_cast<StartBlock*>(raw);
  return static_cast<DWORD>(block.entry(block.argument));
}

}  // namespace

std::unique_ptr<Thread> Thread::Start(Entry entry, void* argument) {
  auto* block = new StartBlock{entry, argument};
  auto native = std::make_unique<Native>();
  native->thread = CreateThread(nullptr, 0, &ThreadTrampoline, block, 0, &native->id);
  if (native->thread == nullptr) {
    delete block;
    return nullptr;
  }
  return std::unique_ptr<Thread>(new Thread(std::move(native)));
}

Thread::Thread(std::unique_ptr<Native> native) : native_(std::move(native)) {}

Thread::~Thread() {
  if (native_->thread != nullptr) CloseHandle(native_->thread);  // it finishes on its own
}

bool Thread::Join() {
  if (native_->thread == nullptr || IsCurrent()) return false;
  WaitForSingleObject(native_->thread, INFINITE);
  CloseHandle(native_->thread);
  native_->thread = nullptr;
  return true;
}

bool Thread::IsCurrent() const {
  return native_->thread != nullptr && native_->id == GetCurrentThreadId();
}

}  // namespace service::os
