// The built-in table that maps each service key to the module library providing it.
#ifndef SERVICE_MANAGER_CORE_MODULE_TABLE_H_
#define SERVICE_MANAGER_CORE_MODULE_TABLE_H_

#include <cstddef>

namespace service {

struct ServiceModuleEntry {
  const char* guid;    // the service key, as the host must pass it
  const char* module;  // the module library's base name, without directory or suffix
};

inline constexpr std::size_t kServiceModuleTableRows = 100;
extern const ServiceModuleEntry ServiceModuleTable[kServiceModuleTableRows];

}  // namespace service

#endif  // SERVICE_MANAGER_CORE_MODULE_TABLE_H_
