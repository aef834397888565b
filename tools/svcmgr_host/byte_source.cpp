/*
 * Implements the reads of a ByteSource on top of its one virtual ReadSome. MemoryBytes answers
 * from an owned vector, and FileBytes seeks its binary stream afresh on each call, so ReadNumber
 * and ReadText may read at any offset in any order.
 */
#include "tools/svcmgr_host/byte_source.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

namespace svcmgr_host {

bool ByteSource::ReadNumber(std::uint64_t offset, std::size_t size, bool bigEndian,
                            std::uint64_t* value) {
  unsigned char bytes[8];
  if (size == 0 || size > sizeof bytes || !Read(offset, size, bytes)) return false;
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // Bytes are folded most significant first, so little-endian input is walked backwards: bytes
    // 01 02 give 258 big-endian and 513 little-endian.
    const unsigned char byte = bigEndian ? bytes[i] : bytes[size - 1 - i];
    number = (number << 8) | byte;
  }
  *value = number;
  return true;
}

bool ByteSource::ReadText(std::uint64_t offset, std::size_t limit, std::string* text) {
  text->clear();
  unsigned char chunk[64];
  while (text->size() < limit) {
    // Refuses offsets within one chunk of the top, so offset plus a chunk cannot wrap.
    if (offset > std::numeric_limits<std::uint64_t>::max() - sizeof chunk) return false;
    const std::size_t want = std::min(sizeof chunk, limit - text->size());
    const std::size_t got = ReadSome(offset, want, chunk);
    const unsigned char* end = std::find(chunk, chunk + got, 0);
    text->append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(end - chunk));
    // A zero byte in this chunk ends the text. With limit 100 and a 70-byte text, the first chunk
    // takes 64 bytes and the second finds the zero after 6 more.
    if (end != chunk + got) return true;
    if (got < want) return false;
    offset += got;
  }
  return false;
}

std::size_t MemoryBytes::ReadSome(std::uint64_t offset, std::size_t size, unsigned char* out) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t from = static_cast<std::size_t>(offset);
  const std::size_t count = std::min(size, bytes_.size() - from);
  if (count > 0) std::memcpy(out, bytes_.data() + from, count);
  return count;
}

FileBytes::FileBytes(const std::string& utf8Path)
    : file_(std::filesystem::u8path(utf8Path), std::ios::binary) {}

std::size_t FileBytes::ReadSome(std::uint64_t offset, std::size_t size, unsigned char* out) {
  if (!file_.is_open() ||
      offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max())) {
    return 0;
  }
  // Clears the eof or fail left by an earlier short read, which would otherwise make this seek
  // fail.
  file_.clear();
  file_.seekg(static_cast<std::streamoff>(offset));
  if (!file_) return 0;
  file_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
  const std::streamsize got = file_.gcount();
  file_.clear();
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace svcmgr_host
