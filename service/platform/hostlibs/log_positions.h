// The failure points of the manager's log as named constants: each is a source path text
// and a fixed position number, logged as "<source>[<number>]" alone or at the head of a
// longer line. Both are part of the log format that hosts and log tooling match, so each
// is written once, here (the list itself is log_positions.inc), and the documents are
// checked against this list.
#ifndef SERVICE_PLATFORM_HOSTLIBS_LOG_POSITIONS_H_
#define SERVICE_PLATFORM_HOSTLIBS_LOG_POSITIONS_H_

#include <cstddef>

namespace service {

// The source path texts: fixed identifiers of the log format, the same on every machine
// and build (not the compiler's __FILE__), whatever the place of the code in the tree.
namespace logsrc {
inline constexpr const char kMgr[] = "service/manager/shell/mgr.cpp";
inline constexpr const char kLifectrl[] = "service/manager/shell/mgr_lifectrl.cpp";
inline constexpr const char kShell[] = "service/manager/shell/service_shell.cpp";
inline constexpr const char kWrap[] = "service/manager/shell/service_wrap.cpp";
inline constexpr const char kSafeService[] = "service/manager/shell/safe_service_impl.cpp";
inline constexpr const char kProbe[] = "service/platform/gpu_probe.cpp";
inline constexpr const char kWindow[] = "service/platform/win32/hidden_window_win32.cpp";
}  // namespace logsrc

namespace logpos {

// One failure point.
struct Position {
  const char* source;  // one of the logsrc texts
  int number;          // the fixed position number
};

#define SERVICE_LOG_POSITION(name, source, number) \
  inline constexpr Position name{logsrc::source, number};
#include "service/platform/hostlibs/log_positions.inc"

// Every failure point, in the order of log_positions.inc.
inline constexpr Position kAll[] = {
#define SERVICE_LOG_POSITION(name, source, number) name,
#include "service/platform/hostlibs/log_positions.inc"
};

}  // namespace logpos

}  // namespace service

#endif  // SERVICE_PLATFORM_HOSTLIBS_LOG_POSITIONS_H_
