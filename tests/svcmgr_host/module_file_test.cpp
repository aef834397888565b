// The tool's look into module files without loading them: the file read whole within a
// limit, and the advice and warnings drawn from an ELF library's needed names and run path
// or a PE image's imports. The readers of those tables are the manager's own, tested with
// the manager (tests/loading).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tools/svcmgr_host/microsoft_runtime.h"
#include "tools/svcmgr_host/module_file_bytes.h"
#include "tools/svcmgr_host/run_path_advice.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(SvcmgrHostRunPath, AdviceFollowsTheModulesRunPath) {
  struct Case {
    const char* name;
    std::string runPath;
    std::vector<std::string> needed;
    bool beside;
    std::vector<std::string> words;
    bool advisesBeside;
  };
  const Case cases[] = {
      {"$ORIGIN", "$ORIGIN", {"libdep.so"}, false, {"its run path has $ORIGIN"}, true},
      {"${ORIGIN}/ among others", "/opt/x:${ORIGIN}/", {"libdep.so"}, false, {}, true},
      {"$ORIGIN/../lib", "$ORIGIN/../lib", {"libdep.so"}, false, {"put it in /m/lib"}, false},
      {"no run path",
       "",
       {"libdep.so"},
       false,
       {"the module has no $ORIGIN run path", "servicemgr::module_sdk", "LD_LIBRARY_PATH"},
       false},
      {"beside, no run path",
       "",
       {"libdep.so"},
       true,
       {"it is beside the module, but the module has no $ORIGIN run path"},
       false},
      {"other run path",
       "/opt/lib",
       {"libdep.so"},
       false,
       {"no $ORIGIN run path (its run path is /opt/lib)"},
       false},
      {"needed by another library",
       "$ORIGIN",
       {"libother.so"},
       false,
       {"does not name it itself"},
       false},
  };
  for (const Case& c : cases) {
    service::os::ElfDynamic elf;
    elf.needed = c.needed;
    elf.hasRunpath = !c.runPath.empty();
    elf.runpath = c.runPath;
    const std::string advice =
        svcmgr_host::MissingLibraryAdvice(&elf, "/m/modules/svcx.so", "libdep.so", c.beside);
    for (const std::string& part : c.words) {
      EXPECT_NE(advice.find(part), std::string::npos) << c.name << ": " << advice;
    }
    EXPECT_EQ(advice.find("put it beside the module") != std::string::npos, c.advisesBeside)
        << c.name << ": " << advice;
  }
  EXPECT_EQ(svcmgr_host::MissingLibraryAdvice(nullptr, "/m/x.so", "libdep.so", true).find("beside"),
            std::string::npos);

  // DT_RPATH counts only where there is no DT_RUNPATH, as the loader has it.
  service::os::ElfDynamic old;
  old.needed = {"libdep.so"};
  old.hasRpath = true;
  old.rpath = "$ORIGIN";
  EXPECT_NE(svcmgr_host::MissingLibraryAdvice(&old, "/m/x.so", "libdep.so", false)
                .find("put it beside the module"),
            std::string::npos);
  old.hasRunpath = true;
  old.runpath = "/opt/lib";
  EXPECT_NE(svcmgr_host::MissingLibraryAdvice(&old, "/m/x.so", "libdep.so", false)
                .find("(its run path is /opt/lib)"),
            std::string::npos);
}

TEST(SvcmgrHostPe, MicrosoftsCppRuntimeIsRecognisedInAnyLetterCase) {
  struct Case {
    std::vector<std::string> imports;
    const char* runtime;
  };
  const Case cases[] = {
      {{"KERNEL32.dll", "MSVCP140.dll"}, "MSVCP140.dll"},
      {{"vcruntime140.DLL"}, "vcruntime140.DLL"},
      {{"VCRUNTIME140_1.dll", "MSVCP140.dll"}, "VCRUNTIME140_1.dll"},
      {{"msvcp140_2.dll"}, "msvcp140_2.dll"},
      {{"msvcp140_atomic_wait.dll"}, "msvcp140_atomic_wait.dll"},
      {{"libstdc++-6.dll", "msvcrt.dll", "KERNEL32.dll"}, ""},
      {{"msvcp1400.dll", "vcruntime140x.dll", "msvcp140", "msvcp140.dll.bak"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(svcmgr_host::MicrosoftCppRuntime(c.imports), c.runtime) << c.imports.front();
  }
}

// A module file is read whole up to the limit and refused beyond it, never cut short; the
// limit holds for a file that claims no size, too.
TEST(SvcmgrHostModuleFile, IsReadWholeOrRefusedBeyondTheLimit) {
  testing_support::TempDir folder("svcmgr-host-module-file");
  const std::filesystem::path path = folder.path() / "module.bin";
  Bytes contents(200000);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    contents[i] = static_cast<unsigned char>(i * 7);
  }
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
  }
  const std::string file = testing_support::PathUtf8(path);
  Bytes read;
  EXPECT_TRUE(svcmgr_host::ReadModuleFile(file, &read));
  EXPECT_EQ(read, contents);
  EXPECT_TRUE(svcmgr_host::ReadModuleFile(file, &read, contents.size()));
  EXPECT_EQ(read, contents);
  EXPECT_FALSE(svcmgr_host::ReadModuleFile(file, &read, contents.size() - 1));
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(svcmgr_host::ReadModuleFile(file + ".none", &read));
#if !defined(_WIN32)
  EXPECT_FALSE(svcmgr_host::ReadModuleFile("/dev/zero", &read, 100000));
  EXPECT_TRUE(read.empty());
#endif
}

}  // namespace
