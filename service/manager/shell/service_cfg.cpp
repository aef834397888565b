// STUB: replaced by the configuration store implementation.
#include "service_cfg.h"

namespace service {
bool IServiceCfgImpl::Insert(const wchar_t*, const wchar_t*) { return true; }
bool IServiceCfgImpl::Insert(const char*, const char*) { return true; }
const wchar_t* IServiceCfgImpl::Get(const wchar_t*) { return nullptr; }
const char* IServiceCfgImpl::Get(const char*) { return nullptr; }
}  // namespace service
