// Reading a PE file's import table from its bytes: the DOS header leads to the PE
// headers, whose import directory gives the table's address in the loaded image (an RVA);
// the section headers turn such addresses into places in the file. Every field is read
// through one bounds check, with the file's size as the limit.
#include "service/platform/os/win32/pe_imports.h"

#include <cstdint>
#include <utility>

namespace service::os {

namespace {

// One PE file as bytes, read only through checked little-endian reads.
class PeBytes {
 public:
  PeBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  bool Fits(std::size_t offset, std::size_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  bool U16(std::size_t offset, uint32_t* value) const { return Read(offset, 2, value); }
  bool U32(std::size_t offset, uint32_t* value) const { return Read(offset, 4, value); }
  unsigned char At(std::size_t offset) const { return data_[offset]; }  // after Fits
  std::size_t size() const { return size_; }

 private:
  bool Read(std::size_t offset, std::size_t length, uint32_t* value) const {
    if (!Fits(offset, length)) return false;
    uint32_t result = 0;
    for (std::size_t i = length; i > 0; --i) result = (result << 8) | data_[offset + i - 1];
    *value = result;
    return true;
  }

  const unsigned char* data_;
  std::size_t size_;
};

struct Section {
  uint32_t address;    // where it starts in the loaded image (RVA)
  uint32_t rawSize;    // how much of it the file holds
  uint32_t rawOffset;  // where that starts in the file
};

constexpr uint32_t kPe32Magic = 0x10b;
constexpr uint32_t kPe32PlusMagic = 0x20b;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kImportRecordSize = 20;
constexpr uint32_t kImportDirectoryIndex = 1;

// What the headers say: the import table's RVA, the size of the headers in the file and
// the sections.
struct Layout {
  uint32_t importTable = 0;
  uint32_t headersSize = 0;
  std::vector<Section> sections;
};

bool ReadLayout(const PeBytes& file, Layout* layout) {
  uint32_t value = 0;
  if (!file.U16(0, &value) || value != 0x5A4D) return false;  // "MZ"
  uint32_t peOffset = 0;
  if (!file.U32(0x3C, &peOffset) || !file.U32(peOffset, &value) || value != 0x00004550) {
    return false;  // "PE\0\0"
  }
  const std::size_t fileHeader = std::size_t{peOffset} + 4;
  uint32_t sectionCount = 0;
  uint32_t optionalSize = 0;
  if (!file.U16(fileHeader + 2, &sectionCount) || !file.U16(fileHeader + 16, &optionalSize)) {
    return false;
  }
  const std::size_t optional = fileHeader + kFileHeaderSize;
  uint32_t magic = 0;
  if (!file.U16(optional, &magic)) return false;
  std::size_t directoryCountAt = 0;
  if (magic == kPe32Magic) {
    directoryCountAt = 92;
  } else if (magic == kPe32PlusMagic) {
    directoryCountAt = 108;
  } else {
    return false;
  }
  uint32_t directoryCount = 0;
  if (!file.U32(optional + directoryCountAt, &directoryCount) ||
      !file.U32(optional + 60, &layout->headersSize)) {
    return false;
  }
  // The import directory's entry must lie inside the optional header the file declares.
  const std::size_t importEntry = directoryCountAt + 4 + 8 * kImportDirectoryIndex;
  if (directoryCount <= kImportDirectoryIndex || importEntry + 8 > optionalSize ||
      !file.U32(optional + importEntry, &layout->importTable)) {
    return false;
  }
  const std::size_t sectionTable = optional + optionalSize;
  if (!file.Fits(sectionTable, std::size_t{sectionCount} * kSectionHeaderSize)) return false;
  layout->sections.reserve(sectionCount);
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const std::size_t header = sectionTable + i * kSectionHeaderSize;
    Section section{};
    file.U32(header + 12, &section.address);
    file.U32(header + 16, &section.rawSize);
    file.U32(header + 20, &section.rawOffset);
    layout->sections.push_back(section);
  }
  return true;
}

// Where an RVA's byte is in the file; false when the file does not hold it.
bool FileOffset(const Layout& layout, uint32_t rva, std::size_t* offset) {
  if (rva < layout.headersSize) {  // in the headers, which lie in the file as they load
    *offset = rva;
    return true;
  }
  for (const Section& section : layout.sections) {
    if (rva >= section.address && rva - section.address < section.rawSize) {
      *offset = std::size_t{section.rawOffset} + (rva - section.address);
      return true;
    }
  }
  return false;
}

// The NUL-terminated name at `offset`, if it is a bare library file name.
bool ReadName(const PeBytes& file, std::size_t offset, std::string* name) {
  name->clear();
  for (std::size_t at = offset; file.Fits(at, 1); ++at) {
    const unsigned char c = file.At(at);
    if (c == '\0') return !name->empty();
    if (name->size() == kMaxImportedNameLength || c < 0x20 || c > 0x7E || c == '\\' || c == '/' ||
        c == ':') {
      return false;
    }
    name->push_back(static_cast<char>(c));
  }
  return false;  // no terminator before the end of the file
}

}  // namespace

std::vector<std::string> ImportedLibraryNames(const unsigned char* data, std::size_t size) {
  std::vector<std::string> names;
  if (data == nullptr) return names;
  const PeBytes file(data, size);
  Layout layout;
  std::size_t table = 0;
  if (!ReadLayout(file, &layout) || layout.importTable == 0 ||
      !FileOffset(layout, layout.importTable, &table)) {
    return names;
  }
  // The table ends with a record of zeros; a record that leaves the file ends it too.
  for (std::size_t i = 0; i < kMaxImportedLibraries; ++i) {
    const std::size_t record = table + i * kImportRecordSize;
    uint32_t nameRva = 0;
    uint32_t firstThunk = 0;
    if (!file.U32(record + 12, &nameRva) || !file.U32(record + 16, &firstThunk)) break;
    if (nameRva == 0 && firstThunk == 0) break;
    std::size_t nameAt = 0;
    std::string name;
    if (FileOffset(layout, nameRva, &nameAt) && ReadName(file, nameAt, &name)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace service::os
