// The documents against the log's failure points and the probe's texts: docs/log-lines.md
// lists every failure point with its source, and names none that the code does not have;
// no page of docs/ names a failure point the code does not have; docs/log-lines.md shows
// every probe text and no other.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/platform/hostlibs/log_positions.h"
#include "service/platform/probe/probe_messages.h"
#include "tests/docs/doc_reader.h"

namespace {

namespace logpos = service::logpos;
using Named = std::pair<std::string, int>;  // source text, position number

std::set<Named> CodePositions() {
  std::set<Named> all;
  for (const logpos::Position& at : logpos::kAll) all.emplace(at.source, at.number);
  return all;
}

// Every "<source>[<n>]" a page names, in order. A position written as "`[<n>]`" alone
// belongs to the source named last before it ("mgr.cpp[170]`, `[191]`, ...").
std::vector<Named> DocumentedPositions(const std::string& page) {
  static const std::regex kPosition(R"((service/[A-Za-z0-9_/]+\.cpp)\[([0-9]+)\]|`\[([0-9]+)\]`)");
  std::vector<Named> found;
  std::string source;
  for (std::sregex_iterator it(page.begin(), page.end(), kPosition), end; it != end; ++it) {
    const std::smatch& match = *it;
    if (match[1].matched) {
      source = match[1].str();
      found.emplace_back(source, std::stoi(match[2].str()));
    } else {
      EXPECT_FALSE(source.empty()) << match.str() << " comes before any source is named";
      found.emplace_back(source, std::stoi(match[3].str()));
    }
  }
  return found;
}

std::string Describe(const Named& position) {
  return position.first + "[" + std::to_string(position.second) + "]";
}

TEST(DocsLogLines, ListsEveryFailurePointWithItsSource) {
  const std::vector<Named> documented =
      DocumentedPositions(testing_support::ReadDocPage("log-lines.md"));
  const std::set<Named> inDocument(documented.begin(), documented.end());
  for (const Named& position : CodePositions()) {
    EXPECT_EQ(inDocument.count(position), 1u) << Describe(position) << " is not documented";
  }
}

TEST(DocsLogLines, NoPageNamesAFailurePointTheCodeDoesNotHave) {
  const std::set<Named> code = CodePositions();
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SERVICE_DOCS_DIR)) {
    if (entry.path().extension() != ".md") continue;
    ++pages;
    const std::string name = entry.path().filename().string();
    for (const Named& position : DocumentedPositions(testing_support::ReadDocPage(name))) {
      EXPECT_EQ(code.count(position), 1u) << name << " names " << Describe(position);
    }
  }
  EXPECT_GT(pages, 1);
}

TEST(DocsLogLines, ShowsEveryProbeTextAndNoOther) {
  const std::string page = testing_support::ReadDocPage("log-lines.md");
  // Shown without the blanks and the line feed that end them.
  std::set<std::string> probeTexts;
  for (const wchar_t* message : service::kProbeMessages) {
    std::string text;
    for (const wchar_t* c = message; *c != L'\0'; ++c) {
      ASSERT_LT(static_cast<unsigned>(*c), 0x80u) << "the probe's texts are ASCII";
      text += static_cast<char>(*c);
    }
    text.erase(text.find_last_not_of(" \n") + 1);
    probeTexts.insert(text);
  }
  std::set<std::string> shown;
  static const std::regex kShown("`(GpuEncodeTypeXmlPathCls::[^`]*)`");
  for (std::sregex_iterator it(page.begin(), page.end(), kShown), end; it != end; ++it) {
    shown.insert((*it)[1].str());
  }
  EXPECT_EQ(shown, probeTexts);
}

}  // namespace
