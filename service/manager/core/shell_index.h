// The manager's shells by key, for requests.
#ifndef SERVICE_MANAGER_CORE_SHELL_INDEX_H_
#define SERVICE_MANAGER_CORE_SHELL_INDEX_H_

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/manager/hosting/service_shell.h"

namespace service {

// Built once from the manager's map when Init completes, then only read, by any number of
// threads without a lock: an open-addressed table of the keys' hashes, with no allocation
// per entry. The keys are views of the map's own strings, so it must not outlive the map.
class ShellIndex {
 public:
  struct Entry {
    std::string_view key;  // no data: an empty slot
    ServiceShell* shell = nullptr;
    bool isGpuService = false;
  };

  void Build(const std::map<std::string, std::shared_ptr<ServiceShell>, std::less<>>& shells);
  // The entry of exactly this key (byte for byte), or null.
  const Entry* Find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = std::hash<std::string_view>()(key) & mask_;; at = (at + 1) & mask_) {
      const Entry& slot = slots_[at];
      if (slot.key.data() == nullptr) return nullptr;
      if (slot.key == key) return &slot;
    }
  }
  void Clear();

 private:
  std::vector<Entry> slots_;  // a power of two, at least twice the entries: never full
  std::size_t mask_ = 0;
};

}  // namespace service

#endif  // SERVICE_MANAGER_CORE_SHELL_INDEX_H_
