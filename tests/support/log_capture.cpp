/*
 * Turns the log capture that the hostlib test API keeps for the whole process into LogLine values.
 * The constructor switches capture on and the destructor switches it off, while Clear makes the
 * same switch-on call as the constructor. Lines reads every captured line afresh on each call.
 * Texts, Matching and Count each filter a fresh Lines copy, so each call sees whatever has been
 * logged up to then.
 */
#include "tests/support/log_capture.h"

#include <vector>

#include "hostlib_test_api.h"

namespace testing_support {

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
  return out << "{" << line.level << " " << line.tag << " \"" << line.text << "\"}";
}

LogCapture::LogCapture() { TesselTestCapture(1); }
LogCapture::~LogCapture() { TesselTestCapture(0); }

void LogCapture::Clear() { TesselTestCapture(1); }

std::vector<LogLine> LogCapture::Lines() const {
  std::vector<LogLine> lines;
  int count = TesselTestLineCount();
  for (int i = 0; i < count; ++i) {
    LogLine line;
    char tag[64];
    // The first call asks only for the level, the tag and the text's length; a negative length
    // ends the reading there.
    int length = TesselTestGetLine(i, &line.level, tag, sizeof tag, nullptr, 0);
    if (length < 0) break;
    // The buffer is zero-filled and one longer than the text, so it stays terminated whatever the
    // second call writes into it.
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    TesselTestGetLine(i, nullptr, nullptr, 0, text.data(), static_cast<int>(text.size()));
    line.tag = tag;
    line.text = text.data();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> LogCapture::Texts() const {
  std::vector<std::string> texts;
  for (const LogLine& line : Lines()) texts.push_back(line.text);
  return texts;
}

std::vector<LogLine> LogCapture::Matching(const std::string& part) const {
  std::vector<LogLine> found;
  for (const LogLine& line : Lines()) {
    if (line.text.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

int LogCapture::Count(const std::string& text) const {
  int count = 0;
  for (const LogLine& line : Lines()) count += line.text == text ? 1 : 0;
  return count;
}

int LogCapture::Flushes() const { return TesselTestFlushCount(); }

std::string Position(const service::logpos::Position& at) {
  return std::string(at.source) + "[" + std::to_string(at.number) + "]";
}

}  // namespace testing_support
