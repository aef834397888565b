// The thin operating-system layer: everything the manager needs from the platform that
// differs between Windows and POSIX. win32/ and posix/ hold the two implementations; no
// other part of the code includes windows.h or dlfcn.h.
#ifndef SERVICE_PLATFORM_OS_OS_H_
#define SERVICE_PLATFORM_OS_OS_H_

#include <memory>
#include <string>

#include "service/platform/os/os_result.h"

namespace service::os {

#if defined(_WIN32)
inline constexpr const char kModuleSuffix[] = ".dll";
inline constexpr char kExecutableDirSeparator = '\\';
#else
inline constexpr const char kModuleSuffix[] = ".so";
inline constexpr char kExecutableDirSeparator = '/';
#endif

// ---- Libraries -------------------------------------------------------------------------

using LibraryHandle = void*;

// The loaded library's handle (never null), or why it did not load.
using LoadResult = Result<LibraryHandle>;

// Loads the library file at a UTF-8 path. The path names one file and is never searched
// for: a relative path is taken against the working directory. Where the libraries it
// needs are looked for: on Windows its own folder, the application's folder and the
// system folders; only when one is missing from all of those, also the absolute folders of
// PATH (its missing libraries are loaded from there by their full paths first), so that
// libraries whose dependencies sit on PATH keep loading. The working directory never. On
// POSIX the loader's usual order: the library's own run path (a module built with the
// module SDK has its own folder there), LD_LIBRARY_PATH and the system's folders; where
// an empty or relative element of LD_LIBRARY_PATH or of the library's run path would
// make that the working directory, the libraries it needs are found without those
// elements and loaded ahead by their full paths, and one found nowhere else fails the load.
LoadResult LoadLibraryUtf8(const std::string& path);
// The same for a wide path.
LoadResult LoadLibraryWide(const std::wstring& path);
// Loads one of the host's libraries by its file name from trusted places only: the copy
// the process has loaded already (one more reference on it), else the file in the
// executable's folder, else the one in this library's own folder, each by its full path;
// never the working directory, never a search for the bare name. What the library needs
// is found as for LoadLibraryUtf8. POSIX: the loaded copy is the one the
// loader knows by that name or soname (asked with RTLD_NOLOAD, which maps nothing).
LoadResult LoadHostLibrary(const char* fileName);
// One more load of a library this process has loaded already, taken on the loaded copy
// itself: its file is not looked for again, so neither a file put in its place since nor
// a folder renamed under it can answer instead. Fails for a null handle.
LoadResult AddLibraryReference(LibraryHandle library);
// Resolves an exported symbol; null if absent or if the handle is null.
void* FindSymbol(LibraryHandle library, const char* name);
// Gives back one load of the library. A null handle is ignored.
void FreeLibraryHandle(LibraryHandle library);

// ---- Text ------------------------------------------------------------------------------

// UTF-8 to the platform's wide text. Invalid input fails (Windows: error 1113, "no mapping
// for the Unicode character"; POSIX: EILSEQ or EINVAL).
Result<std::wstring> Utf8ToWide(const std::string& text);
// The platform's wide text to UTF-8.
std::string WideToUtf8(const std::wstring& text);
// The OEM code page (Windows: CP_OEMCP; POSIX: code page 437) to wide text: the text up to
// its first zero byte.
Result<std::wstring> OemToWide(const std::string& text);
// The short (8.3) form of an existing path. Fails where the path has none (a missing
// path, a volume without short names); on POSIX the path is kept as it is.
Result<std::wstring> ShortPath(const std::wstring& path);
// True for a path that names its place without the working directory or the current
// drive: on Windows "X:\..." or "X:/..." and "\\server\share..." ("\\?\..." included); on
// POSIX one that starts with "/".
bool IsAbsolutePath(const std::wstring& path);

// ---- Process ---------------------------------------------------------------------------

// The full path of the process's executable in UTF-8 (on Windows read in UTF-16 and
// converted), read whole whatever its length. Fails when it cannot be read or converted.
Result<std::string> ExecutablePath();

// Initialises COM for the calling thread (Windows; the HRESULT as the code of a failure);
// nothing elsewhere.
Result<void> InitializeComForThread();

// ---- Threads ---------------------------------------------------------------------------

// A native thread. The library never leaves the process once loaded (Windows: it pins
// itself; POSIX: it is linked -z nodelete), so a thread may run on after the host has
// given back its last load. Destroying a Thread object never joins and never ends the
// process: a thread still held is let go (it finishes on its own).
class Thread {
 public:
  using Entry = int (*)(void* argument);

  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits for the thread to end. False, without waiting, when called from the thread
  // itself (that would deadlock) or when it was joined already.
  bool Join();
  // True when the calling thread is this thread.
  bool IsCurrent() const;

  struct Native;

 private:
  friend Result<std::unique_ptr<Thread>> StartThread(Entry entry, void* argument);
  explicit Thread(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// Starts entry(argument) on a new thread. On failure the entry is never called.
Result<std::unique_ptr<Thread>> StartThread(Thread::Entry entry, void* argument);

}  // namespace service::os

#endif  // SERVICE_PLATFORM_OS_OS_H_
