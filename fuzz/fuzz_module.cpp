// The module library that fuzz_record_walk drives: its GetServiceModuleInfo hands out the
// record array (and count) that the fuzz target set last, unchanged, so a real module
// shell walks records shaped by the fuzzer. The entries in the records live in the fuzz
// target itself.
#include <atomic>
#include <cstdint>

#include "service_api.h"

namespace {
std::atomic<const service::ServiceModuleInfo*> g_records{nullptr};
std::atomic<uint32_t> g_count{0};
std::atomic<int> g_calls{0};
}  // namespace

SERVICE_MODULE_ENTRY(const service::ServiceModuleInfo** records, uint32_t* count) {
  g_calls.fetch_add(1);
  *records = g_records.load();
  *count = g_count.load();
  return 0;
}

extern "C" {

// The records (which may be null) and the count handed out from now on.
SERVICE_DLL_EXPORT void FuzzModuleSetRecords(const service::ServiceModuleInfo* records,
                                             uint32_t count) {
  g_records = records;
  g_count = count;
}

// How often GetServiceModuleInfo was called since the last reset.
SERVICE_DLL_EXPORT int FuzzModuleInfoCalls() { return g_calls.load(); }
SERVICE_DLL_EXPORT void FuzzModuleResetCalls() { g_calls = 0; }

}  // extern "C"
