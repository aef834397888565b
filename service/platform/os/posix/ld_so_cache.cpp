// The cache file: an optional block of the old format ("ld.so-1.7.0", a count and 12-byte
// entries), then the current format's header ("glibc-ld.so.cache1.1", the count of
// entries, ...; 48 bytes) and its 24-byte entries, each with the offsets, from the start
// of the current format's header, of its library name and its path.
#include "service/platform/os/posix/ld_so_cache.h"

#include <cstdint>
#include <cstring>

namespace service::os {

namespace {

constexpr char kOldMagic[] = "ld.so-1.7.0";
constexpr char kNewMagic[] = "glibc-ld.so.cache1.1";
constexpr std::size_t kOldHeaderSize = 16;
constexpr std::size_t kOldEntrySize = 12;
constexpr std::size_t kNewHeaderSize = 48;
constexpr std::size_t kNewEntrySize = 24;

std::uint32_t U32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool StartsWith(const unsigned char* data, std::size_t size, std::size_t at, const char* magic) {
  const std::size_t length = std::strlen(magic);
  return at <= size && length <= size - at && std::memcmp(data + at, magic, length) == 0;
}

// The text at `at` of [base, size) up to its NUL, or false.
bool TextAt(const unsigned char* data, std::size_t size, std::size_t at, std::string* text) {
  if (at >= size) return false;
  const void* end = std::memchr(data + at, '\0', size - at);
  if (end == nullptr) return false;
  text->assign(reinterpret_cast<const char*>(data + at),
               static_cast<const unsigned char*>(end) - (data + at));
  return true;
}

}  // namespace

std::vector<std::string> LdSoCachePaths(const unsigned char* data, std::size_t size,
                                        const std::string& name) {
  std::vector<std::string> paths;
  if (data == nullptr) return paths;
  std::size_t start = 0;
  if (StartsWith(data, size, 0, kOldMagic)) {
    if (size < kOldHeaderSize) return paths;
    const std::uint64_t oldEntries = U32(data + 12);
    const std::uint64_t end = kOldHeaderSize + oldEntries * kOldEntrySize;
    start = static_cast<std::size_t>((end + 7) / 8 * 8);  // the current format is aligned
    if (end > size) return paths;
  }
  if (!StartsWith(data, size, start, kNewMagic) || size - start < kNewHeaderSize) return paths;
  const std::uint64_t entries = U32(data + start + 20);
  if (entries > (size - start - kNewHeaderSize) / kNewEntrySize) return paths;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const unsigned char* entry = data + start + kNewHeaderSize + i * kNewEntrySize;
    std::string key;
    std::string value;
    if (!TextAt(data, size, start + U32(entry + 4), &key) || key != name ||
        !TextAt(data, size, start + U32(entry + 8), &value)) {
      continue;
    }
    if (!value.empty() && value[0] == '/') paths.push_back(value);
  }
  return paths;
}

}  // namespace service::os
