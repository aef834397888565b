/*
 * Parses an ELF file's identity bytes, file header and program headers through a ByteSource. It
 * keeps the PT_LOAD segments to map virtual addresses to file offsets, then walks the first
 * PT_DYNAMIC segment for needed names, the string table and the run paths. Names are resolved only
 * after the whole segment is walked. Any failed read returns the result with read still false.
 */
#include "tools/svcmgr_host/elf_dynamic.h"

#include <cstdint>

namespace svcmgr_host {

namespace {

constexpr std::uint64_t kLoadSegment = 1;     // PT_LOAD
constexpr std::uint64_t kDynamicSegment = 2;  // PT_DYNAMIC
constexpr std::uint64_t kNeeded = 1;          // DT_NEEDED
constexpr std::uint64_t kStringTable = 5;     // DT_STRTAB
// DT_STRSZ, DT_RPATH and DT_RUNPATH among the ELF dynamic tags.
constexpr std::uint64_t kStringTableSize = 10;
constexpr std::uint64_t kRPath = 15;
constexpr std::uint64_t kRunPath = 29;

// Bounds that no real library comes near; a file beyond them is treated as broken.
constexpr std::uint64_t kMostDynamicEntries = 4096;
constexpr std::size_t kLongestText = 4096;

struct Segment {
  std::uint64_t type = 0, offset = 0, address = 0, fileSize = 0;
};

class ElfReader {
 public:
  explicit ElfReader(ByteSource& bytes) : bytes_(bytes) {}

  ElfDynamic Read() {
    ElfDynamic result;
    unsigned char ident[16];
    if (!bytes_.Read(0, sizeof ident, ident) || ident[0] != 0x7f || ident[1] != 'E' ||
        ident[2] != 'L' || ident[3] != 'F') {
      return result;
    }
    // ident[4] is the class (1 for 32-bit, 2 for 64-bit) and ident[5] the data encoding (1
    // little-endian, 2 big-endian); any other value is not read.
    if (ident[4] != 1 && ident[4] != 2) return result;
    if (ident[5] != 1 && ident[5] != 2) return result;
    wide_ = ident[4] == 2;
    bigEndian_ = ident[5] == 2;
    std::uint64_t headerOffset = 0, headerSize = 0, headerCount = 0;
    // e_phoff, e_phentsize and e_phnum sit at different offsets in the two classes. An entry
    // smaller than a standard program header would let ReadSegment's fields run into the next
    // entry.
    if (!Number(wide_ ? 32 : 28, Word(), &headerOffset) ||
        !Number(wide_ ? 54 : 42, 2, &headerSize) || !Number(wide_ ? 56 : 44, 2, &headerCount) ||
        headerSize < (wide_ ? 56u : 32u)) {
      return result;
    }
    Segment dynamic;
    bool haveDynamic = false;
    for (std::uint64_t i = 0; i < headerCount; ++i) {
      Segment segment;
      if (!ReadSegment(headerOffset + i * headerSize, &segment)) return result;
      if (segment.type == kLoadSegment) loads_.push_back(segment);
      if (segment.type == kDynamicSegment && !haveDynamic) {
        dynamic = segment;
        haveDynamic = true;
      }
    }
    if (!haveDynamic) return result;

    // Each dynamic entry is a tag word and a value word, so a 64-bit segment of 400 file bytes
    // holds 25 entries; a trailing partial entry is dropped by the division.
    const std::uint64_t entrySize = 2 * Word();
    std::vector<std::uint64_t> neededAt;
    std::uint64_t strings = 0, stringsSize = 0, runPathAt = 0, rPathAt = 0;
    bool haveStrings = false, haveRunPath = false, haveRPath = false;
    const std::uint64_t entries = dynamic.fileSize / entrySize;
    for (std::uint64_t i = 0; i < entries; ++i) {
      if (i >= kMostDynamicEntries) return result;
      std::uint64_t tag = 0, value = 0;
      const std::uint64_t at = dynamic.offset + i * entrySize;
      if (!Number(at, Word(), &tag) || !Number(at + Word(), Word(), &value)) return result;
      if (tag == 0) break;  // DT_NULL
      if (tag == kNeeded) neededAt.push_back(value);
      // DT_STRTAB holds a virtual address, so it goes through the load segments. Names wait until
      // after the loop because this tag may come after the DT_NEEDED entries.
      if (tag == kStringTable) haveStrings = FileOffset(value, &strings);
      if (tag == kStringTableSize) stringsSize = value;
      if (tag == kRunPath) {
        haveRunPath = true;
        runPathAt = value;
      }
      if (tag == kRPath) {
        haveRPath = true;
        rPathAt = value;
      }
    }
    if (!haveStrings) return result;
    // An index must fall below DT_STRSZ, so a file without that tag leaves stringsSize at 0 and
    // every lookup fails.
    auto text = [&](std::uint64_t index, std::string* out) {
      return index < stringsSize && index <= UINT64_MAX - strings &&
             bytes_.ReadText(strings + index, kLongestText, out);
    };
    for (std::uint64_t index : neededAt) {
      std::string name;
      if (!text(index, &name)) return result;
      result.needed.push_back(name);
    }
    // The loader ignores DT_RPATH when DT_RUNPATH is there.
    if (haveRunPath ? !text(runPathAt, &result.runPath)
                    : haveRPath && !text(rPathAt, &result.runPath)) {
      return result;
    }
    result.read = true;
    return result;
  }

 private:
  std::size_t Word() const { return wide_ ? 8 : 4; }

  bool Number(std::uint64_t offset, std::size_t size, std::uint64_t* value) {
    return bytes_.ReadNumber(offset, size, bigEndian_, value);
  }

  bool ReadSegment(std::uint64_t at, Segment* segment) {
    if (wide_) {
      return Number(at, 4, &segment->type) && Number(at + 8, 8, &segment->offset) &&
             Number(at + 16, 8, &segment->address) && Number(at + 32, 8, &segment->fileSize);
    }
    return Number(at, 4, &segment->type) && Number(at + 4, 4, &segment->offset) &&
           Number(at + 8, 4, &segment->address) && Number(at + 16, 4, &segment->fileSize);
  }

  // The file offset of a virtual address, through the loaded segment that holds it.
  bool FileOffset(std::uint64_t address, std::uint64_t* offset) const {
    // The first covering load segment wins. With offset 0x1000, address 0x201000 and 0x500 file
    // bytes, address 0x201040 maps to offset 0x1040. An address past a segment's file bytes gets
    // no offset.
    for (const Segment& load : loads_) {
      if (address >= load.address && address - load.address < load.fileSize &&
          load.offset <= UINT64_MAX - (address - load.address)) {
        *offset = load.offset + (address - load.address);
        return true;
      }
    }
    return false;
  }

  ByteSource& bytes_;
  bool wide_ = true;
  bool bigEndian_ = false;
  std::vector<Segment> loads_;
};

}  // namespace

ElfDynamic ReadElfDynamic(ByteSource& bytes) { return ElfReader(bytes).Read(); }

}  // namespace svcmgr_host
