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

// ---- Libraries -------------------------------------------------------------------------

using LibraryHandle = void*;

// Loads a library by UTF-8 path or bare name (the platform's search order applies to a
// bare name). Returns null on failure; LastLoadError() then describes why.
LibraryHandle LoadLibraryUtf8(const std::string& path);
// Loads a library by wide path.
LibraryHandle LoadLibraryWide(const std::wstring& path);
// Resolves an exported symbol; null if absent or if the handle is null.
void* FindSymbol(LibraryHandle library, const char* name);
// Gives back one load of the library. A null handle is ignored.
void FreeLibraryHandle(LibraryHandle library);
// The platform's text for the last failed load on this thread.
std::string LastLoadError();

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

// ---- Process ---------------------------------------------------------------------------

// The full path of the process's executable in the platform's narrow encoding, read
// whole whatever its length. False when it cannot be read.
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
