// POSIX: the readers behind the loading of a module's libraries where LD_LIBRARY_PATH
// names the working directory: an ELF file's dynamic section and the loader's cache, from
// real files and from files cut short, spoilt or made up; and which search paths name the
// working directory at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "service/platform/os/posix/elf_dynamic.h"
#include "service/platform/os/posix/ld_so_cache.h"
#include "service/platform/os/posix/needed_libraries.h"

namespace service::os {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Reads the dynamic section from the first `size` bytes; the reader fails the test if it is
// asked for anything outside them.
ElfRead ReadBytes(const std::vector<unsigned char>& bytes, std::size_t size, ElfDynamic* out) {
  return ReadElfDynamic(
      size,
      [&bytes, size](std::uint64_t offset, std::size_t length, unsigned char* to) {
        EXPECT_TRUE(offset <= size && length <= size - offset) << offset << "+" << length;
        if (offset > size || length > size - offset) return false;
        std::memcpy(to, bytes.data() + offset, length);
        return true;
      },
      out);
}

const fs::path kOuter = fs::u8path(LOADING_FIXTURES_DIR) / "nested/loading_dep_outer.so";

TEST(ElfDynamic, ReadsWhatALibraryNeedsAndItsRunPath) {
  const std::vector<unsigned char> bytes = FileBytes(kOuter);
  ASSERT_FALSE(bytes.empty()) << kOuter;
  ElfDynamic dynamic;
  ASSERT_EQ(ReadBytes(bytes, bytes.size(), &dynamic), ElfRead::kRead);
  EXPECT_NE(std::find(dynamic.needed.begin(), dynamic.needed.end(), "loading_dep_inner.so"),
            dynamic.needed.end());
  EXPECT_EQ(dynamic.soname, "loading_dep_outer.so");
  const std::string& runPath = dynamic.hasRunpath ? dynamic.runpath : dynamic.rpath;
  EXPECT_NE(runPath.find(fs::absolute(kOuter.parent_path()).string()), std::string::npos)
      << runPath;
}

// Cut at every length, or with any byte spoilt, the file is read only within its bytes,
// and what is read from it is either refused or what the whole file says.
TEST(ElfDynamic, NeverReadsOutsideAFileCutShortOrSpoilt) {
  const std::vector<unsigned char> bytes = FileBytes(kOuter);
  ASSERT_FALSE(bytes.empty());
  ElfDynamic whole;
  ASSERT_EQ(ReadBytes(bytes, bytes.size(), &whole), ElfRead::kRead);
  for (std::size_t size = 0; size < bytes.size(); size += size < 4096 ? 1 : 61) {
    ElfDynamic cut;
    const ElfRead read = ReadBytes(bytes, size, &cut);
    if (read == ElfRead::kRead) {
      EXPECT_EQ(cut.needed, whole.needed) << size;
    }
    EXPECT_EQ(read == ElfRead::kNotElf64, size < 6) << size;
  }
  std::vector<unsigned char> spoilt = bytes;
  for (std::size_t at = 0; at < spoilt.size(); at += at < 4096 ? 1 : 61) {
    for (unsigned char value : {0x00, 0x7f, 0xff}) {
      const unsigned char kept = spoilt[at];
      spoilt[at] = value;
      ElfDynamic read;
      ReadBytes(spoilt, spoilt.size(), &read);
      spoilt[at] = kept;
    }
  }
}

TEST(ElfDynamic, TellsOtherFilesFromMalformedOnes) {
  std::vector<unsigned char> header(64, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1};
  std::memcpy(header.data(), ident, sizeof ident);
  ElfDynamic dynamic;
  EXPECT_EQ(ReadBytes(header, header.size(), &dynamic), ElfRead::kMalformed);  // no headers
  header[4] = 1;                                                               // 32-bit
  EXPECT_EQ(ReadBytes(header, header.size(), &dynamic), ElfRead::kNotElf64);
  const std::vector<unsigned char> pe = {'M', 'Z', 0x90, 0, 3, 0, 0, 0};
  EXPECT_EQ(ReadBytes(pe, pe.size(), &dynamic), ElfRead::kNotElf64);
}

// ---- The loader's cache ---------------------------------------------------------------

// A cache of the current format with the entries given, after an old-format block of
// `oldEntries` entries when that is not negative.
std::vector<unsigned char> MadeUpCache(const std::vector<std::pair<std::string, std::string>>& rows,
                                       int oldEntries) {
  std::vector<unsigned char> bytes;
  auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
  };
  std::size_t start = 0;
  if (oldEntries >= 0) {
    bytes.resize(16 + 12 * static_cast<std::size_t>(oldEntries), 0);
    std::memcpy(bytes.data(), "ld.so-1.7.0", 11);
    put32(12, static_cast<std::uint32_t>(oldEntries));
    start = (bytes.size() + 7) / 8 * 8;
  }
  bytes.resize(start + 48 + 24 * rows.size(), 0);
  std::memcpy(bytes.data() + start, "glibc-ld.so.cache1.1", 20);
  put32(start + 20, static_cast<std::uint32_t>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t entry = start + 48 + 24 * i;
    put32(entry, 0x0303);
    put32(entry + 4, static_cast<std::uint32_t>(bytes.size() - start));
    bytes.insert(bytes.end(), rows[i].first.begin(), rows[i].first.end());
    bytes.push_back(0);
    put32(entry + 8, static_cast<std::uint32_t>(bytes.size() - start));
    bytes.insert(bytes.end(), rows[i].second.begin(), rows[i].second.end());
    bytes.push_back(0);
  }
  return bytes;
}

TEST(LdSoCache, GivesTheAbsolutePathsOfOneName) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"libone.so.1", "/opt/one/libone.so.1"},
      {"libtwo.so", "relative/libtwo.so"},
      {"libone.so.1", "/usr/lib/libone.so.1"}};
  for (int oldEntries : {-1, 0, 3}) {
    SCOPED_TRACE(oldEntries);
    const std::vector<unsigned char> cache = MadeUpCache(rows, oldEntries);
    EXPECT_EQ(LdSoCachePaths(cache.data(), cache.size(), "libone.so.1"),
              (std::vector<std::string>{"/opt/one/libone.so.1", "/usr/lib/libone.so.1"}));
    EXPECT_TRUE(LdSoCachePaths(cache.data(), cache.size(), "libtwo.so").empty());
    // Cut short anywhere, it is read only within its bytes: a copy of exactly that size.
    for (std::size_t size = 0; size < cache.size(); ++size) {
      const std::vector<unsigned char> cut(cache.begin(), cache.begin() + size);
      for (const std::string& path : LdSoCachePaths(cut.data(), cut.size(), "libone.so.1")) {
        EXPECT_EQ(path[0], '/');
      }
    }
  }
}

TEST(LdSoCache, FindsTheCLibraryInThisSystemsCache) {
  const std::vector<unsigned char> cache = FileBytes(kLdSoCacheFile);
  if (cache.empty()) GTEST_SKIP() << "no " << kLdSoCacheFile;
  const std::vector<std::string> paths = LdSoCachePaths(cache.data(), cache.size(), "libc.so.6");
  ASSERT_FALSE(paths.empty());
  EXPECT_TRUE(fs::exists(paths[0])) << paths[0];
}

// ---- Which search paths name the working directory ------------------------------------

TEST(SearchPath, AnEmptyOrRelativeElementNamesTheWorkingDirectory) {
  struct Case {
    const char* value;
    bool namesWorkingDirectory;
  };
  const Case cases[] = {
      {nullptr, false},         {"", false},          {"/opt/x", false}, {"/opt/x:/opt/y", false},
      {"$ORIGIN/lib", false},   {"${ORIGIN}", false}, {"/opt/x:", true}, {":/opt/x", true},
      {"/opt/x::/opt/y", true}, {"/opt/x;", true},    {".", true},       {"lib:/opt/x", true},
      {"$ORIGINAL/lib", true},  {"$LIB", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posix::SearchPathNamesWorkingDirectory(c.value), c.namesWorkingDirectory)
        << (c.value != nullptr ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace service::os
