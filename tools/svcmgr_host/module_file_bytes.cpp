#include "tools/svcmgr_host/module_file_bytes.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace svcmgr_host {

bool ReadModuleFile(const std::string& utf8Path, std::vector<unsigned char>* bytes,
                    std::size_t limit) {
  bytes->clear();
  std::ifstream file(std::filesystem::u8path(utf8Path), std::ios::binary);
  if (!file) return false;
  // The size the file has now only reserves memory and refuses a large file early; what is
  // read counts, so a file that grows meanwhile, or a device without end, stops at the limit.
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (end > 0 && static_cast<std::uint64_t>(end) > limit) return false;
  file.clear();
  file.seekg(0, std::ios::beg);
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  try {
    std::vector<unsigned char> contents;
    // Room for the last, short read as well, so that the whole file is never copied again.
    if (end > 0) contents.reserve(static_cast<std::size_t>(end) + kChunk);
    for (;;) {
      const std::size_t have = contents.size();
      // One byte beyond the limit is asked for, to tell a file of exactly `limit` bytes
      // from a longer one.
      const std::size_t want = std::min(kChunk - 1, limit - have) + 1;
      contents.resize(have + want);
      file.read(reinterpret_cast<char*>(contents.data() + have),
                static_cast<std::streamsize>(want));
      const std::streamsize got = file.gcount();
      contents.resize(have + static_cast<std::size_t>(got > 0 ? got : 0));
      if (contents.size() > limit || file.bad()) return false;
      if (static_cast<std::size_t>(got) < want) break;
    }
    *bytes = std::move(contents);
    return true;
  } catch (const std::exception&) {  // out of memory, or more than a vector holds
    return false;
  }
}

}  // namespace svcmgr_host
