#include "tools/svcmgr_host/log_reader.h"

#include <map>
#include <vector>

#include "tools/svcmgr_host/host_platform.h"

namespace svcmgr_host {

namespace {

// The line with its values left out: the contents of square brackets (but not the
// position numbers after a source file) and file paths. Lines that differ only in their
// values ("nick[a]" and "nick[b]", "load /x/a.so" and "load /x/b.so") have the same shape.
std::string Shape(const LogLine& line) {
  // Level and tag start the shape, so equal text at another level or with another tag never folds
  // together with it.
  std::string shape = std::to_string(line.level) + line.tag + ":";
  const std::string& text = line.text;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      shape.push_back(' ');
      ++i;
      continue;
    }
    std::size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(i, end - i);
    i = end;
    // A word starting with "service/" counts as a source position and is never replaced by <path>,
    // so the numbers in brackets after its ".cpp" stay part of the shape.
    const bool sourcePosition = word.compare(0, 8, "service/") == 0;
    // A word with a slash or backslash and no bracket becomes "<path>"; a word with a bracket goes
    // through the bracket loop instead, so its text outside the brackets is kept.
    if (!sourcePosition && word.find_first_of("/\\") != std::string::npos &&
        word.find('[') == std::string::npos) {
      shape += "<path>";
      continue;
    }
    int depth = 0;
    for (std::size_t k = 0; k < word.size(); ++k) {
      const char c = word[k];
      if (c == '[') {
        // Brackets right after ".cpp" hold a source position and are copied whole, as in
        // "a.cpp[12]"; when no ']' follows, the rest of the word is copied.
        const bool position = k >= 4 && word.compare(k - 4, 4, ".cpp") == 0;
        if (depth == 0 && position) {
          std::size_t close = word.find(']', k);
          if (close == std::string::npos) close = word.size() - 1;
          shape += word.substr(k, close - k + 1);
          k = close;
          continue;
        }
        // Nested brackets collapse to one pair because only the outermost '[' and ']' are written:
        // "x[a[b]]" gives "x[]".
        if (depth++ == 0) shape.push_back('[');
      } else if (c == ']') {
        // A ']' with no open bracket is dropped.
        if (depth > 0 && --depth == 0) shape.push_back(']');
      } else if (depth == 0) {
        shape.push_back(c);
      }
    }
  }
  return shape;
}

// A shape that occurs this often among the lines of one step is shown this many times.
constexpr int kOftenSeen = 5;
constexpr int kShownOfOften = 2;

}  // namespace

// Each name is five characters wide, so formatted lines line up; an unknown level prints as
// "LEVEL".
const char* LevelName(int level) {
  switch (level) {
    case kLevelInfo: return "INFO ";
    case kLevelNote: return "NOTE ";
    case kLevelError: return "ERROR";
    default: return "LEVEL";
  }
}

std::string FormatLine(const LogLine& line) {
  return "   [" + line.tag + " " + LevelName(line.level) + "] " + line.text;
}

// FindLoadedSymbol only finds entries of a tessel library that is already loaded, so the reader
// never loads it itself.
LogReader::LogReader(bool capture) {
  const std::string tessel = platform::LibraryFileName("tessel");
  capture_ =
      reinterpret_cast<CaptureFn>(platform::FindLoadedSymbol(tessel.c_str(), "TesselTestCapture"));
  lineCount_ = reinterpret_cast<LineCountFn>(
      platform::FindLoadedSymbol(tessel.c_str(), "TesselTestLineCount"));
  getLine_ =
      reinterpret_cast<GetLineFn>(platform::FindLoadedSymbol(tessel.c_str(), "TesselTestGetLine"));
  // If any entry is missing, available_ and capturing_ stay false, Sync returns at once and
  // nothing is ever kept or printed.
  available_ = capture_ != nullptr && lineCount_ != nullptr && getLine_ != nullptr;
  capturing_ = available_ && capture;
  if (available_) {
    // The tool prints the lines itself, or none; the stand-in keeps writing where the
    // user sent it with TESSEL_LOG_FILE, and nowhere else.
    platform::SetEnvironmentDefault("TESSEL_LOG_FILE", "none");
  }
  if (capturing_) capture_(1);
}

LogReader::~LogReader() {
  // Capture is turned off only when this reader turned it on.
  if (capturing_) capture_(0);
}

void LogReader::Sync() {
  if (!capturing_) return;
  const int count = lineCount_();
  // The text buffer starts at 512 bytes and grows for longer lines; the tag buffer stays at 64
  // bytes.
  std::vector<char> text(512);
  char tag[64];
  for (; taken_ < count; ++taken_) {
    LogLine line;
    int length = getLine_(taken_, &line.level, tag, static_cast<int>(sizeof tag), text.data(),
                          static_cast<int>(text.size()));
    // A negative length stops the loop before taken_ advances, so the next Sync tries the same
    // line again.
    if (length < 0) break;
    // A length at or past the buffer size is taken as text that did not fit with its terminator: a
    // length of 600 grows the buffer to 601, and the same line is read again.
    if (static_cast<std::size_t>(length) >= text.size()) {
      text.resize(static_cast<std::size_t>(length) + 1);
      length = getLine_(taken_, &line.level, tag, static_cast<int>(sizeof tag), text.data(),
                        static_cast<int>(text.size()));
      if (length < 0) break;
    }
    line.tag = tag;
    line.text = text.data();
    lines_.push_back(std::move(line));
  }
}

std::vector<LogLine> LogReader::Since(std::size_t from) const {
  // A `from` at or past the end gives an empty list.
  if (from >= lines_.size()) return {};
  return std::vector<LogLine>(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end());
}

void LogReader::PrintNew(std::ostream& out, int minLevel, bool full) {
  std::vector<const LogLine*> shown;
  // printed_ moves past every kept line, including those below minLevel, so a line left out now is
  // never printed by a later call with a lower level.
  for (; printed_ < lines_.size(); ++printed_) {
    if (lines_[printed_].level >= minLevel) shown.push_back(&lines_[printed_]);
  }
  std::vector<std::string> shapes;
  std::map<std::string, int> total;
  // Shapes are counted only over the lines shown in this call, so folding never spans two calls.
  if (!full) {
    for (const LogLine* line : shown) shapes.push_back(Shape(*line));
    for (const std::string& shape : shapes) ++total[shape];
  }
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (full) {
      out << FormatLine(*shown[i]) << '\n';
      continue;
    }
    const int count = total[shapes[i]];
    const int index = ++seen[shapes[i]];
    // With seven lines of one shape, the first prints, the second prints followed by "... 5 more
    // lines", and the third to seventh are left out; a shape seen four times prints all four.
    if (count < kOftenSeen || index < kShownOfOften) {
      out << FormatLine(*shown[i]) << '\n';
    } else if (index == kShownOfOften) {
      out << FormatLine(*shown[i]) << '\n';
      out << "   ... " << (count - kShownOfOften)
          << " more lines like this one in this step, left out (--full-log shows them)\n";
    }
  }
}

}  // namespace svcmgr_host
