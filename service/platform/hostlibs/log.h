// The manager's one way to write log lines: every line goes to the host's ZovuLogPrint
// with the tag "mgr". Position lines name a source file by its repository path and a
// fixed position number (log_positions.h), so log tooling can match them across builds
// and releases.
#ifndef SERVICE_PLATFORM_HOSTLIBS_LOG_H_
#define SERVICE_PLATFORM_HOSTLIBS_LOG_H_

#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/hostlibs/log_positions.h"

namespace service {

inline constexpr const char kLogTag[] = "mgr";

enum LogLevel : int {
  kLogProgress = 4,  // progress, state and mild complaints
  kLogOnce = 5,      // a session destroyed after the last uninit
  kLogFailure = 6,   // failures and misuse
};

// SERVICE_LOG(level, "format", args...): a macro rather than a function so that the
// compiler checks every format against its arguments.
#define SERVICE_LOG(level, ...) ::ZovuLogPrint(::service::kLogTag, (level), __VA_ARGS__)

// A level 6 "%s[%d]" line: the failure point's source path text and position number.
inline void LogPosition(const logpos::Position& at) {
  ZovuLogPrint(kLogTag, kLogFailure, "%s[%d]", at.source, at.number);
}

}  // namespace service

#endif  // SERVICE_PLATFORM_HOSTLIBS_LOG_H_
