// A module file read whole into memory, for the readers of its import table or dynamic
// section, which work over a byte range. The file is the tool's input, not its own: one
// larger than any real library is refused instead of read.
#ifndef TOOLS_SVCMGR_HOST_MODULE_FILE_BYTES_H_
#define TOOLS_SVCMGR_HOST_MODULE_FILE_BYTES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace svcmgr_host {

// The most bytes read from one module file.
inline constexpr std::size_t kMostModuleFileBytes = std::size_t{512} << 20;

// The contents of the file at `utf8Path`, in `bytes`; false (and `bytes` empty) when it
// cannot be opened or read whole, holds more than `limit` bytes, or memory runs out.
bool ReadModuleFile(const std::string& utf8Path, std::vector<unsigned char>* bytes,
                    std::size_t limit = kMostModuleFileBytes);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_MODULE_FILE_BYTES_H_
