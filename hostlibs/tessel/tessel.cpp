// Stand-in for the host's logging library. Each line goes to standard error, or to the
// file named by TESSEL_LOG_FILE, with a time stamp, the thread, the level and the tag.
// Tests can also keep the lines in memory and read them back.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostlib_test_api.h"

namespace {

// One captured line: the level, tag and formatted text as given, without the time stamp or thread
// that only the printed form carries.
struct Line {
  int level;
  std::string tag;
  std::string text;
};

struct Sink {
  std::mutex mutex;
  bool capture = false;
  std::vector<Line> lines;
  int flushes = 0;
  // Needed beside `out`, because a null `out` also means "write nowhere": without it a "none"
  // setting would be looked up again on every line.
  bool opened = false;
  std::FILE* out = nullptr;  // null: write nowhere

  // Opened on first use: the first line may come from any export, before anything else.
  std::FILE* Output() {
    if (!opened) {
      opened = true;
      const char* name = std::getenv("TESSEL_LOG_FILE");
      if (name == nullptr || name[0] == '\0' || std::strcmp(name, "-") == 0) {
        out = stderr;
      } else if (std::strcmp(name, "none") != 0) {
        // If the file cannot be opened, `out` stays null and `opened` stays true, so lines go
        // nowhere and the open is not tried again.
        out = std::fopen(name, "a");
      }
    }
    return out;
  }
};

Sink& TheSink() {
  static Sink* sink = new Sink();  // never destroyed: lines may come during unload
  return *sink;
}

const char* LevelName(int level) {
  switch (level) {
    case 4: return "INFO";
    case 5: return "NOTE";
    case 6: return "ERROR";
    // Levels other than 4, 5 and 6 print under this generic name; the captured line still keeps
    // the number.
    default: return "LEVEL";
  }
}

void CopyText(const std::string& from, char* to, int size) {
  if (to == nullptr || size <= 0) return;
  // Keeps one place for the terminator: "abcdef" into size 4 gives "abc".
  std::size_t n = from.size() < static_cast<std::size_t>(size - 1)
                      ? from.size()
                      : static_cast<std::size_t>(size - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

extern "C" {

HOSTLIB_API void ZovuLogPrint(const char* tag, int level, const char* format, ...) {
  std::string text;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A first pass with no buffer measures the text; it uses a copy because the second pass needs
    // `args` unconsumed. A length of zero or an error leaves `text` empty.
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
      // One extra byte for the terminator that vsnprintf writes, dropped again just below.
      text.resize(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(&text[0], text.size(), format, args);
      text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
  }
  std::string tagText = tag != nullptr ? tag : "";

  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The fraction of the current second, e.g. 1234567 ms since the epoch gives 567.
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  // Cut to five digits for the column; two threads can share a number.
  auto thread = std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000;

  Sink& sink = TheSink();
  // Formatting and the clock stay outside the lock; printing and capture happen under it, so
  // printed and captured lines keep one order.
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (std::FILE* out = sink.Output()) {
    std::fprintf(out, "%s.%03d [%05u] %-5s %s: %s\n", stamp, static_cast<int>(millis),
                 static_cast<unsigned>(thread), LevelName(level), tagText.c_str(), text.c_str());
    std::fflush(out);
  }
  if (sink.capture) sink.lines.push_back(Line{level, std::move(tagText), std::move(text)});
}

HOSTLIB_API void ZovuLogFlush() {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (std::FILE* out = sink.Output()) std::fflush(out);
  // Counted even when output goes nowhere, so tests see every flush call.
  ++sink.flushes;
}

HOSTLIB_API void TesselTestCapture(int on) {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  sink.capture = on != 0;
  sink.lines.clear();
  sink.flushes = 0;
}

HOSTLIB_API int TesselTestLineCount() {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return static_cast<int>(sink.lines.size());
}

HOSTLIB_API int TesselTestGetLine(int index, int* level, char* tag, int tagSize, char* text,
                                  int textSize) {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  if (index < 0 || static_cast<std::size_t>(index) >= sink.lines.size()) return -1;
  const Line& line = sink.lines[static_cast<std::size_t>(index)];
  if (level != nullptr) *level = line.level;
  CopyText(line.tag, tag, tagSize);
  CopyText(line.text, text, textSize);
  // The full length, so a caller sees truncation when it is at least textSize.
  return static_cast<int>(line.text.size());
}

HOSTLIB_API int TesselTestFlushCount() {
  Sink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  return sink.flushes;
}

}  // extern "C"
