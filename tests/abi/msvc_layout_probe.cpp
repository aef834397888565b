// Compiled by msvc_layout_test.cmake with clang for the MSVC ABI. A pointer to every
// virtual function of the slot table, with its exact signature, makes clang lay out
// (and dump) the vftable of every interface.
#include "service_api.h"

namespace service {
#define SERVICE_ABI_SLOT(Interface, slot, Return, Name, Parameters) \
  extern Return(Interface::*const Interface##_##slot) Parameters;   \
  Return(Interface::*const Interface##_##slot) Parameters = &Interface::Name;
#include "tests/abi/interface_slots.def"
#undef SERVICE_ABI_SLOT
}  // namespace service
