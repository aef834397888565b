// Fuzzes the configuration store with a stream of inserts and gets of both text widths,
// checked step by step against a model: keys keep their first value, a narrow insert
// also adds its copy converted from the OEM code page (437 here) to the wide table, wide
// inserts never reach the narrow table, and a value's characters never move.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "service/manager/stores/service_cfg.h"

namespace {

struct Entry {
  std::wstring value;
  const wchar_t* address = nullptr;  // where Get found it first
};
struct NarrowEntry {
  std::string value;
  const char* address = nullptr;
};

class Model {
 public:
  void InsertNarrow(const std::string& key, const std::string& value) {
    narrow_.emplace(key, NarrowEntry{value, nullptr});
    wide_.emplace(fuzz_support::Cp437ToWide(key), Entry{fuzz_support::Cp437ToWide(value), nullptr});
  }
  void InsertWide(const std::wstring& key, const std::wstring& value) {
    wide_.emplace(key, Entry{value, nullptr});
  }

  void CheckNarrow(service::IServiceCfg& cfg, const std::string& key) {
    const char* got = cfg.Get(key.c_str());
    auto found = narrow_.find(key);
    if (found == narrow_.end()) {
      FUZZ_CHECK(got == nullptr, "narrow key of %zu bytes found but never inserted", key.size());
      return;
    }
    FUZZ_CHECK(got != nullptr, "narrow key of %zu bytes lost", key.size());
    FUZZ_CHECK(found->second.value == got, "narrow value changed (%zu bytes expected, got %zu)",
               found->second.value.size(), std::strlen(got));
    if (found->second.address == nullptr) found->second.address = got;
    FUZZ_CHECK(found->second.address == got, "narrow value moved");
  }

  void CheckWide(service::IServiceCfg& cfg, const std::wstring& key) {
    const wchar_t* got = cfg.Get(key.c_str());
    auto found = wide_.find(key);
    if (found == wide_.end()) {
      FUZZ_CHECK(got == nullptr, "wide key of %zu units found but never inserted", key.size());
      return;
    }
    FUZZ_CHECK(got != nullptr, "wide key of %zu units lost", key.size());
    FUZZ_CHECK(found->second.value == got, "wide value differs (%zu units expected, got %zu)",
               found->second.value.size(), std::wcslen(got));
    if (found->second.address == nullptr) found->second.address = got;
    FUZZ_CHECK(found->second.address == got, "wide value moved");
  }

  void CheckAll(service::IServiceCfg& cfg) {
    std::vector<std::string> narrowKeys;
    for (const auto& entry : narrow_) narrowKeys.push_back(entry.first);
    for (const std::string& key : narrowKeys) CheckNarrow(cfg, key);
    std::vector<std::wstring> wideKeys;
    for (const auto& entry : wide_) wideKeys.push_back(entry.first);
    for (const std::wstring& key : wideKeys) CheckWide(cfg, key);
  }

 private:
  std::map<std::string, NarrowEntry> narrow_;
  std::map<std::wstring, Entry> wide_;
};

// A text as the interface sees it: up to its first zero. Often one of the texts used
// before, so that keys collide.
std::string NarrowText(FuzzedDataProvider& in, std::vector<std::string>& used) {
  if (!used.empty() && in.ConsumeBool()) {
    return used[in.ConsumeIntegralInRange<std::size_t>(0, used.size() - 1)];
  }
  std::string text = in.ConsumeRandomLengthString(64);
  text = text.c_str();
  used.push_back(text);
  return text;
}

std::wstring WideText(FuzzedDataProvider& in, std::vector<std::wstring>& used,
                      const std::vector<std::string>& narrowUsed) {
  const int source = in.ConsumeIntegralInRange<int>(0, 3);
  if (source == 0 && !used.empty()) {
    return used[in.ConsumeIntegralInRange<std::size_t>(0, used.size() - 1)];
  }
  if (source == 1 && !narrowUsed.empty()) {
    // The wide form of a narrow text: reaches the narrow inserts' copies.
    return fuzz_support::Cp437ToWide(
        narrowUsed[in.ConsumeIntegralInRange<std::size_t>(0, narrowUsed.size() - 1)]);
  }
  std::wstring text;
  const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 32);
  for (std::size_t i = 0; i < length && in.remaining_bytes() > 0; ++i) {
    // Mostly 16-bit units; now and then the whole range of this platform's wchar_t.
    const uint32_t unit =
        in.ConsumeBool() ? in.ConsumeIntegral<uint16_t>() : in.ConsumeIntegral<uint32_t>();
    const auto wide = static_cast<wchar_t>(unit);
    if (wide == L'\0') break;
    text.push_back(wide);
  }
  used.push_back(text);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  service::IServiceCfgImpl store;
  service::IServiceCfg& cfg = store;
  Model model;
  std::vector<std::string> narrowUsed;
  std::vector<std::wstring> wideUsed;

  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: {
        const std::string key = NarrowText(in, narrowUsed);
        const std::string value = NarrowText(in, narrowUsed);
        FUZZ_CHECK(cfg.Insert(key.c_str(), value.c_str()), "narrow insert answered false");
        model.InsertNarrow(key, value);
        break;
      }
      case 1: {
        const std::wstring key = WideText(in, wideUsed, narrowUsed);
        const std::wstring value = WideText(in, wideUsed, narrowUsed);
        FUZZ_CHECK(cfg.Insert(key.c_str(), value.c_str()), "wide insert answered false");
        model.InsertWide(key, value);
        break;
      }
      case 2: model.CheckNarrow(cfg, NarrowText(in, narrowUsed)); break;
      case 3: model.CheckWide(cfg, WideText(in, wideUsed, narrowUsed)); break;
      case 4: {
        // Null texts are refused and change nothing.
        const std::string text = NarrowText(in, narrowUsed);
        const std::wstring wide = WideText(in, wideUsed, narrowUsed);
        FUZZ_CHECK(!cfg.Insert(static_cast<const char*>(nullptr), text.c_str()), "null key taken");
        FUZZ_CHECK(!cfg.Insert(text.c_str(), static_cast<const char*>(nullptr)),
                   "null value taken");
        FUZZ_CHECK(!cfg.Insert(static_cast<const wchar_t*>(nullptr), wide.c_str()),
                   "null key taken");
        FUZZ_CHECK(!cfg.Insert(wide.c_str(), static_cast<const wchar_t*>(nullptr)),
                   "null value taken");
        FUZZ_CHECK(cfg.Get(static_cast<const char*>(nullptr)) == nullptr, "null key found");
        FUZZ_CHECK(cfg.Get(static_cast<const wchar_t*>(nullptr)) == nullptr, "null key found");
        break;
      }
      default: model.CheckAll(cfg); break;
    }
  }
  model.CheckAll(cfg);
  return 0;
}
