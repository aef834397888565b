// An executable in a folder whose name is not ASCII, whose manager is initialised with
// Init(nullptr): the module libraries beside it are found there, under the folder's own
// name. A copy of a small host (unicode_child.cpp), the libraries it needs and a module
// library are put in such a folder and the copy is run.
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PathUtf8;
using testing_support::TempDir;

constexpr DWORD kChildTimeoutMs = 120000;  // a bound for a broken build, never a pause

// Runs `program` in `workingDirectory` with TESSEL_LOG_FILE set to `logFile`; its exit
// code, or -1 when it could not be run or did not end.
int RunProgram(const fs::path& program, const fs::path& workingDirectory, const fs::path& logFile) {
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  SetEnvironmentVariableW(L"TESSEL_LOG_FILE", logFile.wstring().c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(program.wstring().c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0,
                     nullptr, workingDirectory.wstring().c_str(), &startup, &process);
  SetEnvironmentVariableW(L"TESSEL_LOG_FILE", L"none");
  if (!started) return -1;
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, kChildTimeoutMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 3);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

// The name that the ANSI code page makes of `name` (what GetModuleFileNameA gives).
std::wstring AnsiForm(const std::wstring& name) {
  std::string narrow(name.size() * 4 + 1, '\0');
  const int length =
      WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), &narrow[0],
                          static_cast<int>(narrow.size()), nullptr, nullptr);
  narrow.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  std::wstring back(narrow.size() + 1, L'\0');
  const int wide = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), static_cast<int>(narrow.size()),
                                       &back[0], static_cast<int>(back.size()));
  back.resize(wide > 0 ? static_cast<std::size_t>(wide) : 0);
  return back;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NonAsciiExecutableFolder, TheModulesBesideTheExecutableAreServed) {
  const fs::path child = fs::u8path(LOADING_CHILD_FILE);
  const fs::path libraries[] = {fs::u8path(LOADING_TESSEL_FILE), fs::u8path(LOADING_VIGILO_FILE),
                                fs::u8path(LOADING_PLAYBACK_MODULE)};
  // Letters outside every ANSI code page, and (Greek capital omega) one that some code
  // pages replace by a plain "O".
  for (const char* name : {"M\xc3\xbcller-\xe6\x97\xa5\xe6\x9c\xac", "\xce\xa9mega"}) {
    SCOPED_TRACE(name);
    TempDir base("svcmgr-unicode");
    const fs::path folder = base.path() / fs::u8path(name);
    fs::create_directories(folder);
    fs::copy_file(child, folder / child.filename());
    for (const fs::path& library : libraries) fs::copy_file(library, folder / library.filename());

    // Where the narrow name would lead, when that is another folder that can exist: a file
    // there that is no library, so that a load from it fails.
    const std::wstring ansi = AnsiForm(folder.filename().wstring());
    if (ansi != folder.filename().wstring() && ansi.find(L'?') == std::wstring::npos) {
      fs::create_directories(base.path() / ansi);
      std::ofstream(base.path() / ansi / fs::u8path(LOADING_PLAYBACK_MODULE).filename())
          << "not this one\n";
    }

    const fs::path log = base.path() / "log.txt";
    EXPECT_EQ(RunProgram(folder / child.filename(), base.path(), log), 0);
    const std::string lines = ReadFile(log);
    const std::string module =
        PathUtf8(folder) + "/" + PathUtf8(fs::u8path(LOADING_PLAYBACK_MODULE).filename());
    EXPECT_NE(lines.find("load " + module + " end"), std::string::npos) << lines;
  }
}

}  // namespace
