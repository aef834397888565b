// What an ELF shared library tells the loader about the libraries it needs: their names
// (DT_NEEDED) and its run path (DT_RUNPATH, or the older DT_RPATH), read from the file's
// dynamic segment without loading it.
#ifndef TOOLS_SVCMGR_HOST_ELF_DYNAMIC_H_
#define TOOLS_SVCMGR_HOST_ELF_DYNAMIC_H_

#include <string>
#include <vector>

#include "tools/svcmgr_host/byte_source.h"

namespace svcmgr_host {

struct ElfDynamic {
  bool read = false;  // an ELF file whose dynamic segment could be read whole
  std::vector<std::string> needed;
  std::string runPath;  // as written, "$ORIGIN:/opt/lib"; empty when there is none
};

// Reads the dynamic segment of the ELF file in `bytes` (32 or 64 bits, either byte order).
// A file that is no ELF file, or one whose headers point outside it, gives read == false.
ElfDynamic ReadElfDynamic(ByteSource& bytes);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_ELF_DYNAMIC_H_
