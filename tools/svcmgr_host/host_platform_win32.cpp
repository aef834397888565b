// The host tool's platform helper for Windows: the UTF-16 command line, and a look at a
// module's import table to name a missing dependency or Microsoft's C++ runtime.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "service/platform/os/win32/pe_imports.h"
#include "tools/svcmgr_host/host_platform.h"
#include "tools/svcmgr_host/microsoft_runtime.h"
#include "tools/svcmgr_host/module_file_bytes.h"

namespace svcmgr_host::platform {

namespace {

std::wstring ToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length,
                        nullptr, nullptr);
  return narrow;
}

// The libraries the module file at `utf8Path` imports; none when it cannot be read.
std::vector<std::string> ImportsOf(const std::string& utf8Path) {
  std::vector<unsigned char> bytes;
  if (!ReadModuleFile(utf8Path, &bytes)) return {};
  return service::os::ImportedLibraryNames(bytes.data(), bytes.size());
}

struct LibraryCloser {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryCloser>;

// The first library that the module at `path` imports and that is neither beside it nor
// anywhere the usual search finds it (looked for as data: nothing of it runs); empty if
// every one is found.
std::string MissingImport(const std::string& utf8Path) {
  const std::wstring path = ToWide(utf8Path);
  const std::wstring::size_type cut = path.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
  for (const std::string& name : ImportsOf(utf8Path)) {
    const std::wstring wide = ToWide(name);
    const DWORD beside = ::GetFileAttributesW((folder + wide).c_str());
    if (beside != INVALID_FILE_ATTRIBUTES && (beside & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    Library found(::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!found) return name;
  }
  return std::string();
}

}  // namespace

const char* ModuleSuffix() { return ".dll"; }

std::string LibraryFileName(const char* base) { return std::string(base) + ".dll"; }

void PrepareProcess() { ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    for (int i = 0; i < count; ++i) arguments.push_back(ToUtf8(wide[i]));
  } else {
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  if (wide != nullptr) ::LocalFree(wide);
  return arguments;
}

std::string ExecutableDir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::wstring::size_type separator = buffer.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return std::string();
  return ToUtf8(buffer.substr(0, separator));
}

void SetEnvironmentDefault(const char* name, const char* value) {
  // The C runtime's own copy of the environment is what getenv reads.
  if (std::getenv(name) == nullptr) ::_putenv_s(name, value);
}

void* FindLoadedSymbol(const char* libraryFile, const char* symbol) {
  HMODULE module = ::GetModuleHandleW(ToWide(libraryFile).c_str());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(module, symbol));
}

MissingDependency FindMissingDependency(const std::string& utf8Path,
                                        const std::string& /*reason*/) {
  // The loader names no library: the first import found neither beside the module nor
  // anywhere else is taken for it.
  MissingDependency result;
  result.name = MissingImport(utf8Path);
  if (!result.name.empty()) {
    result.advice = "put it beside the module, where the manager has the loader look for it";
  }
  return result;
}

std::string MicrosoftCppRuntimeOf(const std::string& utf8Path) {
  return MicrosoftCppRuntime(ImportsOf(utf8Path));
}

const char* NoWindowWords() { return "no hidden window: it could not be created"; }

}  // namespace svcmgr_host::platform
