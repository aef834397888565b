// The configuration store: keep-first key/value tables of both text widths.
#include "service/manager/stores/service_cfg.h"

#include <utility>

#include "service/platform/hostlibs/log.h"
#include "service/platform/os/os.h"

namespace service {

bool IServiceCfgImpl::Insert(const wchar_t* key, const wchar_t* value) {
  if (key == nullptr || value == nullptr) return false;
  std::wstring ownedKey(key);
  std::wstring ownedValue(value);
  MutexLock lock(mutex_);  // the wide table's insertion alone
  // An existing key keeps its value.
  wide_.emplace(std::move(ownedKey), std::move(ownedValue));
  return true;
}

bool IServiceCfgImpl::Insert(const char* key, const char* value) {
  // Refused before anything is logged: a null text must never reach "%s".
  if (key == nullptr || value == nullptr) return false;
  // Written before the lock, so lines of concurrent inserts may come in another order.
  SERVICE_LOG(kLogProgress, "%s key[%s] value[%s]", "service::IServiceCfgImpl::Insert", key, value);

  std::string narrowKey(key);
  std::string narrowValue(value);
  // The wide copy, converted from the OEM code page; a failed conversion gives the
  // empty text. Converted before the lock: both entries are still added in one step.
  std::wstring wideKey = os::OemToWide(narrowKey).value();
  std::wstring wideValue = os::OemToWide(narrowValue).value();

  MutexLock lock(mutex_);  // both insertions, one step for readers; nothing else
  narrow_.emplace(std::move(narrowKey), std::move(narrowValue));
  // Added whether or not the narrow key was new: the wide table may lack it.
  wide_.emplace(std::move(wideKey), std::move(wideValue));
  return true;
}

const wchar_t* IServiceCfgImpl::Get(const wchar_t* key) {
  if (key == nullptr) return nullptr;
  const std::wstring_view wanted(key);
  MutexLock lock(mutex_);  // the lookup alone; the value never moves, so it is read after
  auto found = wide_.find(wanted);
  return found != wide_.end() ? found->second.c_str() : nullptr;
}

const char* IServiceCfgImpl::Get(const char* key) {
  if (key == nullptr) return nullptr;
  const std::string_view wanted(key);
  MutexLock lock(mutex_);  // the lookup alone; the value never moves, so it is read after
  auto found = narrow_.find(wanted);
  return found != narrow_.end() ? found->second.c_str() : nullptr;
}

}  // namespace service
