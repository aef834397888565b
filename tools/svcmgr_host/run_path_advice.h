// What to do about a library that an ELF module needs and that the loader did not find,
// from what the module itself tells the loader: the names it needs and its run path.
#ifndef TOOLS_SVCMGR_HOST_RUN_PATH_ADVICE_H_
#define TOOLS_SVCMGR_HOST_RUN_PATH_ADVICE_H_

#include <string>

#include "service/platform/os/posix/elf_dynamic.h"

namespace svcmgr_host {

// Advice for the missing library `dependency` of the module at `modulePath`, whose dynamic
// section is `module` (null when it could not be read); `besideModule` tells whether a
// file of that name is in the module's folder already. "Put it beside the module" only
// where the run path leads there.
std::string MissingLibraryAdvice(const service::os::ElfDynamic* module,
                                 const std::string& modulePath, const std::string& dependency,
                                 bool besideModule);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_RUN_PATH_ADVICE_H_
