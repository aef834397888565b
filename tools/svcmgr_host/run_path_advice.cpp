/*
 * Builds the advice shown for a library the loader could not find, from the module's dynamic
 * section and its path. MissingLibraryAdvice first checks whether the module lists the dependency
 * itself. It then expands $ORIGIN in the run path the loader uses into the module's folder through
 * OriginFolders. The sentence it returns depends on whether that folder, some other $ORIGIN folder
 * or no such folder is on the run path.
 */
#include "tools/svcmgr_host/run_path_advice.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace svcmgr_host {

namespace {

namespace fs = std::filesystem;

const char kWhereTheLoaderLooks[] =
    "LD_LIBRARY_PATH, the folders of /etc/ld.so.conf, /lib or /usr/lib";

// ELF paths use "/" only, on whichever system the tool runs.
std::string Normal(const std::string& folder) {
  // After normalising and cutting trailing slashes, "/x/y/" and "/x/./y" both become "/x/y", so
  // they compare equal; "/" stays as it is.
  std::string text = fs::u8path(folder).lexically_normal().generic_u8string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The run path's folders with $ORIGIN (or ${ORIGIN}) replaced by the module's folder;
// entries without it are left out.
std::vector<std::string> OriginFolders(const std::string& runPath, const std::string& origin) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  // The <= lets the last entry, and an empty one after a trailing ':', be read; an empty run path
  // gives one empty entry, which has no $ORIGIN and is dropped.
  while (start <= runPath.size()) {
    std::size_t end = runPath.find(':', start);
    if (end == std::string::npos) end = runPath.size();
    std::string entry = runPath.substr(start, end - start);
    bool hasOrigin = false;
    for (const std::string name : {"${ORIGIN}", "$ORIGIN"}) {
      for (std::size_t at = entry.find(name); at != std::string::npos;
           at = entry.find(name, at + origin.size())) {
        entry.replace(at, name.size(), origin);
        hasOrigin = true;
      }
    }
    if (hasOrigin) folders.push_back(Normal(entry));
    start = end + 1;
  }
  return folders;
}

}  // namespace

std::string MissingLibraryAdvice(const service::os::ElfDynamic* module,
                                 const std::string& modulePath, const std::string& dependency,
                                 bool besideModule) {
  if (module == nullptr) {
    return std::string("put it where the loader looks: the module's run path, ") +
           kWhereTheLoaderLooks;
  }
  // A dependency missing from the module's needed entries must be needed by one of its libraries,
  // so the module's own run path does not apply.
  if (std::find(module->needed.begin(), module->needed.end(), dependency) == module->needed.end()) {
    return "the module does not name it itself: one of the libraries it needs does, so that "
           "library's run path or the library search path (" +
           std::string(kWhereTheLoaderLooks) + ") must lead to it";
  }
  const std::string* loaderRunPath = module->LoaderRunPath();
  // A missing loader run path is treated as an empty one, which yields no $ORIGIN folders.
  const std::string runPath = loaderRunPath != nullptr ? *loaderRunPath : std::string();
  // The folder goes through Normal like the expanded entries, so both "$ORIGIN" and "$ORIGIN/."
  // match it.
  const std::string folder = Normal(modulePath.substr(0, modulePath.find_last_of('/') + 1));
  const std::vector<std::string> origins = OriginFolders(runPath, folder);
  if (std::find(origins.begin(), origins.end(), folder) != origins.end()) {
    return "put it beside the module (its run path has $ORIGIN) or on the library search path";
  }
  if (!origins.empty()) {
    return "put it in " + origins.front() + " (the module's run path " + runPath +
           " leads there) or on the library search path";
  }
  // besideModule only adds the opening clause; the rest of the advice is the same either way.
  return std::string(besideModule ? "it is beside the module, but " : "") +
         "the module has no $ORIGIN run path" +
         (runPath.empty() ? std::string() : " (its run path is " + runPath + ")") +
         ", so the loader does not look beside it: link the module with the "
         "servicemgr::module_sdk target (which gives it the run path $ORIGIN) or set its run "
         "path, or put the library where the loader searches (" +
         kWhereTheLoaderLooks + ")";
}

}  // namespace svcmgr_host
