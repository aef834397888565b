// Windows: the file's presence from its attributes, the rest from LoadLibrary's error code.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "service/platform/os/load_failure.h"
#include "service/platform/os/os.h"

namespace service::os {

LoadFailureKind ClassifyLoadFailure(const std::string& utf8Path, const Error& error) {
  const Result<std::wstring> path = Utf8ToWide(utf8Path);
  const DWORD attributes =
      path ? ::GetFileAttributesW(path.value().c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return LoadFailureKind::kFileMissing;
  }
  switch (static_cast<DWORD>(error.code)) {
    case ERROR_MOD_NOT_FOUND:   // the file is there, so one of its imports is not
    case ERROR_PROC_NOT_FOUND:  // an import lacks a function the file needs
      return LoadFailureKind::kDependencyMissing;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_BAD_FORMAT:
    case ERROR_INVALID_EXE_SIGNATURE: return LoadFailureKind::kNotALibrary;
    default: return LoadFailureKind::kOther;
  }
}

}  // namespace service::os
