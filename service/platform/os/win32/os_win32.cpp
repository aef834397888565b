// Windows implementation of the thin OS layer.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "service/platform/os/os.h"
#include "service/platform/os/win32/path_dependencies.h"
#include "service/platform/os/win32/win32_files.h"

namespace service::os {

namespace {

Error LastError() { return SystemError(static_cast<int>(GetLastError())); }

Result<std::wstring> MultiByteToWide(UINT codePage, const std::string& text, DWORD flags) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return LastError();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &wide[0],
                          length) != length) {
    return LastError();
  }
  return wide;
}

// UTF-16 to UTF-8. With WC_ERR_INVALID_CHARS a lone surrogate fails the conversion instead
// of becoming U+FFFD.
Result<std::string> WideToMultiByte(const std::wstring& text, DWORD flags) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return LastError();
  std::string result(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), &result[0],
                          length, nullptr, nullptr) != length) {
    return LastError();
  }
  return result;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The full path of a loaded module (null: the executable), read whole however long.
Result<std::wstring> ModuleFileName(HMODULE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return LastError();
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    // Longer than any path can be: the system keeps cutting it.
    if (buffer.size() > 32768) return SystemError(ERROR_INSUFFICIENT_BUFFER);
    buffer.resize(buffer.size() * 2);  // cut short: read again with more room
  }
}

// The folder of the module that holds this code (the manager library, or a program that
// has the manager's code linked in); empty when it cannot be had.
std::wstring ThisModuleFolder() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&ThisModuleFolder), &self)) {
    return std::wstring();
  }
  return win32::FolderOf(ModuleFileName(self).value());
}

// The absolute form of a path, taken against the working directory when it is relative;
// separators become backslashes, as the loader wants them.
Result<std::wstring> FullPath(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return LastError();
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    buffer.resize(length);  // the size needed, terminator included
  }
}

// Some of the loader's messages name the file as "%1" (error 193: "%1 is not a valid Win32
// application"): the file's path stands in for it.
LoadResult LoadWithSearch(const std::wstring& fullPath, DWORD search) {
  const HMODULE library = LoadLibraryExW(fullPath.c_str(), nullptr, search);
  if (library != nullptr) return LibraryHandle{library};
  Error error = LastError();
  const std::string file = WideToUtf8(fullPath);
  std::string& text = error.text;
  for (std::string::size_type at = text.find("%1"); at != std::string::npos;
       at = text.find("%1", at + file.size())) {
    text.replace(at, 2, file);
  }
  return error;
}

// A library by its full path, with the safe search for what it needs. When that fails for
// a missing dependency of a file that is there, the libraries it needs that only PATH
// holds are loaded ahead of it by their full paths, and the safe search is tried again:
// so a library whose dependencies sit on PATH loads as it always did, while the working
// directory is never searched, by any attempt, and the process's own search order (what
// the host's loads see) is left as it is.
LoadResult LoadFromFullPath(const std::wstring& fullPath) {
  LoadResult safe = LoadWithSearch(fullPath, win32::kSafeSearch);
  if (safe || safe.error().code != ERROR_MOD_NOT_FOUND || !win32::IsFile(fullPath)) return safe;
  win32::PathDependencies fromPath;
  if (fromPath.LoadFor(fullPath) > 0) {
    LoadResult retried = LoadWithSearch(fullPath, win32::kSafeSearch);
    if (retried) return retried;
  }
  // The code's own message speaks of a module that was not found; the file is there.
  Error error = safe.error();
  error.text += " (the file is there: a library it needs was not found)";
  return error;
}

}  // namespace

namespace win32 {

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::wstring::size_type cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

std::wstring ExecutableFolder() { return FolderOf(ModuleFileName(nullptr).value()); }

}  // namespace win32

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
  const Result<std::wstring> wide = Utf8ToWide(path);
  if (!wide) return wide.error();
  return LoadLibraryWide(wide.value());
}

LoadResult LoadLibraryWide(const std::wstring& path) {
  const Result<std::wstring> full = FullPath(path);
  if (!full) return full.error();
  return LoadFromFullPath(full.value());
}

LoadResult LoadHostLibrary(const char* fileName) {
  const std::wstring name = fileName != nullptr ? Utf8ToWide(fileName).value() : std::wstring();
  if (name.empty()) return SystemError(ERROR_INVALID_NAME);  // no name, or one that is no UTF-8
  // The host's own copy, loaded already: take one more reference on it.
  HMODULE loaded = nullptr;
  if (GetModuleHandleExW(0, name.c_str(), &loaded)) return LibraryHandle{loaded};
  LoadResult result = SystemError(ERROR_MOD_NOT_FOUND);
  const std::wstring executableFolder = win32::ExecutableFolder();
  const std::wstring ownFolder = ThisModuleFolder();
  for (const std::wstring* folder : {&executableFolder, &ownFolder}) {
    if (folder->empty() || (folder == &ownFolder && ownFolder == executableFolder)) continue;
    const std::wstring path = *folder + L'\\' + name;
    if (!win32::IsFile(path)) continue;  // nothing there: the next place
    result = LoadFromFullPath(path);
    if (result) return result;
  }
  return result;
}

// A module's handle is its base address, an address inside it: the loader finds the
// module by that address and counts one more load of it.
LoadResult AddLibraryReference(LibraryHandle library) {
  if (library == nullptr) return SystemError(ERROR_INVALID_HANDLE);
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, static_cast<LPCWSTR>(library),
                          &module)) {
    return LastError();
  }
  return LibraryHandle{module};
}

void* FindSymbol(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

// ---- Text ------------------------------------------------------------------------------

Result<std::wstring> Utf8ToWide(const std::string& text) {
  return MultiByteToWide(CP_UTF8, text, MB_ERR_INVALID_CHARS);
}

// Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD: the conversion does not
// fail on any text.
std::string WideToUtf8(const std::wstring& text) { return WideToMultiByte(text, 0).value(); }

// The text up to its first zero byte, converted whole: a first call measures it with its
// terminator, the second converts into a zeroed buffer one unit longer, and the result
// is the text up to the first zero unit.
Result<std::wstring> OemToWide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_OEMCP, 0, text.c_str(), -1, nullptr, 0);
  if (length <= 0) return LastError();
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
  if (MultiByteToWideChar(CP_OEMCP, 0, text.c_str(), -1, buffer.data(), length) <= 0) {
    return LastError();
  }
  return std::wstring(buffer.data());
}

Result<std::wstring> ShortPath(const std::wstring& path) {
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return LastError();
  std::vector<wchar_t> buffer(needed);
  const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), needed);
  if (length == 0) return LastError();
  // The path changed between the two calls and its short form grew.
  if (length >= needed) return SystemError(ERROR_INSUFFICIENT_BUFFER);
  return std::wstring(buffer.data(), length);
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
Result<std::string> ExecutablePath() {
  const Result<std::wstring> path = ModuleFileName(nullptr);
  if (!path) return path.error();
  return WideToMultiByte(path.value(), WC_ERR_INVALID_CHARS);
}

// S_FALSE (COM was initialised on this thread already) counts as success: the thread can
// use COM either way.
Result<void> InitializeComForThread() {
  const HRESULT result = CoInitialize(nullptr);
  if (SUCCEEDED(result)) return {};
  return SystemError(static_cast<int>(result));
}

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

Result<std::unique_ptr<Thread>> StartThread(Thread::Entry entry, void* argument) {
  auto* block = new StartBlock{entry, argument};
  auto native = std::make_unique<Thread::Native>();
  native->thread = CreateThread(nullptr, 0, &ThreadTrampoline, block, 0, &native->id);
  if (native->thread == nullptr) {
    const Error error = LastError();
    delete block;
    return error;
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
