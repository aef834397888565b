/*
 * Picks Microsoft's C++ runtime out of a list of imported library names by lowercasing each name,
 * requiring a ".dll" ending and comparing the part before it.
 */
#include "tools/svcmgr_host/microsoft_runtime.h"

#include <algorithm>
#include <cctype>

namespace svcmgr_host {

namespace {

bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

std::string MicrosoftCppRuntime(const std::vector<std::string>& imports) {
  for (const std::string& name : imports) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string suffix = ".dll";
    if (lower.size() <= suffix.size() ||
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string base = lower.substr(0, lower.size() - suffix.size());
    for (const char* runtime : {"msvcp140", "vcruntime140"}) {
      // A base equal to a runtime name, or continuing with "_", matches: "MSVCP140_1.DLL" does,
      // "msvcp1400.dll" does not, and the name comes back in its original case.
      if (base == runtime || StartsWith(base, std::string(runtime) + "_")) return name;
    }
  }
  return std::string();
}

}  // namespace svcmgr_host
