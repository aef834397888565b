// svcmgr-host: a command-line host of the manager library. It makes the calls a host
// application makes, through the library's exports, and shows what each returned and what
// the manager logged.
#ifndef TOOLS_SVCMGR_HOST_HOST_APP_H_
#define TOOLS_SVCMGR_HOST_HOST_APP_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace svcmgr_host {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitServiceMissing = 1;  // a requested service could not be had
inline constexpr int kExitUsage = 2;           // the command line is wrong

// Runs the tool with `arguments` (arguments[0] is the program name) and returns its exit
// code. Results and the log go to `out`, one line per failed request to `err`. Catches
// every exception.
int RunHost(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// What --version prints: the version of the manager's header the tool was built with, and
// that of the manager library actually loaded (`loaded`, `loadedText`) when it differs.
std::string VersionLine(std::uint32_t loaded, const char* loadedText);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_HOST_APP_H_
