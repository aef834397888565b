// The host tool's platform helper for Windows: the UTF-16 command line, the manager's
// reasons for failed loads, and a look at a module's import table to name a missing
// dependency.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "tools/svcmgr_host/host_platform.h"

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

// "error 2: The system cannot find the file specified".
std::string ErrorText(DWORD code) {
  std::string text = "error " + std::to_string(code);
  wchar_t* message = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length > 0 && message != nullptr) {
    std::wstring wide(message, length);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
      wide.pop_back();
    }
    std::string message8 = ToUtf8(wide);
    if (!message8.empty()) text += ": " + message8;
  }
  if (message != nullptr) ::LocalFree(message);
  return text;
}

struct LibraryCloser {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryCloser>;

// The names of the libraries that a PE file imports, read from the file itself; empty if
// the file is not a PE image this code understands.
std::vector<std::string> ImportedLibraries(const std::wstring& path) {
  std::vector<std::string> names;
  std::ifstream file(path.c_str(), std::ios::binary);
  if (!file) return names;
  std::vector<unsigned char> image((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
  auto read32 = [&image](std::size_t at, std::uint32_t* value) {
    if (at + 4 > image.size()) return false;
    std::memcpy(value, &image[at], 4);
    return true;
  };
  auto read16 = [&image](std::size_t at, std::uint16_t* value) {
    if (at + 2 > image.size()) return false;
    std::memcpy(value, &image[at], 2);
    return true;
  };
  std::uint32_t peOffset = 0;
  std::uint32_t signature = 0;
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z' || !read32(0x3c, &peOffset) ||
      !read32(peOffset, &signature) || signature != 0x00004550) {
    return names;
  }
  std::size_t fileHeader = peOffset + 4;
  std::uint16_t sectionCount = 0;
  std::uint16_t optionalSize = 0;
  std::uint16_t magic = 0;
  if (!read16(fileHeader + 2, &sectionCount) || !read16(fileHeader + 16, &optionalSize) ||
      !read16(fileHeader + 20, &magic)) {
    return names;
  }
  std::size_t optional = fileHeader + 20;
  // The import directory is data directory 1; its place depends on PE32 or PE32+.
  std::size_t directories = optional + (magic == 0x20b ? 112 : 96);
  std::uint32_t importRva = 0;
  if (!read32(directories + 8, &importRva) || importRva == 0) return names;
  std::size_t sections = optional + optionalSize;
  auto toOffset = [&](std::uint32_t rva, std::size_t* offset) {
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      std::size_t header = sections + i * 40u;
      std::uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
      if (!read32(header + 8, &virtualSize) || !read32(header + 12, &virtualAddress) ||
          !read32(header + 16, &rawSize) || !read32(header + 20, &rawPointer)) {
        return false;
      }
      std::uint32_t extent = virtualSize > rawSize ? virtualSize : rawSize;
      if (rva >= virtualAddress && rva < virtualAddress + extent) {
        *offset = rawPointer + (rva - virtualAddress);
        return *offset < image.size();
      }
    }
    return false;
  };
  std::size_t descriptor = 0;
  if (!toOffset(importRva, &descriptor)) return names;
  // Import descriptors are 20 bytes each, ended by one that is all zero.
  for (int guard = 0; guard < 1024; ++guard, descriptor += 20) {
    std::uint32_t nameRva = 0;
    if (!read32(descriptor + 12, &nameRva) || nameRva == 0) break;
    std::size_t nameOffset = 0;
    if (!toOffset(nameRva, &nameOffset)) break;
    std::string name;
    while (nameOffset < image.size() && image[nameOffset] != 0 && name.size() < 260) {
      name.push_back(static_cast<char>(image[nameOffset++]));
    }
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// The error code at the head of the manager's reason, "error <code>: <text>"; 0 if none.
DWORD ReasonCode(const std::string& reason) {
  const std::string head = "error ";
  if (reason.compare(0, head.size(), head) != 0) return 0;
  DWORD code = 0;
  for (std::size_t i = head.size(); i < reason.size() && reason[i] >= '0' && reason[i] <= '9';
       ++i) {
    code = code * 10 + static_cast<DWORD>(reason[i] - '0');
  }
  return code;
}

// The first library that the module at `path` imports and that is neither beside it nor
// anywhere the usual search finds it (looked for as data: nothing of it runs); empty if
// every one is found.
std::string MissingImport(const std::wstring& path) {
  const std::wstring::size_type cut = path.find_last_of(L"\\/");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
  for (const std::string& name : ImportedLibraries(path)) {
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

ModuleDiagnosis ClassifyLoadFailure(const std::string& utf8Path, const std::string& reason) {
  ModuleDiagnosis result;
  result.platformText = reason;
  std::wstring path = ToWide(utf8Path);
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    result.problem = ModuleProblem::kFileMissing;
    if (result.platformText.empty()) {
      result.platformText =
          attributes == INVALID_FILE_ATTRIBUTES ? ErrorText(::GetLastError()) : "it is a folder";
    }
    return result;
  }
  switch (ReasonCode(reason)) {
    case ERROR_MOD_NOT_FOUND:  // the file exists, so one of its imports is missing
    case ERROR_PROC_NOT_FOUND:
      result.problem = ModuleProblem::kDependencyMissing;
      result.dependency = MissingImport(path);
      break;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_BAD_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE: result.problem = ModuleProblem::kNotLoadable; break;
    default: result.problem = ModuleProblem::kOther; break;
  }
  return result;
}

const char* NoWindowWords() { return "no hidden window: it could not be created"; }

}  // namespace svcmgr_host::platform
