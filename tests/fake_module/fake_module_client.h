// Test-side access to a fake module library: loads it by path with the platform's loader
// (the manager's later load of the same path gets the same loaded instance), resolves
// the test-only C interface of fake_module_api.h and gives the load back at the end.
//
// Uses the manager's OS layer (os.h), so the test links the manager's objects
// (servicemgr_add_test ... IN_PROCESS) and the fake_modules target.
#ifndef TESTS_FAKE_MODULE_FAKE_MODULE_CLIENT_H_
#define TESTS_FAKE_MODULE_FAKE_MODULE_CLIENT_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "service/platform/os/os.h"
#include "tests/fake_module/fake_module_api.h"
#include "tests/support/test_paths.h"

namespace fake_module {

// The folder holding the fake module libraries: pass it to the manager's Init.
inline std::string ModulesDir() {
  return testing_support::PathUtf8(testing_support::BinDir() / "modules");
}

// "<modules>/<base><suffix>": the same text the manager builds for Init(ModulesDir()).
inline std::string ModulePath(const std::string& base) {
  return ModulesDir() + "/" + base + service::os::kModuleSuffix;
}

// The library without a GetServiceModuleInfo entry.
inline std::string NoEntryModulePath() { return ModulePath("svcnoentry"); }

class FakeModule {
 public:
  // Loads <modules>/<base><suffix>, or the given path (a copy of a fake module placed
  // elsewhere), and resets it to its defaults.
  struct ByPath {};
  explicit FakeModule(const std::string& base) : FakeModule(ByPath{}, ModulePath(base)) {}
  FakeModule(ByPath, std::string path) : path_(std::move(path)) {
    service::os::LoadResult loaded = service::os::LoadLibraryUtf8(path_);
    handle_ = loaded.value();
    loadError_ = loaded.error().Describe();
    reset_ = Resolve<FakeModuleResetFn>("FakeModuleReset");
    configure_ = Resolve<FakeModuleConfigureFn>("FakeModuleConfigure");
    counter_ = Resolve<FakeModuleCounterFn>("FakeModuleCounter");
    setEventHook_ = Resolve<FakeModuleSetEventHookFn>("FakeModuleSetEventHook");
    setCallHook_ = Resolve<FakeModuleSetCallHookFn>("FakeModuleSetCallHook");
    baseName_ = Resolve<FakeModuleBaseNameFn>("FakeModuleBaseName");
    lastCreateSessionArg_ = Resolve<FakeModulePointerFn>("FakeModuleLastCreateSessionArg");
    lastAppliedParam_ = Resolve<FakeModulePointerFn>("FakeModuleLastAppliedParam");
    lastInitCfg_ = Resolve<FakeModulePointerFn>("FakeModuleLastInitCfg");
    lastParam_ = Resolve<FakeModulePointerFn>("FakeModuleLastParam");
    moduleInfo_ = Resolve<service::GetServiceModuleInfoFn>("GetServiceModuleInfo");
    if (ok()) reset_();
  }
  ~FakeModule() {
    if (handle_ != nullptr && reset_ != nullptr) reset_();
    Unload();
  }
  FakeModule(const FakeModule&) = delete;
  FakeModule& operator=(const FakeModule&) = delete;

  // True when the library loaded and every test entry was found.
  bool ok() const {
    return handle_ != nullptr && reset_ != nullptr && configure_ != nullptr &&
           counter_ != nullptr && setEventHook_ != nullptr && setCallHook_ != nullptr &&
           baseName_ != nullptr && lastCreateSessionArg_ != nullptr &&
           lastAppliedParam_ != nullptr && lastInitCfg_ != nullptr && lastParam_ != nullptr &&
           moduleInfo_ != nullptr;
  }
  const std::string& path() const { return path_; }
  const std::string& LoadError() const { return loadError_; }

  void Reset() { reset_(); }
  void Configure(const FakeModuleConfig& config) { configure_(&config); }
  int Count(FakeCounter counter) const { return counter_(counter); }
  void SetEventHook(FakeEventHook hook, void* context) { setEventHook_(hook, context); }
  void SetCallHook(FakeCallHook hook, void* context) { setCallHook_(hook, context); }
  std::string BaseName() const { return baseName_(); }
  void* LastCreateSessionArg() const { return lastCreateSessionArg_(); }
  void* LastAppliedParam() const { return lastAppliedParam_(); }
  void* LastInitCfg() const { return lastInitCfg_(); }
  void* LastParam() const { return lastParam_(); }
  // The module's own entry, for tests that drive a module record directly.
  service::GetServiceModuleInfoFn ModuleInfo() const { return moduleInfo_; }

  // Gives the test's load back now, without resetting the module; nothing of the module
  // may be called afterwards.
  void Unload() {
    service::os::FreeLibraryHandle(handle_);
    handle_ = nullptr;
  }

 private:
  template <typename Fn>
  Fn Resolve(const char* name) const {
    return reinterpret_cast<Fn>(service::os::FindSymbol(handle_, name));
  }

  std::string path_;
  service::os::LibraryHandle handle_ = nullptr;
  std::string loadError_;  // why the library did not load
  FakeModuleResetFn reset_ = nullptr;
  FakeModuleConfigureFn configure_ = nullptr;
  FakeModuleCounterFn counter_ = nullptr;
  FakeModuleSetEventHookFn setEventHook_ = nullptr;
  FakeModuleSetCallHookFn setCallHook_ = nullptr;
  FakeModuleBaseNameFn baseName_ = nullptr;
  FakeModulePointerFn lastCreateSessionArg_ = nullptr;
  FakeModulePointerFn lastAppliedParam_ = nullptr;
  FakeModulePointerFn lastInitCfg_ = nullptr;
  FakeModulePointerFn lastParam_ = nullptr;
  service::GetServiceModuleInfoFn moduleInfo_ = nullptr;
};

// What a module's call hook does, by the name of the call (FakeCallHook): pass
// &CallActions::Hook with the object as its context. Actions are set and cleared while
// the hook may run; the object must outlive every module it is set on.
class CallActions {
 public:
  void On(const std::string& call, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_[call] = std::move(action);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.clear();
  }
  static void Hook(const char* /*base*/, const char* call, void* context) {
    auto* self = static_cast<CallActions*>(context);
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      auto found = self->actions_.find(call);
      if (found != self->actions_.end()) action = found->second;
    }
    if (action) action();  // run without the mutex: it may call back into the manager
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::function<void()>> actions_;
};

}  // namespace fake_module

#endif  // TESTS_FAKE_MODULE_FAKE_MODULE_CLIENT_H_
