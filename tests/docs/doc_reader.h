// Reads the rows of a Markdown table out of a page in docs/.
#ifndef TESTS_DOCS_DOC_READER_H_
#define TESTS_DOCS_DOC_READER_H_

#include <string>
#include <vector>

namespace testing_support {

// The page's text, or empty (with a test failure) when it cannot be read.
std::string ReadDocPage(const std::string& name);

// The cells of every table row of `page` whose first cell is not a header or rule, each
// cell trimmed and with one pair of surrounding backticks removed.
std::vector<std::vector<std::string>> TableRows(const std::string& page);

}  // namespace testing_support

#endif  // TESTS_DOCS_DOC_READER_H_
