// Reads the manager's log back through the capture entries of the stand-in logging library
// (tessel), and prints it readably.
//
// The manager logs through the host's logging library, which the tool does not replace.
// When that library is the project's stand-in, the tool turns its capture on, keeps the
// stand-in from writing to standard error as well, and prints the lines itself after each
// step. With any other logging library the lines go wherever it sends them. The tool
// never reads reasons from the log: it asks the manager (ZOLServiceMrgQueryStatus).
#ifndef TOOLS_SVCMGR_HOST_LOG_READER_H_
#define TOOLS_SVCMGR_HOST_LOG_READER_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace svcmgr_host {

struct LogLine {
  int level = 0;  // 4 progress, 5 once, 6 failure
  std::string tag;
  std::string text;
};

// The lowest level printed; kLevelNone prints nothing.
inline constexpr int kLevelInfo = 4;
inline constexpr int kLevelNote = 5;
inline constexpr int kLevelError = 6;
inline constexpr int kLevelNone = 7;

const char* LevelName(int level);

class LogReader {
 public:
  // Prepares the capture, or with `capture` false only keeps the stand-in quiet. Call
  // before the manager's first export: the stand-in decides where it writes on its first
  // line.
  explicit LogReader(bool capture);
  ~LogReader();
  LogReader(const LogReader&) = delete;
  LogReader& operator=(const LogReader&) = delete;

  // Whether the logging library is the stand-in with its capture entries.
  bool available() const { return available_; }
  bool capturing() const { return capturing_; }

  // Takes the lines logged since the last call into the kept list.
  void Sync();
  // Number of lines kept so far (after a Sync).
  std::size_t size() const { return lines_.size(); }
  // Lines [from, size()).
  std::vector<LogLine> Since(std::size_t from) const;

  // Prints the kept lines not printed yet at `minLevel` or above. Unless `full`, of the
  // lines that share one shape five times or more (the same text but for the values in
  // square brackets and the file paths), only the first two are printed, with a count.
  void PrintNew(std::ostream& out, int minLevel, bool full);

 private:
  using CaptureFn = void (*)(int);
  using LineCountFn = int (*)();
  using GetLineFn = int (*)(int, int*, char*, int, char*, int);

  bool available_ = false;
  bool capturing_ = false;
  CaptureFn capture_ = nullptr;
  LineCountFn lineCount_ = nullptr;
  GetLineFn getLine_ = nullptr;
  int taken_ = 0;  // lines read from the stand-in so far
  std::vector<LogLine> lines_;
  std::size_t printed_ = 0;
};

// Formats one line as the tool prints it: "   [mgr INFO ] text".
std::string FormatLine(const LogLine& line);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_LOG_READER_H_
