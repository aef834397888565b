// Helpers shared by the hosting tests: small stand-ins for the configuration and resource
// stores that record how the shell uses them, and a fake module's record by key.
#ifndef TESTS_HOSTING_HOSTING_SUPPORT_H_
#define TESTS_HOSTING_HOSTING_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/manager/stores/resource_store.h"
#include "service/platform/os/os.h"
#include "service_api.h"
#include "tests/fake_module/fake_module_client.h"

namespace hosting_test {

// A configuration interface that modules receive in init; it stores nothing.
class TestCfg final : public service::IServiceCfg {
 public:
  TestCfg() = default;
  ~TestCfg() override = default;
  bool Insert(const wchar_t*, const wchar_t*) override { return false; }
  bool Insert(const char*, const char*) override { return false; }
  const wchar_t* Get(const wchar_t*) override { return nullptr; }
  const char* Get(const char*) override { return nullptr; }
};

// A resource store that records the shell's calls and frees every registered library
// when it goes (or on FreeAll).
class TestStore final : public service::ServiceResourceStore {
 public:
  TestStore() = default;
  ~TestStore() { FreeAll(); }
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  void AddModule(std::string name, service::os::LibraryHandle handle) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++adds_[name];
    libraries_[name] = handle;
    handles_.push_back(handle);
  }
  service::os::LibraryHandle FindModule(std::string name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finds_[name];
    auto found = libraries_.find(name);
    return found != libraries_.end() ? found->second : nullptr;
  }

  int Adds(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return adds_[name];
  }
  int Finds(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return finds_[name];
  }
  void FreeAll() {
    std::vector<service::os::LibraryHandle> handles;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handles.swap(handles_);
      libraries_.clear();
    }
    for (service::os::LibraryHandle handle : handles) service::os::FreeLibraryHandle(handle);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> adds_;
  std::map<std::string, int> finds_;
  std::map<std::string, service::os::LibraryHandle> libraries_;
  std::vector<service::os::LibraryHandle> handles_;
};

// The first module record of a fake module whose guid equals `guid`, or null.
inline const service::ServiceModuleInfo* FindRecord(const fake_module::FakeModule& module,
                                                    const char* guid) {
  const service::ServiceModuleInfo* records = nullptr;
  uint32_t count = 0;
  module.ModuleInfo()(&records, &count);
  for (uint32_t i = 0; records != nullptr && i < count; ++i) {
    if (records[i].guid != nullptr && std::string(records[i].guid) == guid) return &records[i];
  }
  return nullptr;
}

}  // namespace hosting_test

#endif  // TESTS_HOSTING_HOSTING_SUPPORT_H_
