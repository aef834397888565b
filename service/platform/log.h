// The manager's one way to write log lines: every line goes to the host's ZovuLogPrint
// with the tag "mgr". Position lines name a source file by its repository path and a
// fixed position number, so log tooling can match them across builds and releases.
#ifndef SERVICE_PLATFORM_LOG_H_
#define SERVICE_PLATFORM_LOG_H_

#include "host_libs.h"

namespace service {

inline constexpr const char kLogTag[] = "mgr";

enum LogLevel : int {
  kLogProgress = 4,  // progress, state and mild complaints
  kLogOnce = 5,      // a session destroyed after the last uninit
  kLogFailure = 6,   // failures and misuse
};

// Source path texts used in position lines.
namespace logsrc {
inline constexpr const char kMgr[] = "service/manager/shell/mgr.cpp";
inline constexpr const char kLifectrl[] = "service/manager/shell/mgr_lifectrl.cpp";
inline constexpr const char kShell[] = "service/manager/shell/service_shell.cpp";
inline constexpr const char kWrap[] = "service/manager/shell/service_wrap.cpp";
inline constexpr const char kSafeService[] = "service/manager/shell/safe_service_impl.cpp";
}  // namespace logsrc

// SERVICE_LOG(level, "format", args...): a macro rather than a function so that the
// compiler checks every format against its arguments.
#define SERVICE_LOG(level, ...) ::ZovuLogPrint(::service::kLogTag, (level), __VA_ARGS__)

// A level 6 "%s[%d]" line: the source path text and the fixed position number.
inline void LogPosition(const char* source, int position) {
  ZovuLogPrint(kLogTag, kLogFailure, "%s[%d]", source, position);
}

}  // namespace service

#endif  // SERVICE_PLATFORM_LOG_H_
