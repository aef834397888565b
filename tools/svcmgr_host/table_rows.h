// The module table as the host tool knows it: the manager keeps its own table inside the
// library and exports no way to read it, so the tool carries the rows with the names of
// the public header's constants.
#ifndef TOOLS_SVCMGR_HOST_TABLE_ROWS_H_
#define TOOLS_SVCMGR_HOST_TABLE_ROWS_H_

#include <cstddef>
#include <string>

namespace svcmgr_host {

struct TableRow {
  int number;            // 0 to 99
  const char* constant;  // the public header's constant, e.g. "PlaybackServiceGuid"
  const char* key;       // the key text the manager compares byte for byte
  const char* module;    // the module library's base name, without directory or suffix
};

inline constexpr std::size_t kTableRowCount = 100;
extern const TableRow kTableRows[kTableRowCount];

// The row whose constant name is `name`, or null.
const TableRow* FindRowByConstant(const std::string& name);
// The first row whose key is exactly `key`, or null.
const TableRow* FindRowByKey(const std::string& key);
// The first row whose key equals `key` when letter case is ignored, or null.
const TableRow* FindRowByKeyIgnoringCase(const std::string& key);
// The row whose constant name equals `name` when letter case is ignored, or null.
const TableRow* FindRowByConstantIgnoringCase(const std::string& name);

}  // namespace svcmgr_host

#endif  // TOOLS_SVCMGR_HOST_TABLE_ROWS_H_
