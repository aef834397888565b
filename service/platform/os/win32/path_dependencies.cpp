// Loading ahead, from PATH, the libraries a library needs that the safe search does not
// find: the import tables are read from the files (pe_imports.h), never run.
#include "service/platform/os/win32/path_dependencies.h"

#include <windows.h>

#include <string>
#include <vector>

#include "service/platform/os/os.h"
#include "service/platform/os/win32/pe_imports.h"
#include "service/platform/os/win32/win32_files.h"

namespace service::os::win32 {

namespace {

// How deep a chain of imports is followed, and how many names are looked at for one
// library in all: far more than real libraries need, and a bound for crafted ones.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxNames = 512;

// A file mapped for reading: its handles and its view, given back in reverse order. The
// file is opened without sharing it for writing, so it cannot be cut short while it is
// read.
class MappedFile {
 public:
  explicit MappedFile(const std::wstring& path) {
    file_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size{};
    if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &size) || size.QuadPart <= 0) {
      return;
    }
    mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_ == nullptr) return;
    view_ = static_cast<const unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0));
    if (view_ != nullptr) size_ = static_cast<std::size_t>(size.QuadPart);
  }
  ~MappedFile() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const unsigned char* data() const { return view_; }
  std::size_t size() const { return size_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  const unsigned char* view_ = nullptr;
  std::size_t size_ = 0;
};

std::vector<std::string> ImportsOf(const std::wstring& path) {
  const MappedFile file(path);
  return ImportedLibraryNames(file.data(), file.size());
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

// API set names stand for system libraries; the loader maps them itself.
bool IsApiSet(const std::wstring& lowerName) {
  return lowerName.rfind(L"api-ms-", 0) == 0 || lowerName.rfind(L"ext-ms-", 0) == 0;
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(buffer, length);
}

// The folders of PATH that name their place: an empty or relative entry would be taken
// against the working directory, and is left out.
std::vector<std::wstring> AbsolutePathFolders() {
  std::wstring value;
  for (DWORD size = 1024;;) {
    value.assign(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"PATH", &value[0], size);
    if (length == 0) return {};
    if (length < size) {
      value.resize(length);
      break;
    }
    size = length;  // the size needed, terminator included
  }
  std::vector<std::wstring> folders;
  std::wstring::size_type start = 0;
  while (start <= value.size()) {
    std::wstring::size_type end = value.find(L';', start);
    if (end == std::wstring::npos) end = value.size();
    std::wstring folder = value.substr(start, end - start);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
      folder.pop_back();
    }
    if (IsAbsolutePath(folder)) folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

// The file `name` in the first of `folders` that holds it; empty when none does.
template <typename Folders>
std::wstring FindIn(const Folders& folders, const std::wstring& name) {
  for (const std::wstring& folder : folders) {
    if (folder.empty()) continue;
    std::wstring path = folder + L'\\' + name;
    if (IsFile(path)) return path;
  }
  return std::wstring();
}

}  // namespace

PathDependencies::~PathDependencies() {
  for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) FreeLibrary(*it);
}

std::size_t PathDependencies::LoadFor(const std::wstring& fullPath) {
  pathFolders_ = AbsolutePathFolders();
  if (pathFolders_.empty()) return 0;
  const std::size_t before = loaded_.size();
  Visit(fullPath, SafePlaces{FolderOf(fullPath), ExecutableFolder(), SystemFolder()}, 0);
  return loaded_.size() - before;
}

void PathDependencies::Visit(const std::wstring& file, const SafePlaces& places, int depth) {
  if (depth > kMaxDepth) return;
  for (const std::string& imported : ImportsOf(file)) {
    if (seen_.size() >= kMaxNames) return;
    const std::wstring name(imported.begin(), imported.end());  // printable ASCII
    const std::wstring lower = Lower(name);
    if (IsApiSet(lower) || !seen_.insert(lower).second) continue;
    if (GetModuleHandleW(name.c_str()) != nullptr) continue;  // the loader takes that one
    const std::wstring safeFolders[] = {places.loadFolder, places.applicationFolder,
                                        places.systemFolder};
    const std::wstring safe = FindIn(safeFolders, name);
    if (!safe.empty()) {
      Visit(safe, places, depth + 1);  // found; what it needs may not be
      continue;
    }
    const std::wstring onPath = FindIn(pathFolders_, name);
    if (onPath.empty()) continue;  // nowhere: the load fails for it, as it should
    // Loaded by its full path with the safe search, it has its own folder searched for
    // what it needs: what only PATH holds is loaded ahead of it in turn.
    Visit(onPath, SafePlaces{FolderOf(onPath), places.applicationFolder, places.systemFolder},
          depth + 1);
    const HMODULE library = LoadLibraryExW(onPath.c_str(), nullptr, kSafeSearch);
    if (library != nullptr) loaded_.push_back(library);
  }
}

}  // namespace service::os::win32
