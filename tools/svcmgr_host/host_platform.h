// What the host tool needs from the operating system beyond the manager's exports: its
// own folder, UTF-8 arguments, one environment setting, a symbol of a library that is
// already loaded, what a missing hidden window means, and a look into a module file that
// did not load or must not be called.
// host_platform_posix.cpp and host_platform_win32.cpp implement it.
#ifndef TOOLS_SVCMGR_HOST_HOST_PLATFORM_H_
#define TOOLS_SVCMGR_HOST_HOST_PLATFORM_H_

#include <string>
#include <vector>

namespace svcmgr_host::platform {

// The suffix of module library files: ".dll" on Windows, ".so" elsewhere.
const char* ModuleSuffix();

// The file name of a linked library by its base name: "libtessel.so", "tessel.dll".
std::string LibraryFileName(const char* base);

// Process-wide preparation: on Windows, a library that fails to load reports an error
// code instead of showing a dialog box.
void PrepareProcess();

// The command line as UTF-8 texts (on Windows read again in UTF-16, so that paths outside
// the ANSI code page survive).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The folder of the running executable as UTF-8, without a trailing separator; empty if it
// cannot be found.
std::string ExecutableDir();

// Sets an environment variable for this process unless it is set already. Libraries that
// read it later through the C runtime see the value.
void SetEnvironmentDefault(const char* name, const char* value);

// An exported symbol of a library that the process has loaded already (the manager's
// dependencies), looked up by the library's file name; null if not found. Loads nothing.
void* FindLoadedSymbol(const char* libraryFile, const char* symbol);

// A library that a module needs and the loader did not find.
struct MissingDependency {
  std::string name;    // its file name; empty when it cannot be told
  std::string advice;  // where to put it, true for this module; empty with no name
};

// Which library the module file at `utf8Path` lacks, after the manager found a dependency
// missing with the platform's reason `reason` ("error 126: ..."; glibc: "libx.so: cannot
// open shared object file: ..."). Loads nothing: it reads the loader's text and the
// file's own list of the libraries it needs (Windows: its import table; ELF: its dynamic
// segment and run path).
MissingDependency FindMissingDependency(const std::string& utf8Path, const std::string& reason);

// The name of Microsoft's C++ runtime library that the module file at `utf8Path` imports
// (MSVCP140.dll, VCRUNTIME140.dll, ...), read from its import table; empty when it imports
// none, and always empty where modules are not PE images.
std::string MicrosoftCppRuntimeOf(const std::string& utf8Path);

// What the absence of the "NativeWindow" setting after Init means here, for the output.
const char* NoWindowWords();

}  // namespace svcmgr_host::platform

#endif  // TOOLS_SVCMGR_HOST_HOST_PLATFORM_H_
