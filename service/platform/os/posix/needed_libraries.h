// Libraries that a library needs, loaded ahead of it by their full paths, where the
// loader's own search would look in the working directory. The loader takes what a
// library needs from the library's run paths, LD_LIBRARY_PATH (as it was when the process
// started), its cache and the system's folders; an empty or relative element of
// LD_LIBRARY_PATH or of a run path means the working directory, so a library planted there
// would run. When the search has such an element, the manager finds those libraries
// itself, in the loader's order without those elements, and loads each by its full path
// before the library that needs them: the loader then takes the loaded copy by its name.
// LD_LIBRARY_PATH is read at each load; the loader keeps the value the process started
// with, so a host that changes the variable later must not make it safe only then.
#ifndef SERVICE_PLATFORM_OS_POSIX_NEEDED_LIBRARIES_H_
#define SERVICE_PLATFORM_OS_POSIX_NEEDED_LIBRARIES_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "service/platform/os/os_result.h"
#include "service/platform/os/posix/elf_dynamic.h"

namespace service::os::posix {

// True when the colon- or semicolon-separated LD_LIBRARY_PATH value has an element that the
// loader takes against the working directory: an empty or relative one. Null: none.
bool SearchPathNamesWorkingDirectory(const char* ldLibraryPath);

// The loads taken ahead of one library, given back when the object goes. A library that
// has loaded holds loads of its own on every library it needs, so they stay loaded for
// exactly as long as it does; if it did not load, they go with this object.
class NeededLibraries {
 public:
  NeededLibraries() = default;
  ~NeededLibraries();
  NeededLibraries(const NeededLibraries&) = delete;
  NeededLibraries& operator=(const NeededLibraries&) = delete;

  // Readies the library file at `path` (made absolute against the working directory if it
  // is not) for a load by that path, with `ldLibraryPath` the value of LD_LIBRARY_PATH.
  // When neither that value nor the library's own run path has an element that means the
  // working directory, it does nothing more. Otherwise every library it needs, directly or
  // through those, that the process has not loaded is found in the safe places and loaded
  // (what that one needs first). Fails, with a text in the loader's manner, when one is in
  // no safe place or does not load: it is never looked for in the working directory.
  Result<void> Prepare(const std::string& path, const char* ldLibraryPath);

 private:
  Result<void> Visit(const std::string& file, const ElfDynamic& dynamic, int depth);
  // Where the library `name` that `needer` needs is, in the loader's order without the
  // working directory; `found` gets its dynamic section.
  Result<std::string> Find(const std::string& name, const std::string& needer,
                           const ElfDynamic& dynamic, ElfDynamic* found) const;

  std::vector<std::string> searchPath_;     // LD_LIBRARY_PATH's absolute folders
  std::vector<std::string> systemFolders_;  // the loader's own, absolute ones
  std::vector<unsigned char> cache_;        // the loader's cache file
  std::uint16_t machine_ = 0;               // the library's: what it needs must match
  std::set<std::string> seen_;              // names looked at
  std::vector<void*> loaded_;
};

}  // namespace service::os::posix

#endif  // SERVICE_PLATFORM_OS_POSIX_NEEDED_LIBRARIES_H_
