// Reading an ELF file's dynamic section: the file header leads to the program headers,
// whose PT_DYNAMIC entry gives the section's place in the file; the string table it names
// is an address in the loaded image, which the PT_LOAD entries turn into a place in the
// file. Every read goes through one bounds check, with the file's size as the limit.
#include "service/platform/os/posix/elf_dynamic.h"

#include <algorithm>
#include <utility>

namespace service::os {

namespace {

constexpr std::size_t kFileHeaderSize = 64;
constexpr std::size_t kProgramHeaderSize = 56;
constexpr std::size_t kDynamicEntrySize = 16;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::int64_t kDtNull = 0;
constexpr std::int64_t kDtNeeded = 1;
constexpr std::int64_t kDtStrtab = 5;
constexpr std::int64_t kDtStrsz = 10;
constexpr std::int64_t kDtSoname = 14;
constexpr std::int64_t kDtRpath = 15;
constexpr std::int64_t kDtRunpath = 29;
// More program headers or dynamic entries than this are no library's.
constexpr std::size_t kMaxProgramHeaders = 512;
constexpr std::size_t kMaxDynamicEntries = 8192;

std::uint64_t Little(const unsigned char* bytes, std::size_t length) {
  std::uint64_t value = 0;
  for (std::size_t i = length; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// The file, read only where it holds the bytes asked for.
class ElfFile {
 public:
  ElfFile(std::uint64_t size, const ElfByteReader& read) : size_(size), read_(read) {}

  bool Get(std::uint64_t offset, std::size_t length, unsigned char* out) const {
    return offset <= size_ && length <= size_ - offset && read_(offset, length, out);
  }
  bool Number(std::uint64_t offset, std::size_t length, std::uint64_t* value) const {
    unsigned char bytes[8] = {};
    if (length > sizeof bytes || !Get(offset, length, bytes)) return false;
    *value = Little(bytes, length);
    return true;
  }
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t size_;
  const ElfByteReader& read_;
};

struct Segment {
  std::uint64_t offset;
  std::uint64_t address;
  std::uint64_t fileSize;
};

struct Entry {
  std::int64_t tag;
  std::uint64_t value;
};

// Where the loaded image's address lies in the file; false when no PT_LOAD holds it.
bool FileOffset(const std::vector<Segment>& loads, std::uint64_t address, std::uint64_t* offset) {
  for (const Segment& load : loads) {
    if (address >= load.address && address - load.address < load.fileSize) {
      *offset = load.offset + (address - load.address);
      return true;
    }
  }
  return false;
}

// The NUL-terminated text at `index` of the string table [table, table + tableSize), read
// a piece at a time.
bool ReadText(const ElfFile& file, std::uint64_t table, std::uint64_t tableSize,
              std::uint64_t index, std::string* text) {
  text->clear();
  for (std::uint64_t at = index; at < tableSize && text->size() <= kMaxDynamicTextLength;) {
    const std::uint64_t offset = table + at;
    if (offset < table || offset >= file.size()) return false;
    unsigned char piece[256];
    const std::size_t length = static_cast<std::size_t>(
        std::min<std::uint64_t>({sizeof piece, tableSize - at, file.size() - offset}));
    if (!file.Get(offset, length, piece)) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (piece[i] == '\0') return text->size() <= kMaxDynamicTextLength;
      text->push_back(static_cast<char>(piece[i]));
    }
    at += length;
  }
  return false;  // too long, or no terminator inside the table
}

}  // namespace

ElfRead ReadElfDynamic(std::uint64_t fileSize, const ElfByteReader& read, ElfDynamic* dynamic) {
  *dynamic = ElfDynamic{};
  const ElfFile file(fileSize, read);
  unsigned char header[kFileHeaderSize] = {};
  if (!file.Get(0, 6, header) || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' ||
      header[3] != 'F' || header[4] != 2 /* 64-bit */ || header[5] != 1 /* little-endian */) {
    return ElfRead::kNotElf64;
  }
  if (!file.Get(0, kFileHeaderSize, header)) return ElfRead::kMalformed;
  dynamic->machine = static_cast<std::uint16_t>(Little(header + 18, 2));
  const std::uint64_t programHeaders = Little(header + 32, 8);
  const std::uint64_t entrySize = Little(header + 54, 2);
  const std::uint64_t count = Little(header + 56, 2);
  if (entrySize < kProgramHeaderSize || count > kMaxProgramHeaders) return ElfRead::kMalformed;

  std::vector<Segment> loads;
  bool hasDynamic = false;
  Segment dynamicSegment{};
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char entry[kProgramHeaderSize] = {};
    if (!file.Get(programHeaders + i * entrySize, kProgramHeaderSize, entry)) {
      return ElfRead::kMalformed;
    }
    const Segment segment{Little(entry + 8, 8), Little(entry + 16, 8), Little(entry + 32, 8)};
    const auto type = static_cast<std::uint32_t>(Little(entry, 4));
    if (type == kPtLoad) loads.push_back(segment);
    if (type == kPtDynamic && !hasDynamic) {
      hasDynamic = true;
      dynamicSegment = segment;
    }
  }
  if (!hasDynamic) return ElfRead::kRead;  // nothing needed, no run path

  // The entries up to DT_NULL; the texts are read once the string table is known.
  std::vector<Entry> entries;
  std::uint64_t strtab = 0;
  std::uint64_t strsz = 0;
  bool hasStrtab = false;
  for (std::size_t i = 0; i < kMaxDynamicEntries; ++i) {
    if (std::uint64_t{i + 1} * kDynamicEntrySize > dynamicSegment.fileSize) break;
    unsigned char bytes[kDynamicEntrySize] = {};
    if (!file.Get(dynamicSegment.offset + i * kDynamicEntrySize, kDynamicEntrySize, bytes)) {
      return ElfRead::kMalformed;
    }
    const Entry entry{static_cast<std::int64_t>(Little(bytes, 8)), Little(bytes + 8, 8)};
    if (entry.tag == kDtNull) break;
    if (entry.tag == kDtStrtab) {
      strtab = entry.value;
      hasStrtab = true;
    } else if (entry.tag == kDtStrsz) {
      strsz = entry.value;
    } else if (entry.tag == kDtNeeded || entry.tag == kDtSoname || entry.tag == kDtRpath ||
               entry.tag == kDtRunpath) {
      if (entries.size() == kMaxNeededLibraries) return ElfRead::kMalformed;
      entries.push_back(entry);
    }
  }
  if (entries.empty()) return ElfRead::kRead;
  std::uint64_t table = 0;
  if (!hasStrtab || !FileOffset(loads, strtab, &table)) return ElfRead::kMalformed;

  for (const Entry& entry : entries) {
    std::string text;
    if (!ReadText(file, table, strsz, entry.value, &text)) return ElfRead::kMalformed;
    if (entry.tag == kDtNeeded) {
      if (text.empty()) return ElfRead::kMalformed;
      dynamic->needed.push_back(std::move(text));
    } else if (entry.tag == kDtSoname) {
      dynamic->soname = std::move(text);
    } else if (entry.tag == kDtRpath) {
      dynamic->hasRpath = true;
      dynamic->rpath = std::move(text);
    } else {
      dynamic->hasRunpath = true;
      dynamic->runpath = std::move(text);
    }
  }
  return ElfRead::kRead;
}

}  // namespace service::os
