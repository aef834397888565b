// The thin operating-system layer: everything the manager needs from the platform that
// differs between Windows and POSIX. win32/ and posix/ hold the two implementations; no
// other part of the code includes windows.h or dlfcn.h.
#ifndef SERVICE_PLATFORM_OS_H_
#define SERVICE_PLATFORM_OS_H_

#include <memory>
#include <string>

namespace service::os {

#if defined(_WIN32)
inline constexpr const char kModuleSuffix[] = ".dll";
inline constexpr char kExecutableDirSeparator = '\\';
inline constexpr const char kKvLogLibraryName[] = "KV_log.dll";
inline constexpr const wchar_t kKvCudaLibraryName[] = L"kvCUDA.dll";
#else
inline constexpr const char kModuleSuffix[] = ".so";
inline constexpr char kExecutableDirSeparator = '/';
inline constexpr const char kKvLogLibraryName[] = "libKV_log.so";
inline constexpr const wchar_t kKvCudaLibraryName[] = L"libkvCUDA.so";
#endif

// ---- Errors ----------------------------------------------------------------------------

// What the platform said about a failed call: its error code and its own message.
struct Error {
  int code = 0;      // the platform's error code; 0 where it gives none (dlopen)
  std::string text;  // the platform's message, without a trailing line break

  // "error <code>: <text>", or the text alone where there is no code.
  std::string Describe() const {
    return code == 0 ? text : "error " + std::to_string(code) + ": " + text;
  }
};

// The platform's message for one of its error codes (Windows: the system's message for a
// GetLastError code; POSIX: the C library's for an errno value).
Error SystemError(int code);

// ---- Libraries -------------------------------------------------------------------------

using LibraryHandle = void*;

struct LoadResult {
  LibraryHandle handle = nullptr;  // null when the library did not load
  Error error;                     // why it did not load
};

// Loads the library file at a UTF-8 path. The path names one file and is never searched
// for: a relative path is taken against the working directory. Where the libraries it
// needs are looked for: on Windows its own folder, the application's folder and the
// system folders; only when one is missing from all of those, also the places of the
// older search orders (the working directory and PATH among them), so that libraries
// whose dependencies sit there keep loading. On POSIX the loader's usual order: the
// library's own run path (a module built with the module SDK has its own folder there),
// LD_LIBRARY_PATH and the system's folders.
LoadResult LoadLibraryUtf8(const std::string& path);
// The same for a wide path.
LoadResult LoadLibraryWide(const std::wstring& path);
// Loads one of the host's libraries by its file name from trusted places only. Windows:
// the copy the process has loaded already (one more reference on it), else the file in
// the executable's folder, else the one in this library's own folder, each with its
// dependencies searched only in the safe places; never the working directory or PATH.
// POSIX: the dynamic loader's search for a bare name, which never looks in the working
// directory (run paths, LD_LIBRARY_PATH, the system's folders).
LoadResult LoadHostLibrary(const char* fileName);
// Resolves an exported symbol; null if absent or if the handle is null.
void* FindSymbol(LibraryHandle library, const char* name);
// Gives back one load of the library. A null handle is ignored.
void FreeLibraryHandle(LibraryHandle library);

// ---- Text ------------------------------------------------------------------------------

// UTF-8 to the platform's wide text. False (and an empty result) for invalid input.
bool Utf8ToWide(const std::string& text, std::wstring* out);
// The platform's wide text to UTF-8.
std::string WideToUtf8(const std::wstring& text);
// The OEM code page (Windows: CP_OEMCP; POSIX: code page 437) to wide text.
// False (and an empty result) when the conversion fails.
bool OemToWide(const std::string& text, std::wstring* out);
// The short (8.3) form of an existing path. False where the platform has none or the
// path has none; on POSIX the path is kept as it is and the call succeeds.
bool ShortPath(const std::wstring& path, std::wstring* out);
// True for a path that names its place without the working directory or the current
// drive: on Windows "X:\..." or "X:/..." and "\\server\share..." ("\\?\..." included); on
// POSIX one that starts with "/".
bool IsAbsolutePath(const std::wstring& path);

// ---- Process ---------------------------------------------------------------------------

// The full path of the process's executable in UTF-8 (on Windows read in UTF-16 and
// converted), read whole whatever its length. False when it cannot be read or converted.
bool ExecutablePath(std::string* out);

// Initialises COM for the calling thread (Windows); nothing elsewhere.
void InitializeComForThread();

// ---- Threads ---------------------------------------------------------------------------

// A native thread. The library never leaves the process once loaded (Windows: it pins
// itself; POSIX: it is linked -z nodelete), so a thread may run on after the host has
// given back its last load. Destroying a Thread object never joins and never ends the
// process: a thread still held is let go (it finishes on its own).
class Thread {
 public:
  using Entry = int (*)(void* argument);

  // Starts entry(argument) on a new thread. Null if the thread could not be started.
  static std::unique_ptr<Thread> Start(Entry entry, void* argument);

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
  explicit Thread(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

}  // namespace service::os

#endif  // SERVICE_PLATFORM_OS_H_
