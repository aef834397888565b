// A short report on the machine's processor, logged when the manager initialises.
#ifndef SERVICE_PLATFORM_PROCESSOR_REPORT_H_
#define SERVICE_PLATFORM_PROCESSOR_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace service {

struct ProcessorReport {
  std::string architecture;  // "x86", "ARM", "x86_64", "ARM64" or "Unknown"
  std::string model;         // the processor's name, or "Unknown"
  int32_t logicalCores = 0;
  int32_t physicalCores = 0;
  bool sse = false;
  bool avx = false;
  bool avx2 = false;
  bool neon = false;
  bool sve = false;
};

// Never fails as a whole: each query that fails leaves its fields at their defaults
// ("Unknown" for the model, 0 for the counts).
ProcessorReport QueryProcessorReport();

}  // namespace service

#endif  // SERVICE_PLATFORM_PROCESSOR_REPORT_H_
