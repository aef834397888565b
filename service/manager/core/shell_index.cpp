// The manager's shells by key, for requests.
#include "service/manager/core/shell_index.h"

#include "service_guids.h"

namespace service {

void ShellIndex::Build(
    const std::map<std::string, std::shared_ptr<ServiceShell>, std::less<>>& shells) {
  // Smallest power of two, at least 16, that reaches twice the shell count: 20 shells go 16, 32,
  // 64, so a probe always meets an empty slot.
  std::size_t size = 16;
  while (size < 2 * shells.size()) size *= 2;
  slots_.assign(size, Entry());
  mask_ = size - 1;
  for (const auto& entry : shells) {
    const std::string_view key(entry.first);
    // Linear probing from the hash's low bits, the same sequence Find walks.
    std::size_t at = std::hash<std::string_view>()(key) & mask_;
    while (slots_[at].key.data() != nullptr) at = (at + 1) & mask_;
    slots_[at] = Entry{key, entry.second.get(), key == GpuServiceGuid};
  }
}

void ShellIndex::Clear() {
  slots_.clear();
  mask_ = 0;
}

}  // namespace service
