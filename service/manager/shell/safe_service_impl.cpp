// STUB: replaced by the guarded service implementation.
#include "safe_service_impl.h"
