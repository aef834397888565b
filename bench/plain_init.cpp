/*
 * Init's work written as plain code, for comparison with the manager. InitFloor::Run drives the
 * rest in order: it logs the kept processor report's lines, builds the shell map, looks up the
 * probe setting and aborts if it is missing, then opens a hidden window and stores its handle as a
 * setting. Clear empties the map and closes the window. Clear must come between Runs, since Build
 * skips keys that are already present.
 */
#include "bench/plain_init.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "bench/bench_noinline.h"
#include "service/manager/core/module_table.h"
#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/os/os.h"
#include "service/platform/processor/processor_report.h"
#include "service/platform/window/hidden_window.h"

namespace bench {

// What one shell holds, allocated and kept the same way.
struct ShellEntries::Shell {
  std::string nick = "none";
  std::string libraryName;
  void* moduleInfo = nullptr;
  std::string guid;
  void* cfg = nullptr;
  std::shared_ptr<void> wrap;
  std::shared_ptr<void> guarded;
  std::mutex paramMutex;
  std::shared_ptr<void> param;
  std::mutex mutex;
  void* entries[4] = {};
  bool described = false;
  void* store = nullptr;
};

BENCH_NOINLINE std::size_t ShellEntries::Build(const char* moduleDirectory) {
  const std::string directory = std::string(moduleDirectory) + "/";
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    // Duplicate guids in the table are skipped, so the size counts distinct keys. A second Build
    // without Clear adds nothing and returns the same size.
    if (shells_.count(std::string_view(row.guid)) != 0) continue;
    auto shell = std::make_shared<Shell>();
    // For example, directory "mods" and module "codec" give "mods/codec" followed by the
    // platform's module suffix.
    shell->libraryName = directory + row.module + service::os::kModuleSuffix;
    shell->guid = row.guid;
    shells_.emplace(row.guid, std::move(shell));
  }
  return shells_.size();
}

void ShellEntries::ForEach(
    const std::function<void(const std::string&, const std::string&)>& visit) const {
  for (const auto& entry : shells_) visit(entry.second->nick, entry.second->libraryName);
}

void ShellEntries::Clear() { shells_.clear(); }

namespace {
const char* YesNo(bool value) { return value ? "Yes" : "No"; }
}  // namespace

void LogProcessorLines(const service::ProcessorReport& report) {
  ZovuLogPrint("mgr", 4, "[CPU] Model: %s", report.model.c_str());
  ZovuLogPrint("mgr", 4, "[CPU] Physical cores: %d", static_cast<int>(report.physicalCores));
  ZovuLogPrint("mgr", 4, "[CPU] Logical cores: %d", static_cast<int>(report.logicalCores));
  ZovuLogPrint("mgr", 4, "[CPU] SSE: %s  AVX: %s  AVX2: %s  NEON: %s  SVE: %s", YesNo(report.sse),
               YesNo(report.avx), YesNo(report.avx2), YesNo(report.neon), YesNo(report.sve));
}

BENCH_NOINLINE void PlainSettings::Insert(const char* key, const char* value) {
  ZovuLogPrint("mgr", 4, "%s key[%s] value[%s]", "service::IServiceCfgImpl::Insert", key, value);
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing key's value as it was, so a repeated insert is still logged but
  // keeps the first value.
  values_.emplace(key, value);
}

BENCH_NOINLINE bool PlainSettings::Has(const char* key) {
  // The std::less<> comparator lets find take the string_view, so no std::string is built for the
  // key.
  const std::string_view wanted(key);
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.find(wanted) != values_.end();
}

BENCH_NOINLINE std::size_t InitFloor::Run(const char* moduleDirectory) {
  LogProcessorLines(service::QueryProcessorReport());
  const std::size_t built = entries_.Build(moduleDirectory);
  if (!settings_->Has("NoGPUEncodeTest")) std::abort();  // the benchmarks switch the probe off
  window_ = service::CreateHiddenNativeWindow();
  if (window_ != nullptr) {
    char text[32];
    // The handle's bits are written as 16 uppercase hex digits, zero-padded. 32 bytes leaves room
    // for the terminator.
    std::snprintf(text, sizeof text, "%016" PRIX64,
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window_)));
    settings_->Insert("NativeWindow", text);
  }
  return built;
}

void InitFloor::Clear() {
  entries_.Clear();
  // The handle is nulled after closing, so a second Clear, as the destructor makes after an
  // explicit one, closes nothing twice.
  if (window_ != nullptr) service::CloseHiddenNativeWindow(window_);
  window_ = nullptr;
}

}  // namespace bench
