// The built-in table that maps every service key to the module library that provides it.
// Rows are grouped by module; rows 49 and 52 carry the same key, so the first one wins.
#include "service/manager/core/module_table.h"

#include "service_guids.h"

namespace service {

#define SERVICE_TABLE_ROW(row, constant, key, module) {constant, module},
#define SERVICE_TABLE_ROW_AGAIN(row, constant, module) {constant, module},
const ServiceModuleEntry ServiceModuleTable[kServiceModuleTableRows] = {
#include "service_module_table.inc"
};

namespace {

// The table file numbers its rows; they must run 0, 1, 2, ... without a gap, so that the
// row numbers the documents and the host tool show are the manager's own.
#define SERVICE_TABLE_ROW(row, constant, key, module) row,
#define SERVICE_TABLE_ROW_AGAIN(row, constant, module) row,
constexpr int kRowNumbers[] = {
#include "service_module_table.inc"
};

constexpr bool RowsNumberedInOrder() {
  for (std::size_t i = 0; i < sizeof kRowNumbers / sizeof kRowNumbers[0]; ++i) {
    if (kRowNumbers[i] != static_cast<int>(i)) return false;
  }
  return true;
}

static_assert(sizeof kRowNumbers / sizeof kRowNumbers[0] == kServiceModuleTableRows,
              "the table file holds every row");
static_assert(RowsNumberedInOrder(), "the table file numbers its rows 0, 1, 2, ... in order");

}  // namespace

}  // namespace service
