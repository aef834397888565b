// Service keys of the built-in module table, as hosts pass them to GetService: one named
// constant per distinct key (service_module_table.inc lists them with their modules).
// Keys are compared byte for byte: a lower-case key must be requested in lower case.
#ifndef SERVICE_GUIDS_H_
#define SERVICE_GUIDS_H_

namespace service {

#define SERVICE_TABLE_ROW(row, constant, key, module) inline constexpr const char* constant = key;
#define SERVICE_TABLE_ROW_AGAIN(row, constant, module)
#include "service_module_table.inc"

}  // namespace service

#endif  // SERVICE_GUIDS_H_
