// A library that loads like a module but exports no GetServiceModuleInfo.
#include "service_api.h"

extern "C" SERVICE_DLL_EXPORT int NotAServiceModule() { return 1; }
