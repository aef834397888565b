// The module table's rows as the host tool shows them: row number, constant name of the
// public header, key text and module base name, all read from the table file the manager
// is built from.
#include "tools/svcmgr_host/table_rows.h"

#include <cctype>
#include <cstring>

#include "service_api.h"

namespace svcmgr_host {

#define SERVICE_TABLE_ROW(row, constant, key, module) {row, #constant, service::constant, module},
#define SERVICE_TABLE_ROW_AGAIN(row, constant, module) {row, #constant, service::constant, module},
const TableRow kTableRows[kTableRowCount] = {
#include "service_module_table.inc"
};

const TableRow* FindRowByConstant(const std::string& name) {
  for (const TableRow& row : kTableRows) {
    if (name == row.constant) return &row;
  }
  return nullptr;
}

const TableRow* FindRowByKey(const std::string& key) {
  for (const TableRow& row : kTableRows) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

namespace {

bool SameIgnoringCase(const std::string& text, const char* other) {
  if (text.size() != std::strlen(other)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(other[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

const TableRow* FindRowByKeyIgnoringCase(const std::string& key) {
  for (const TableRow& row : kTableRows) {
    if (SameIgnoringCase(key, row.key)) return &row;
  }
  return nullptr;
}

const TableRow* FindRowByConstantIgnoringCase(const std::string& name) {
  for (const TableRow& row : kTableRows) {
    if (SameIgnoringCase(name, row.constant)) return &row;
  }
  return nullptr;
}

}  // namespace svcmgr_host
