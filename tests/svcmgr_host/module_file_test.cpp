// The tool's look into module files without loading them: an ELF library's needed names
// and run path, a PE image's imports, and the advice and warnings drawn from them. Images
// are made in memory, so that both formats are tested on every platform, also broken.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_paths.h"
#include "tools/svcmgr_host/byte_source.h"
#include "tools/svcmgr_host/elf_dynamic.h"
#include "tools/svcmgr_host/microsoft_runtime.h"
#include "tools/svcmgr_host/module_file_bytes.h"
#include "tools/svcmgr_host/run_path_advice.h"

namespace {

using svcmgr_host::ElfDynamic;
using svcmgr_host::MemoryBytes;
using Bytes = std::vector<unsigned char>;

// Writes `value` in `size` bytes at `at` (beyond 8 bytes, zeros), growing `bytes` as needed.
void Put(Bytes& bytes, std::size_t at, std::size_t size, std::uint64_t value, bool big = false) {
  if (bytes.size() < at + size) bytes.resize(at + size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t place = big ? at + size - 1 - i : at + i;
    bytes[place] = static_cast<unsigned char>(i < 8 ? value >> (8 * i) : 0);
  }
}

struct ElfSpec {
  bool wide = true;
  bool big = false;
  std::vector<std::string> needed;
  std::uint64_t runPathTag = 29;  // DT_RUNPATH; 15 for DT_RPATH
  std::string runPath;
};

// A shared library's headers: one loaded segment that maps file offset 0 to address
// 0x1000, and a dynamic segment whose string table is found through that mapping.
Bytes MakeElf(const ElfSpec& spec) {
  const std::size_t word = spec.wide ? 8 : 4;
  const std::size_t header = spec.wide ? 64 : 52;
  const std::size_t segmentSize = spec.wide ? 56 : 32;
  std::string strings(1, '\0');
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dynamic;
  for (const std::string& name : spec.needed) {
    dynamic.emplace_back(1, strings.size());
    strings += name + '\0';
  }
  if (!spec.runPath.empty()) {
    dynamic.emplace_back(spec.runPathTag, strings.size());
    strings += spec.runPath + '\0';
  }
  const std::size_t dynamicAt = header + 2 * segmentSize;
  const std::size_t stringsAt = dynamicAt + (dynamic.size() + 3) * 2 * word;
  dynamic.emplace_back(5, 0x1000 + stringsAt);
  dynamic.emplace_back(10, strings.size());
  dynamic.emplace_back(0, 0);
  const std::size_t total = stringsAt + strings.size();

  Bytes bytes(total, 0);
  const bool big = spec.big;
  const unsigned char magic[] = {0x7f, 'E', 'L', 'F'};
  std::copy(magic, magic + 4, bytes.begin());
  bytes[4] = spec.wide ? 2 : 1;
  bytes[5] = big ? 2 : 1;
  Put(bytes, spec.wide ? 32 : 28, word, header, big);    // program headers
  Put(bytes, spec.wide ? 54 : 42, 2, segmentSize, big);  // their size
  Put(bytes, spec.wide ? 56 : 44, 2, 2, big);            // and count
  auto segment = [&](std::size_t at, std::uint64_t type, std::uint64_t offset,
                     std::uint64_t address, std::uint64_t size) {
    Put(bytes, at, 4, type, big);
    Put(bytes, at + (spec.wide ? 8 : 4), word, offset, big);
    Put(bytes, at + (spec.wide ? 16 : 8), word, address, big);
    Put(bytes, at + (spec.wide ? 32 : 16), word, size, big);
  };
  segment(header, 1, 0, 0x1000, total);
  segment(header + segmentSize, 2, dynamicAt, 0x1000 + dynamicAt, dynamic.size() * 2 * word);
  for (std::size_t i = 0; i < dynamic.size(); ++i) {
    Put(bytes, dynamicAt + i * 2 * word, word, dynamic[i].first, big);
    Put(bytes, dynamicAt + i * 2 * word + word, word, dynamic[i].second, big);
  }
  std::copy(strings.begin(), strings.end(), bytes.begin() + static_cast<std::ptrdiff_t>(stringsAt));
  return bytes;
}

ElfDynamic ReadElf(Bytes bytes) {
  MemoryBytes source(std::move(bytes));
  return svcmgr_host::ReadElfDynamic(source);
}

TEST(SvcmgrHostElf, NeededNamesAndRunPathInEveryLayout) {
  for (bool wide : {true, false}) {
    for (bool big : {false, true}) {
      ElfSpec spec;
      spec.wide = wide;
      spec.big = big;
      spec.needed = {"libdep.so", "libc.so.6"};
      spec.runPath = "$ORIGIN:/opt/lib";
      ElfDynamic elf = ReadElf(MakeElf(spec));
      EXPECT_TRUE(elf.read) << wide << big;
      EXPECT_EQ(elf.needed, spec.needed) << wide << big;
      EXPECT_EQ(elf.runPath, spec.runPath) << wide << big;
    }
  }
  ElfSpec rpath;
  rpath.needed = {"libdep.so"};
  rpath.runPathTag = 15;
  rpath.runPath = "/old/style";
  EXPECT_EQ(ReadElf(MakeElf(rpath)).runPath, "/old/style");
  ElfSpec none;
  none.needed = {"libdep.so"};
  ElfDynamic plain = ReadElf(MakeElf(none));
  EXPECT_TRUE(plain.read);
  EXPECT_EQ(plain.runPath, "");
  EXPECT_FALSE(ReadElf(Bytes{'M', 'Z', 0, 0}).read);
  EXPECT_FALSE(ReadElf(Bytes{}).read);
}

// Every shortened and every damaged copy is read within its bounds (the sanitizers watch),
// and a shortened one is never taken for whole.
TEST(SvcmgrHostElf, BrokenFilesAreReadWithinTheirBounds) {
  ElfSpec spec;
  spec.needed = {"libdep.so"};
  spec.runPath = "$ORIGIN";
  for (bool wide : {true, false}) {
    spec.wide = wide;
    const Bytes whole = MakeElf(spec);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      EXPECT_FALSE(
          ReadElf(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size))).read)
          << size;
    }
    for (std::size_t at = 0; at < whole.size(); ++at) {
      for (unsigned char value : {0x00, 0x7f, 0xff}) {
        Bytes damaged = whole;
        damaged[at] = value;
        ElfDynamic elf = ReadElf(damaged);
        for (const std::string& name : elf.needed) EXPECT_LE(name.size(), 4096u);
      }
    }
  }
}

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
    ElfDynamic elf;
    elf.read = true;
    elf.needed = c.needed;
    elf.runPath = c.runPath;
    const std::string advice =
        svcmgr_host::MissingLibraryAdvice(elf, "/m/modules/svcx.so", "libdep.so", c.beside);
    for (const std::string& part : c.words) {
      EXPECT_NE(advice.find(part), std::string::npos) << c.name << ": " << advice;
    }
    EXPECT_EQ(advice.find("put it beside the module") != std::string::npos, c.advisesBeside)
        << c.name << ": " << advice;
  }
  EXPECT_EQ(
      svcmgr_host::MissingLibraryAdvice(ElfDynamic{}, "/m/x.so", "libdep.so", true).find("beside"),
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
