// Whether a Windows module was built against Microsoft's C++ runtime, told by the names
// of the libraries it imports (read by service/platform/os/win32/pe_imports.h).
#ifndef TOOLS_SVCMGR_HOST_MICROSOFT_RUNTIME_H_
#define TOOLS_SVCMGR_HOST_MICROSOFT_RUNTIME_H_

#include <string>
#include <vector>

namespace svcmgr_host {

// The first of `imports` that is Microsoft's C++ runtime (MSVCP140.dll, VCRUNTIME140.dll
// and their "_1", "_2", ... companions, in any letter case); empty when there is none.
std::string MicrosoftCppRuntime(const std::vector<std::string>& imports);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_MICROSOFT_RUNTIME_H_
