/*
 * Lists the library names in a PE image's import table, read through a ByteSource without loading
 * the image, and picks Microsoft's C++ runtime out of such a list. PeReader::Imports checks both
 * header signatures, locates the optional header and its import directory, and records the section
 * count and where the section table starts. It then walks the import descriptors. FileOffset
 * depends on sectionCount_ and sections_, so it is only called after they are set. A failed read
 * before the walk gives an empty list, while one during the walk ends it with the names found so
 * far.
 */
#include "tools/svcmgr_host/pe_imports.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace svcmgr_host {

namespace {

// Bounds that no real image comes near; an image beyond them is treated as broken.
constexpr std::uint64_t kMostSections = 96;
// Caps the descriptor walk, so a table with no zero terminator still ends.
constexpr int kMostImports = 1024;
// Passed to ReadText as the bound for one import name.
constexpr std::size_t kLongestName = 260;

class PeReader {
 public:
  explicit PeReader(ByteSource& bytes) : bytes_(bytes) {}

  std::vector<std::string> Imports() {
    std::vector<std::string> names;
    std::uint64_t mz = 0, peOffset = 0, signature = 0;
    // The offset of the PE header is read from 0x3c; a wrong signature at either place means no PE
    // image and an empty list.
    if (!Number(0, 2, &mz) || mz != 0x5a4d || !Number(0x3c, 4, &peOffset) ||
        !Number(peOffset, 4, &signature) || signature != 0x00004550) {
      return names;
    }
    const std::uint64_t fileHeader = peOffset + 4;
    const std::uint64_t optional = fileHeader + 20;
    std::uint64_t optionalSize = 0, magic = 0, directoryCount = 0;
    // More than kMostSections sections marks the image as broken; sectionCount_ is kept for
    // FileOffset.
    if (!Number(fileHeader + 2, 2, &sectionCount_) || sectionCount_ > kMostSections ||
        !Number(fileHeader + 16, 2, &optionalSize) || !Number(optional, 2, &magic)) {
      return names;
    }
    // The data directories follow the optional header's fixed part, whose size depends on
    // PE32 or PE32+; the import table is directory 1.
    if (magic != 0x10b && magic != 0x20b) return names;
    // The directory count is the last 4 bytes of the fixed part, and each directory is 8 bytes, so
    // the import RVA sits at fixedPart + 8: for PE32+ that is optional + 120.
    const std::uint64_t fixedPart = magic == 0x20b ? 112 : 96;
    std::uint64_t importRva = 0;
    // The optional header must have room for directories 0 and 1 (fixedPart + 16 bytes), and an
    // import RVA of zero means no imports.
    if (!Number(optional + fixedPart - 4, 4, &directoryCount) || directoryCount < 2 ||
        optionalSize < fixedPart + 16 || !Number(optional + fixedPart + 8, 4, &importRva) ||
        importRva == 0) {
      return names;
    }
    // The section table starts after the optional header's declared size, which may be larger than
    // the fixed part plus the directories read here.
    sections_ = optional + optionalSize;
    std::uint64_t descriptor = 0;
    if (!FileOffset(importRva, &descriptor)) return names;
    // Import descriptors are 20 bytes each, ended by one whose fields are zero.
    for (int i = 0; i < kMostImports; ++i, descriptor += 20) {
      std::uint64_t nameRva = 0, nameOffset = 0;
      std::string name;
      // Only the name field at offset 12 is tested for zero, and a zero there ends the table.
      if (!Number(descriptor + 12, 4, &nameRva) || nameRva == 0) break;
      if (!FileOffset(nameRva, &nameOffset) || !bytes_.ReadText(nameOffset, kLongestName, &name)) {
        break;
      }
      // An empty name is skipped but does not end the walk.
      if (!name.empty()) names.push_back(name);
    }
    return names;
  }

 private:
  bool Number(std::uint64_t offset, std::size_t size, std::uint64_t* value) {
    return bytes_.ReadNumber(offset, size, false, value);
  }

  // The file offset of a relative virtual address, through the section that holds it.
  bool FileOffset(std::uint64_t rva, std::uint64_t* offset) {
    for (std::uint64_t i = 0; i < sectionCount_; ++i) {
      const std::uint64_t header = sections_ + i * 40;
      std::uint64_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
      if (!Number(header + 8, 4, &virtualSize) || !Number(header + 12, 4, &virtualAddress) ||
          !Number(header + 16, 4, &rawSize) || !Number(header + 20, 4, &rawPointer)) {
        return false;
      }
      // The larger of virtual and raw size counts as the section's extent: with virtual address
      // 0x2000 and raw pointer 0x400, RVA 0x2010 maps to file offset 0x410.
      const std::uint64_t extent = std::max(virtualSize, rawSize);
      if (rva >= virtualAddress && rva - virtualAddress < extent) {
        *offset = rawPointer + (rva - virtualAddress);
        return true;
      }
    }
    // An RVA outside every section has no file offset, so the caller stops.
    return false;
  }

  ByteSource& bytes_;
  std::uint64_t sectionCount_ = 0;
  std::uint64_t sections_ = 0;
};

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

std::vector<std::string> PeImportedLibraries(ByteSource& bytes) {
  // Each call makes a fresh reader, so section state never carries over between images.
  return PeReader(bytes).Imports();
}

std::string MicrosoftCppRuntime(const std::vector<std::string>& imports) {
  for (const std::string& name : imports) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string suffix = ".dll";
    if (lower.size() <= suffix.size() ||
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string base = lower.substr(0, lower.size() - suffix.size());
    for (const char* runtime : {"msvcp140", "vcruntime140"}) {
      if (base == runtime || StartsWith(base, std::string(runtime) + "_")) return name;
    }
  }
  return std::string();
}

}  // namespace svcmgr_host
