// The libraries a Windows PE image imports, read from its import table without loading it,
// and what they say about the compiler the image was built with.
#ifndef TOOLS_SVCMGR_HOST_PE_IMPORTS_H_
#define TOOLS_SVCMGR_HOST_PE_IMPORTS_H_

#include <string>
#include <vector>

#include "tools/svcmgr_host/byte_source.h"

namespace svcmgr_host {

// The names in the import table of the PE image in `bytes`, in table order; empty when it
// is no PE image, has no imports, or its headers point outside the file.
std::vector<std::string> PeImportedLibraries(ByteSource& bytes);

// The first of `imports` that is Microsoft's C++ runtime (MSVCP140.dll, VCRUNTIME140.dll
// and their "_1", "_2", ... companions, in any letter case); empty when there is none.
std::string MicrosoftCppRuntime(const std::vector<std::string>& imports);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_PE_IMPORTS_H_
