/*
 * Reads documentation pages from SERVICE_DOCS_DIR and turns their Markdown tables into rows of
 * cell texts. ReadDocPage returns a page's bytes unchanged, and TableRows walks that text line by
 * line, skipping each table's header row and rule.
 */
#include "tests/docs/doc_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(' ');
  // Only spaces are trimmed, not tabs: "  ab " gives first 2 and last 3, so "ab".
  return text.substr(first, last - first + 1);
}

std::string Unquote(const std::string& cell) {
  // The size check leaves a lone "`" as it is.
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
    return cell.substr(1, cell.size() - 2);
  }
  return cell;
}

}  // namespace

std::string ReadDocPage(const std::string& name) {
  const std::string path = std::string(SERVICE_DOCS_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::vector<std::string>> TableRows(const std::string& page) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(page);
  std::string line;
  bool header = true;  // the first row of each table names its columns
  while (std::getline(lines, line)) {
    // Drops the CR of CRLF line ends so the closing-bar test still holds.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Any line that is not a table line re-arms header, so the next table's first row is skipped
    // too.
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') {
      header = true;
      continue;
    }
    // Any line containing "---" is skipped, data rows included.
    if (line.find("---") != std::string::npos) continue;  // the rule under the header
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> cells;
    std::string::size_type start = 1;
    // Cells lie between consecutive bars: "| a | `b` |" gives {"a", "b"}.
    for (auto bar = line.find('|', start); bar != std::string::npos; bar = line.find('|', start)) {
      cells.push_back(Unquote(Trim(line.substr(start, bar - start))));
      start = bar + 1;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace testing_support
