// The process-wide key/value configuration store that the host and every module share.
#ifndef SERVICE_MANAGER_SHELL_SERVICE_CFG_H_
#define SERVICE_MANAGER_SHELL_SERVICE_CFG_H_

#include <map>
#include <mutex>
#include <string>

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
  // Orders wide keys code unit by code unit as unsigned values, shorter first on a
  // common prefix, whatever the signedness and width of wchar_t on the platform.
  struct WideKeyLess {
    bool operator()(const std::wstring& left, const std::wstring& right) const;
  };

  std::mutex mutex_;
  // std::string compares as unsigned bytes, shorter first on a common prefix.
  std::map<std::string, std::string> narrow_;
  std::map<std::wstring, std::wstring, WideKeyLess> wide_;
};

}  // namespace service

#endif  // SERVICE_MANAGER_SHELL_SERVICE_CFG_H_
