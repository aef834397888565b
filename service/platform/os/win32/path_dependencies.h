// Libraries that a library needs and that only PATH holds, loaded ahead of it by their
// full paths. The safe search (win32_files.h) never looks on PATH; the loader's older
// orders, which do, look in the working directory too, and before PATH. So instead of
// an older order the manager finds those libraries on PATH itself, loads each by its full
// path with the safe search, and then loads the library that needs them with the safe
// search again: the loader takes a library it has loaded already by its name.
#ifndef SERVICE_PLATFORM_OS_WIN32_PATH_DEPENDENCIES_H_
#define SERVICE_PLATFORM_OS_WIN32_PATH_DEPENDENCIES_H_

#include <windows.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace service::os::win32 {

// The loads taken ahead of one library, given back when the object goes. A library that
// has loaded holds loads of its own on every library it imports, so they stay loaded for
// exactly as long as it does; if it did not load, they go with this object.
class PathDependencies {
 public:
  PathDependencies() = default;
  ~PathDependencies();
  PathDependencies(const PathDependencies&) = delete;
  PathDependencies& operator=(const PathDependencies&) = delete;

  // For the library file at `fullPath`: every library it imports, directly or through the
  // libraries it imports, that the process has not loaded and that is in none of the
  // places the safe search looks (its folder, the application's folder, the system
  // folder), is looked for in the absolute folders of PATH, in PATH's order, and loaded
  // from the first that holds it, with the safe search (the libraries that one needs from
  // PATH first, the same way). Relative and empty PATH entries, which would mean the
  // working directory, are skipped. Returns how many libraries it loaded.
  std::size_t LoadFor(const std::wstring& fullPath);

 private:
  // The places the safe search looks for one library's dependencies.
  struct SafePlaces {
    std::wstring loadFolder;
    std::wstring applicationFolder;
    std::wstring systemFolder;
  };

  void Visit(const std::wstring& file, const SafePlaces& places, int depth);

  std::vector<std::wstring> pathFolders_;
  std::set<std::wstring> seen_;  // names looked at, lower case
  std::vector<HMODULE> loaded_;
};

}  // namespace service::os::win32

#endif  // SERVICE_PLATFORM_OS_WIN32_PATH_DEPENDENCIES_H_
