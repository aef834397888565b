// STUB: replaced by the processor report.
#include "processor_report.h"

namespace service {
ProcessorReport QueryProcessorReport() {
  ProcessorReport report;
  report.model = "Unknown";
  return report;
}
}  // namespace service
