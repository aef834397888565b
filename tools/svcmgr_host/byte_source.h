// Bytes of a file read at given offsets, for the tool's look into module files: only the
// parts asked for are read, so a large or broken file costs no more than a small one.
#ifndef TOOLS_SVCMGR_HOST_BYTE_SOURCE_H_
#define TOOLS_SVCMGR_HOST_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace svcmgr_host {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `size` bytes from `offset` to `out`; returns how many there were.
  virtual std::size_t ReadSome(std::uint64_t offset, std::size_t size, unsigned char* out) = 0;

  // All `size` bytes, or false.
  bool Read(std::uint64_t offset, std::size_t size, unsigned char* out) {
    return ReadSome(offset, size, out) == size;
  }
  // An unsigned number of `size` bytes (1 to 8) in the given byte order, or false.
  bool ReadNumber(std::uint64_t offset, std::size_t size, bool bigEndian, std::uint64_t* value);
  // The zero-terminated text at `offset`, at most `limit` bytes; false when the file ends
  // or the limit is reached before the terminator.
  bool ReadText(std::uint64_t offset, std::size_t limit, std::string* text);
};

class MemoryBytes : public ByteSource {
 public:
  explicit MemoryBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  std::size_t ReadSome(std::uint64_t offset, std::size_t size, unsigned char* out) override;

 private:
  std::vector<unsigned char> bytes_;
};

class FileBytes : public ByteSource {
 public:
  explicit FileBytes(const std::string& utf8Path);
  bool opened() const { return file_.is_open(); }
  std::size_t ReadSome(std::uint64_t offset, std::size_t size, unsigned char* out) override;

 private:
  std::ifstream file_;
};

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_BYTE_SOURCE_H_
