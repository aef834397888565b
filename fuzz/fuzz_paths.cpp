// Fuzzes the text conversions and the paths built from host-given directories:
//   - os::Utf8ToWide against a strict UTF-8 decoder (and back through os::WideToUtf8);
//   - os::OemToWide against the C library's code page 437 converter;
//   - Utf8ToWidePath into a buffer of exactly its size;
//   - the GPU probe's XML and library paths, with a fuzzed directory and a fuzzed
//     application directory (the probe library is never found: the application
//     directory lies under a root that does not exist);
//   - the manager's module paths: Init with a fuzzed directory, then a request for a key,
//     whose load line must name exactly directory + "/" + module + suffix.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hostlib_test_api.h"
#include "service/manager/core/module_table.h"
#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/hostlibs/log_positions.h"
#include "service/platform/os/os.h"
#include "service/platform/probe/gpu_probe.h"
#include "service/platform/probe/probe_messages.h"
#include "service_api.h"

namespace {

constexpr char kMissingRoot[] = "/nonexistent-servicemgr-fuzz-root/";

// ---- Host entries the probe calls ------------------------------------------------------------

std::atomic<int> g_reports{0};
std::wstring g_appDirectory;  // set before a probe starts, read by its thread only

void FuzzKVLogEx(const wchar_t* text) {
  FUZZ_CHECK(text != nullptr, "KVLogEx(null)");
  FUZZ_CHECK(std::wcscmp(text, service::kProbeMessageLoadFailed) == 0, "unexpected probe report");
  g_reports.fetch_add(1);
}

void FuzzGetAppPath(wchar_t* buffer, int32_t size) {
  FUZZ_CHECK(buffer != nullptr && size > 0, "GetAppPath(%p, %d)", static_cast<void*>(buffer),
             static_cast<int>(size));
  const std::size_t n = std::min(g_appDirectory.size(), static_cast<std::size_t>(size - 1));
  std::wmemcpy(buffer, g_appDirectory.data(), n);
  buffer[n] = L'\0';
}

// ---- Checks ------------------------------------------------------------------------------

void CheckConversions(const std::string& text) {
  std::wstring expected;
  const bool valid = fuzz_support::DecodeUtf8(text, &expected);
  const service::os::Result<std::wstring> wide = service::os::Utf8ToWide(text);
  FUZZ_CHECK(wide.ok() == valid, "Utf8ToWide %s %zu bytes that are %s", wide ? "took" : "refused",
             text.size(), valid ? "valid" : "invalid");
  if (wide) {
    FUZZ_CHECK(wide.value() == expected, "Utf8ToWide decoded differently");
    FUZZ_CHECK(service::os::WideToUtf8(wide.value()) == text,
               "WideToUtf8 does not give the text back");
  } else {
    FUZZ_CHECK(wide.value().empty(), "a refused conversion left %zu units", wide.value().size());
    FUZZ_CHECK(!wide.error().text.empty(), "a refused conversion gave no reason");
  }

  const service::os::Result<std::wstring> oem = service::os::OemToWide(text);
  FUZZ_CHECK(oem.ok(), "OemToWide refused a text: %s", oem.error().Describe().c_str());
  FUZZ_CHECK(oem.value() == fuzz_support::Cp437ToWide(text), "OemToWide decoded differently");
}

// What Utf8ToWidePath and the probe do with a directory: its wide form, or false.
bool WideDirectory(const std::string& directory, std::wstring* wide) {
  return fuzz_support::DecodeUtf8(std::string(directory.c_str()), wide);
}

void CheckWidePath(const std::string& path) {
  // A buffer of exactly the documented size on the heap: one unit too many is caught.
  auto buffer = std::make_unique<wchar_t[]>(service::kProbePathChars);
  buffer[0] = L'x';
  const bool ok = service::Utf8ToWidePath(buffer.get(), path.c_str());
  std::wstring wide;
  const bool expected = WideDirectory(path, &wide) && wide.size() < service::kProbePathChars;
  FUZZ_CHECK(ok == expected, "Utf8ToWidePath %s a path of %zu bytes", ok ? "took" : "refused",
             path.size());
  if (ok) {
    FUZZ_CHECK(wide == buffer.get(), "Utf8ToWidePath wrote another path");
  } else {
    FUZZ_CHECK(buffer[0] == L'\0', "a refused path left text in the buffer");
  }
}

void CheckProbe(const std::string& directory, const std::string& appDirectory) {
  // The application directory's dots are taken out, so it stays under the missing root.
  std::string app = appDirectory;
  for (char& c : app) c = c == '.' ? '_' : c;
  const service::os::Result<std::wstring> appWide =
      service::os::Utf8ToWide(kMissingRoot + std::string(app.c_str()));
  g_appDirectory = appWide ? appWide.value() : L"/nonexistent-servicemgr-fuzz-root/latin";
  g_reports = 0;

  service::hostlib::KvLogEntries entries;
  entries.kvLogEx = &FuzzKVLogEx;
  entries.getAppPath = &FuzzGetAppPath;
  auto binding = std::make_shared<const service::hostlib::KvLogBinding>(nullptr, entries);
  service::hostlib::PublishKvLog(binding);
  FUZZ_CHECK(service::StartGpuEncodeProbe(directory.c_str()), "a directory was refused");
  service::gpuEncodeProbe.Join();
  service::hostlib::UnbindKvLog(std::move(binding));

  std::wstring wide;
  const std::size_t xmlName = std::wcslen(service::kProbeXmlFileName);
  const bool runs =
      WideDirectory(directory, &wide) && wide.size() + xmlName + 1 <= service::kProbePathChars;
  FUZZ_CHECK(g_reports.load() == (runs ? 1 : 0), "%d probe reports for a directory of %zu bytes",
             g_reports.load(), directory.size());
}

// The captured log lines.
std::vector<std::string> CapturedTexts() {
  std::vector<std::string> texts;
  const int count = TesselTestLineCount();
  for (int i = 0; i < count; ++i) {
    const int length = TesselTestGetLine(i, nullptr, nullptr, 0, nullptr, 0);
    if (length < 0) break;
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    TesselTestGetLine(i, nullptr, nullptr, 0, text.data(), static_cast<int>(text.size()));
    texts.emplace_back(text.data(), static_cast<std::size_t>(length));
  }
  return texts;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  for (const std::string& t : texts) {
    if (t == text) return true;
  }
  return false;
}

void CheckManager(FuzzedDataProvider& in, const std::string& directory) {
  const bool useNull = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  std::string key;
  const char* module = nullptr;
  if (in.ConsumeBool()) {
    const auto& row = service::ServiceModuleTable[in.ConsumeIntegralInRange<std::size_t>(
        0, service::kServiceModuleTableRows - 1)];
    key = row.guid;
  } else {
    key = in.ConsumeRandomLengthString(64);
    key = key.c_str();
  }
  for (const service::ServiceModuleEntry& row : service::ServiceModuleTable) {
    if (key == row.guid) {
      module = row.module;
      break;
    }
  }

  std::string expectedDirectory;
  if (useNull || directory.c_str()[0] == '\0') {  // an empty directory means the same
    const std::string exe = service::os::ExecutablePath().value();
    expectedDirectory = exe.substr(0, exe.rfind(service::os::kExecutableDirSeparator));
  } else {
    expectedDirectory = directory.c_str();
  }

  service::ZOLServiceMrgInit();
  service::IServiceMgr* mgr = service::ZOLServiceMrgAcqire();
  FUZZ_CHECK(mgr != nullptr, "no manager");
  mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
  FUZZ_CHECK(mgr->Init(useNull ? nullptr : directory.c_str()) == 0, "Init answered non-zero");
  TesselTestCapture(1);
  std::shared_ptr<service::IService> got = mgr->GetService(key.c_str());
  const std::vector<std::string> texts = CapturedTexts();
  TesselTestCapture(0);
  FUZZ_CHECK(got == nullptr, "a service from a directory without modules");
  if (module != nullptr) {
    const std::string path = expectedDirectory + "/" + module + service::os::kModuleSuffix;
    FUZZ_CHECK(Contains(texts, "load " + path + " begin"), "no load line for [%s]", path.c_str());
  } else {
    const service::logpos::Position& unknown = service::logpos::kMgrUnknownKey;
    FUZZ_CHECK(Contains(texts, std::string(unknown.source) + "[" + std::to_string(unknown.number) +
                                   "] guid[" + key + "]"),
               "no unknown-key line for [%s]", key.c_str());
  }
  service::ZOLServiceMrgUnInit();
  FUZZ_CHECK(service::ZOLServiceMrgAcqire() == nullptr, "a manager outlived its UnInit");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int what = in.ConsumeIntegralInRange<int>(0, 3);
  const std::string appDirectory = in.ConsumeRandomLengthString(600);
  const std::string text = in.ConsumeRemainingBytesAsString();
  CheckConversions(text);
  CheckWidePath(text);
  if (what == 1) CheckProbe(text, appDirectory);
  if (what == 2) {
    FuzzedDataProvider choices(reinterpret_cast<const uint8_t*>(appDirectory.data()),
                               appDirectory.size());
    CheckManager(choices, text);
  }
  return 0;
}
