// Reads back what the manager logged, through the logging stand-in's capture.
#ifndef TESTS_SUPPORT_LOG_CAPTURE_H_
#define TESTS_SUPPORT_LOG_CAPTURE_H_

#include <ostream>
#include <string>
#include <vector>

#include "service/platform/hostlibs/log_positions.h"

namespace testing_support {

struct LogLine {
  int level = 0;
  std::string tag;
  std::string text;
  bool operator==(const LogLine& other) const {
    return level == other.level && tag == other.tag && text == other.text;
  }
};
std::ostream& operator<<(std::ostream& out, const LogLine& line);

// Captures log lines from construction to destruction (capture is process-wide).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  std::vector<std::string> Texts() const;  // the texts alone, in order
  // Lines whose text contains `part`.
  std::vector<LogLine> Matching(const std::string& part) const;
  int Count(const std::string& text) const;  // lines whose text equals `text`
  int Flushes() const;
  void Clear();
};

// "<source>[<number>]" of a failure point, as the manager logs it.
std::string Position(const service::logpos::Position& at);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_LOG_CAPTURE_H_
