// Why a library file did not load, in words the manager can report: the platform's error
// for a failed load (os::LoadLibraryUtf8) tells a missing file, a missing dependency and a
// file of another platform apart only in the platform's own terms. win32/ and posix/ hold
// the two implementations.
#ifndef SERVICE_PLATFORM_OS_LOAD_FAILURE_H_
#define SERVICE_PLATFORM_OS_LOAD_FAILURE_H_

#include <string>

#include "service/platform/os/os_result.h"

namespace service::os {

enum class LoadFailureKind {
  kFileMissing,        // no file at the path (or a folder there)
  kDependencyMissing,  // the file is there; a library it needs, or a symbol in one, is not
  kNotALibrary,        // a file of another platform or architecture, or no library at all
  kOther,              // it did not load for another reason
};

// Classifies the failed load of the library file at `utf8Path` that reported `error`.
// Loads nothing and runs nothing of the file: it looks at whether the file is there, at
// its first bytes (POSIX) and at the platform's code or text. Call it right after the
// failed load, since it looks at the file as it is now.
LoadFailureKind ClassifyLoadFailure(const std::string& utf8Path, const Error& error);

}  // namespace service::os

#endif  // SERVICE_PLATFORM_OS_LOAD_FAILURE_H_
