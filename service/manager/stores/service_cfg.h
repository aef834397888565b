// The process-wide key/value configuration store that the host and every module share.
#ifndef SERVICE_MANAGER_STORES_SERVICE_CFG_H_
#define SERVICE_MANAGER_STORES_SERVICE_CFG_H_

#include <map>
#include <string>
#include <string_view>

#include "service/locks/mutex.h"
#include "service_api.h"

namespace service {

// Narrow and wide tables under one mutex. Inserts keep the first value of a key; values
// never move, so a pointer from Get stays valid while the store lives. A narrow insert
// also adds a copy converted from the OEM code page to the wide table. A null key or
// value is refused: Insert stores nothing and returns false, Get returns null.
class IServiceCfgImpl final : public IServiceCfg {
 public:
  IServiceCfgImpl() = default;
  ~IServiceCfgImpl() override = default;
  IServiceCfgImpl(const IServiceCfgImpl&) = delete;
  IServiceCfgImpl& operator=(const IServiceCfgImpl&) = delete;

  bool Insert(const wchar_t* key, const wchar_t* value) override;
  bool Insert(const char* key, const char* value) override;
  const wchar_t* Get(const wchar_t* key) override;
  const char* Get(const char* key) override;

 private:
  // Guards both tables. Held for a table's lookup or insertion alone: the host's logging,
  // the text conversions and every call out of the store run before it is taken.
  Mutex mutex_;
  // Both compare code unit by code unit, shorter first on a common prefix: bytes as
  // unsigned, wide units as wchar_t (unsigned 16-bit on Windows). No operation lists the
  // entries, so only exact lookup matters. Transparent, so Get looks up without a copy.
  std::map<std::string, std::string, std::less<>> narrow_ GUARDED_BY(mutex_);
  std::map<std::wstring, std::wstring, std::less<>> wide_ GUARDED_BY(mutex_);
};

}  // namespace service

#endif  // SERVICE_MANAGER_STORES_SERVICE_CFG_H_
