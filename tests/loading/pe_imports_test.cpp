// Reading the names of the libraries a Windows library imports from the bytes of its file,
// as the manager does before it loads what only PATH holds. A made-up file shows what is
// read; the same file cut short at every length and spoilt at every byte shows that nothing
// outside the file is ever read (each run has a buffer of exactly the file's size, which
// AddressSanitizer watches). Under Windows a real library of the build is read as well.
#include "service/platform/os/win32/pe_imports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace service {
namespace {

using Bytes = std::vector<unsigned char>;
using Names = std::vector<std::string>;

void Put16(Bytes& bytes, std::size_t at, uint32_t value) {
  bytes[at] = static_cast<unsigned char>(value);
  bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}
void Put32(Bytes& bytes, std::size_t at, uint32_t value) {
  Put16(bytes, at, value);
  Put16(bytes, at + 2, value >> 16);
}
void PutText(Bytes& bytes, std::size_t at, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) bytes[at + i] = static_cast<unsigned char>(text[i]);
}

// The layout of the made-up file: headers in the first 0x200 bytes, one section of 0x600
// bytes loaded at 0x1000 that holds the import table and, from 0x100 on, the names.
constexpr std::size_t kPeOffset = 0x40;
constexpr std::size_t kOptional = kPeOffset + 4 + 20;
constexpr std::size_t kSectionFile = 0x200;
constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kSectionSize = 0x600;
constexpr std::size_t kFileSize = kSectionFile + kSectionSize;

// A PE file (PE32+ or PE32) whose import table names `names`, in that order.
Bytes MadeUpLibrary(const Names& names, bool plus = true) {
  Bytes bytes(kFileSize, 0);
  PutText(bytes, 0, "MZ");
  Put32(bytes, 0x3C, kPeOffset);
  PutText(bytes, kPeOffset, std::string("PE\0\0", 4));
  Put16(bytes, kPeOffset + 4 + 2, 1);  // one section
  const uint32_t optionalSize = plus ? 240 : 224;
  Put16(bytes, kPeOffset + 4 + 16, optionalSize);
  Put16(bytes, kOptional, plus ? 0x20b : 0x10b);
  Put32(bytes, kOptional + 60, 0x200);  // size of the headers
  const std::size_t directories = kOptional + (plus ? 112 : 96);
  Put32(bytes, directories - 4, 16);           // directory count
  Put32(bytes, directories + 8, kSectionRva);  // the import table, at the section's start
  Put32(bytes, directories + 12, static_cast<uint32_t>(20 * (names.size() + 1)));
  const std::size_t section = kOptional + optionalSize;
  Put32(bytes, section + 8, kSectionSize);  // virtual size
  Put32(bytes, section + 12, kSectionRva);
  Put32(bytes, section + 16, kSectionSize);  // raw size
  Put32(bytes, section + 20, kSectionFile);
  uint32_t nameRva = kSectionRva + 0x100;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t record = kSectionFile + 20 * i;
    Put32(bytes, record + 12, nameRva);
    Put32(bytes, record + 16, kSectionRva + 0x80);  // some import address table
    PutText(bytes, kSectionFile + (nameRva - kSectionRva), names[i]);
    nameRva += static_cast<uint32_t>(names[i].size() + 1);
  }
  return bytes;
}

Names Read(const Bytes& bytes, std::size_t size) {
  const Bytes exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  return os::ImportedLibraryNames(exact.data(), exact.size());
}

const Names kTwo = {"first.dll", "KERNEL32.dll"};

TEST(PeImports, NamesTheImportedLibrariesInOrder) {
  EXPECT_EQ(Read(MadeUpLibrary(kTwo), kFileSize), kTwo);
  EXPECT_EQ(Read(MadeUpLibrary(kTwo, false), kFileSize), kTwo);
  EXPECT_EQ(Read(MadeUpLibrary({}), kFileSize), Names{});
  EXPECT_EQ(os::ImportedLibraryNames(nullptr, 0), Names{});
}

// Names that hold a path, or that are no names at all, are left out; the rest stay.
TEST(PeImports, GivesOnlyBareFileNames) {
  const std::string tooLong(os::kMaxImportedNameLength + 1, 'a');
  const Names given = {"..\\up.dll", "c:x.dll",  "dir/x.dll",      "tab\t.dll",
                       tooLong,      "good.dll", "caf\xC3\xA9.dll"};
  EXPECT_EQ(Read(MadeUpLibrary(given), kFileSize), Names{"good.dll"});
}

// Cut short anywhere, the file gives the names it still holds whole, in order, or none.
TEST(PeImports, AFileCutShortIsReadOnlyAsFarAsItGoes) {
  const Bytes whole = MadeUpLibrary(kTwo);
  for (std::size_t size = 0; size <= whole.size(); ++size) {
    const Names names = Read(whole, size);
    ASSERT_LE(names.size(), kTwo.size()) << size;
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], kTwo[i]) << size;
  }
}

// Any one byte spoilt, with values that make sizes and places huge or zero: no read goes
// outside the buffer, and every name given is one of the file's own or a bare name.
TEST(PeImports, ASpoiltFileIsNeverReadOutsideItself) {
  const Bytes whole = MadeUpLibrary(kTwo);
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (unsigned char value : {0x00, 0x7F, 0x80, 0xFF}) {
      Bytes spoilt = whole;
      spoilt[at] = value;
      for (const std::string& name : Read(spoilt, spoilt.size())) {
        EXPECT_LE(name.size(), os::kMaxImportedNameLength) << at;
        EXPECT_EQ(name.find_first_of("\\/:"), std::string::npos) << at;
      }
    }
  }
  // Headers that point far past the end, or tables that never end.
  Bytes farOff = whole;
  Put32(farOff, 0x3C, 0xFFFFFFF0u);
  EXPECT_EQ(Read(farOff, farOff.size()), Names{});
  Bytes manySections = whole;
  Put16(manySections, kPeOffset + 4 + 2, 0xFFFF);
  EXPECT_EQ(Read(manySections, manySections.size()), Names{});
  Bytes endless = whole;
  for (std::size_t record = kSectionFile; record + 20 <= whole.size(); record += 20) {
    Put32(endless, record + 12, kSectionRva + 0x100);
    Put32(endless, record + 16, 1);
  }
  EXPECT_LE(Read(endless, endless.size()).size(), os::kMaxImportedLibraries);
}

#if defined(_WIN32)
// A module library of the build that imports two libraries of its own.
TEST(PeImports, ReadsARealLibrary) {
  const std::filesystem::path file =
      std::filesystem::u8path(LOADING_FIXTURES_DIR) / "exe_and_path" / "svcalphavideo.dll";
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Names names = Read(bytes, bytes.size());
  auto has = [&names](const char* name) {
    for (const std::string& n : names) {
      if (n == name) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("loading_dep_exe2.dll"));
  EXPECT_TRUE(has("loading_dep_path3.dll"));
  EXPECT_TRUE(has("KERNEL32.dll"));
}
#endif

}  // namespace
}  // namespace service
