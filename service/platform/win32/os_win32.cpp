// Windows implementation of the thin OS layer.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "os.h"

namespace service::os {

namespace {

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

// UTF-16 to UTF-8. With WC_ERR_INVALID_CHARS a lone surrogate fails the conversion instead
// of becoming U+FFFD.
bool WideToMultiByte(const std::wstring& text, DWORD flags, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  int length = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  std::string result(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), &result[0],
                          length, nullptr, nullptr) != length) {
    return false;
  }
  *out = std::move(result);
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder part of a path: everything before its last separator; empty without one.
std::wstring FolderOf(const std::wstring& path) {
  const std::wstring::size_type cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// The full path of a loaded module (null: the executable), read whole however long.
bool ModuleFileName(HMODULE module, std::wstring* out) {
  out->clear();
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return false;
    if (length < buffer.size()) {
      out->assign(buffer.data(), length);
      return true;
    }
    if (buffer.size() > 32768) return false;  // longer than any path can be
    buffer.resize(buffer.size() * 2);          // cut short: read again with more room
  }
}

// The folder of the module that holds this code (the manager library, or a program that
// has the manager's code linked in).
std::wstring ThisModuleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ThisModuleFolder), &self)) {
    return std::wstring();
  }
  std::wstring path;
  return ModuleFileName(self, &path) ? FolderOf(path) : std::wstring();
}

std::wstring ExecutableFolder() {
  std::wstring path;
  return ModuleFileName(nullptr, &path) ? FolderOf(path) : std::wstring();
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

Error LastError() { return SystemError(static_cast<int>(GetLastError())); }

// The absolute form of a path, taken against the working directory when it is relative;
// separators become backslashes, as the loader wants them.
bool FullPath(const std::wstring& path, std::wstring* out, Error* error) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
    if (length == 0) {
      *error = LastError();
      return false;
    }
    if (length < buffer.size()) {
      out->assign(buffer.data(), length);
      return true;
    }
    buffer.resize(length);  // the size needed, terminator included
  }
}

// The libraries a library needs are looked for in its own folder, the application's
// folder, the system folder and the folders added with AddDllDirectory: never in the
// working directory or on PATH.
constexpr DWORD kSafeSearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// Some of the loader's messages name the file as "%1" (error 193: "%1 is not a valid Win32
// application"): the file's path stands in for it.
LoadResult LoadWithSearch(const std::wstring& fullPath, DWORD search) {
  LoadResult result;
  result.handle = LoadLibraryExW(fullPath.c_str(), nullptr, search);
  if (result.handle != nullptr) return result;
  result.error = LastError();
  const std::string file = WideToUtf8(fullPath);
  std::string& text = result.error.text;
  for (std::string::size_type at = text.find("%1"); at != std::string::npos;
       at = text.find("%1", at + file.size())) {
    text.replace(at, 2, file);
  }
  return result;
}

}  // namespace

// The system's message for the code, in UTF-8, without its line break and final full stop.
Error SystemError(int code) {
  Error error;
  error.code = code;
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length > 0 && text != nullptr) {
    std::wstring message(text, length);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.pop_back();
    }
    error.text = WideToUtf8(message);
  }
  if (text != nullptr) LocalFree(text);
  if (error.text.empty()) error.text = "the system has no message for this code";
  return error;
}

// ---- Libraries -------------------------------------------------------------------------

LoadResult LoadLibraryUtf8(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, &wide)) {
    LoadResult result;
    result.error = SystemError(ERROR_NO_UNICODE_TRANSLATION);
    return result;
  }
  return LoadLibraryWide(wide);
}

// First the safe search for the library's dependencies. When that fails for a missing
// dependency of a library that is there, the two older orders are tried, so that a
// library whose dependencies sit on PATH (or in the working directory) loads as it always
// did: the altered order (the library's own folder, the system folders, the working
// directory, PATH) for one that needs libraries from its own folder and from PATH, then
// the standard order (the application's folder first, then the same) for one that needs
// libraries from the application's folder and from PATH.
LoadResult LoadLibraryWide(const std::wstring& path) {
  LoadResult result;
  std::wstring fullPath;
  if (!FullPath(path, &fullPath, &result.error)) return result;
  result = LoadWithSearch(fullPath, kSafeSearch);
  if (result.handle != nullptr || result.error.code != ERROR_MOD_NOT_FOUND ||
      !IsFile(fullPath)) {
    return result;
  }
  for (DWORD older : {static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH), DWORD{0}}) {
    LoadResult retried = LoadWithSearch(fullPath, older);
    if (retried.handle != nullptr) return retried;
  }
  // The code's own message speaks of a module that was not found; the file is there.
  result.error.text += " (the file is there: a library it needs was not found)";
  return result;
}

LoadResult LoadHostLibrary(const char* fileName) {
  LoadResult result;
  std::wstring name;
  if (fileName == nullptr || !Utf8ToWide(fileName, &name) || name.empty()) {
    result.error = SystemError(ERROR_INVALID_NAME);
    return result;
  }
  // The host's own copy, loaded already: take one more reference on it.
  HMODULE loaded = nullptr;
  if (GetModuleHandleExW(0, name.c_str(), &loaded)) {
    result.handle = loaded;
    return result;
  }
  result.error = SystemError(ERROR_MOD_NOT_FOUND);
  const std::wstring executableFolder = ExecutableFolder();
  const std::wstring ownFolder = ThisModuleFolder();
  for (const std::wstring* folder : {&executableFolder, &ownFolder}) {
    if (folder->empty() || (folder == &ownFolder && ownFolder == executableFolder)) continue;
    const std::wstring path = *folder + L'\\' + name;
    if (!IsFile(path)) continue;  // nothing there: the next place
    result = LoadWithSearch(path, kSafeSearch);
    if (result.handle != nullptr) return result;
  }
  return result;
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

// ---- Text ------------------------------------------------------------------------------

bool Utf8ToWide(const std::string& text, std::wstring* out) {
  return MultiByteToWide(CP_UTF8, text, MB_ERR_INVALID_CHARS, out);
}

std::string WideToUtf8(const std::wstring& text) {
  std::string result;
  WideToMultiByte(text, 0, &result);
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

bool IsAbsolutePath(const std::wstring& path) {
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return true;  // UNC
  const bool driveLetter = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') ||
                                                (path[0] >= L'a' && path[0] <= L'z'));
  return driveLetter && path[1] == L':' && IsSeparator(path[2]);
}

// ---- Process ---------------------------------------------------------------------------

// Read in UTF-16, so that a folder outside the ANSI code page keeps its name; a path that
// is no valid UTF-16 cannot be named in UTF-8 and counts as unreadable.
bool ExecutablePath(std::string* out) {
  out->clear();
  std::wstring path;
  return ModuleFileName(nullptr, &path) && WideToMultiByte(path, WC_ERR_INVALID_CHARS, out);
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
