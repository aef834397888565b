// What the Windows units of the OS layer share about files and folders: their paths, and
// the safe search with which every library is loaded.
#ifndef SERVICE_PLATFORM_OS_WIN32_WIN32_FILES_H_
#define SERVICE_PLATFORM_OS_WIN32_WIN32_FILES_H_

#include <windows.h>

#include <string>

namespace service::os::win32 {

// The libraries a library needs are looked for in its own folder, the application's
// folder, the system folder and the folders added with AddDllDirectory: never in the
// working directory or on PATH.
constexpr DWORD kSafeSearch = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// True for an existing file (not a folder).
bool IsFile(const std::wstring& path);
// The folder part of a path: everything before its last separator; empty without one.
std::wstring FolderOf(const std::wstring& path);
// The executable's folder; empty when it cannot be had.
std::wstring ExecutableFolder();

}  // namespace service::os::win32

#endif  // SERVICE_PLATFORM_OS_WIN32_WIN32_FILES_H_
