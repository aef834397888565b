// The processor report on Windows: the native architecture, the model from the registry,
// the core counts from the logical processor information, the features from CPUID.
#include <windows.h>

#include <cstddef>
#include <vector>

#include "service/platform/processor/processor_report.h"

namespace service {

namespace {

// The record decoder reads the 64-bit layout; it must be the one of the platform header.
static_assert(RelationProcessorCore == kRelationProcessorCore, "relationship code");
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Size) == kRecordSizeOffset,
              "record size offset");
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) +
                      offsetof(PROCESSOR_RELATIONSHIP, GroupCount) ==
                  kCoreGroupCountOffset,
              "group count offset");
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) +
                      offsetof(PROCESSOR_RELATIONSHIP, GroupMask) ==
                  kCoreGroupMaskOffset,
              "group mask offset");
static_assert(sizeof(GROUP_AFFINITY) == kGroupAffinityBytes, "group affinity size");

}  // namespace

std::string QueryArchitecture() {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  return ArchitectureName(info.wProcessorArchitecture);
}

// Closes the registry key on every path.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY* Receive() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::string QueryModel() {
  RegistryKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0,
                    KEY_READ, key.Receive()) != ERROR_SUCCESS) {
    return "Unknown";
  }
  char buffer[kModelBufferBytes] = {};
  DWORD size = sizeof buffer;
  // A value that needs more than the buffer fails with ERROR_MORE_DATA.
  if (RegQueryValueExA(key.get(), "ProcessorNameString", nullptr, nullptr,
                       reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) {
    return "Unknown";
  }
  return ModelFromBuffer(buffer, sizeof buffer);
}

CoreCounts QueryCoreCounts() {
  DWORD length = 0;
  if (!GetLogicalProcessorInformationEx(RelationAll, nullptr, &length) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return CoreCounts();
  }
  if (length == 0) return CoreCounts();
  // Allocated as 64-bit words, so the records are aligned as the platform writes them.
  std::vector<uint64_t> buffer((length + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  auto* records = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (!GetLogicalProcessorInformationEx(RelationAll, records, &length)) return CoreCounts();
  return CountProcessorCores(reinterpret_cast<const unsigned char*>(buffer.data()), length);
}

}  // namespace service
