// STUB: replaced by the service wrapper implementation.
#include "service_wrap.h"
