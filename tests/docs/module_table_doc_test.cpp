// docs/module-table.md lists exactly the rows of the table file, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_guids.h"
#include "tests/docs/doc_reader.h"

namespace {

struct Row {
  std::string number, constant, key, module;
};

const std::vector<Row>& TableFileRows() {
// Each row of the .inc expands to a Row: the row number and constant name as written, the
// constant's value as key, and the module.
#define SERVICE_TABLE_ROW(row, constant, key, module) {#row, #constant, service::constant, module},
// A repeated row takes no key of its own and reuses the constant's value.
#define SERVICE_TABLE_ROW_AGAIN(row, constant, module) {#row, #constant, service::constant, module},
  static const std::vector<Row> rows = {
#include "service_module_table.inc"
  };
  return rows;
}

TEST(DocsModuleTable, ListsEveryRowOfTheTableFileInOrder) {
  const auto cells = testing_support::TableRows(testing_support::ReadDocPage("module-table.md"));
  const std::vector<Row>& rows = TableFileRows();
  // Stops here on a count mismatch, so the loop never indexes past cells.
  ASSERT_EQ(cells.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Names the table row in every failure inside the loop.
    SCOPED_TRACE("row " + rows[i].number);
    ASSERT_EQ(cells[i].size(), 4u);
    EXPECT_EQ(cells[i][0], rows[i].number);
    EXPECT_EQ(cells[i][1], rows[i].constant);
    EXPECT_EQ(cells[i][2], rows[i].key);
    EXPECT_EQ(cells[i][3], rows[i].module);
  }
}

}  // namespace
