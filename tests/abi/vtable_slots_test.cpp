// Hosts and module libraries call the public interfaces by slot position, so the slot of
// every virtual function is part of the binary interface. These tests pin each slot of
// the table interface_slots.def, and each signature (through the casts below), on the
// compilers that use the Itanium C++ ABI (g++, clang, mingw g++); msvc_layout_test.cmake
// checks the same table for MSVC.
//
// There, a pointer to a virtual member function holds the byte offset of its vtable
// entry: as 1 + offset on x86-64 and most others, as the offset with the low bit of the
// this-adjustment set on ARM. The virtual destructor fills entries 0 and 1 (slot 0), so
// slot k >= 1 is vtable entry k + 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "service_api.h"

namespace service {
namespace {

#if !defined(_MSC_VER)

constexpr std::ptrdiff_t kNotVirtual = -1;
constexpr std::ptrdiff_t kAdjusted = -2;

// The vtable entry a pointer to a virtual member function names, kNotVirtual for a
// non-virtual function, kAdjusted when the call would adjust `this`.
template <typename MemberFn>
std::ptrdiff_t VtableEntry(MemberFn fn) {
  struct Repr {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(MemberFn) == sizeof(Repr), "Itanium member function pointer");
  Repr repr{};
  std::memcpy(&repr, &fn, sizeof repr);
#if defined(__arm__) || defined(__aarch64__)
  if ((repr.adj & 1) == 0) return kNotVirtual;
  if ((repr.adj >> 1) != 0) return kAdjusted;
  const std::uintptr_t offset = repr.ptr;
#else
  if ((repr.ptr & 1) == 0) return kNotVirtual;
  if (repr.adj != 0) return kAdjusted;
  const std::uintptr_t offset = repr.ptr - 1;
#endif
  return static_cast<std::ptrdiff_t>(offset / sizeof(void*));
}

struct SlotCase {
  std::string function;
  std::ptrdiff_t entry;
  int slot;
};

// The rows of the slot table that `Class` has: those its own declarations and its bases'.
// Each function's address is taken with the table's exact signature, seen through Class.
template <typename Class>
std::vector<SlotCase> SlotsOf() {
  std::vector<SlotCase> cases;
// Return and Parameters make a type, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define SERVICE_ABI_SLOT(Interface, slot, Return, Name, Parameters)                               \
  if constexpr (std::is_base_of_v<Interface, Class>) {                                            \
    cases.push_back({#Interface "::" #Name #Parameters,                                           \
                     VtableEntry(static_cast<Return(Class::*) Parameters>(&Class::Name)), slot}); \
  }
// NOLINTEND(bugprone-macro-parentheses)
#include "tests/abi/interface_slots.def"
#undef SERVICE_ABI_SLOT
  return cases;
}

// Every slot from 1 up is in the table once, and holds its function.
template <typename Class>
void ExpectSlots() {
  std::vector<SlotCase> cases = SlotsOf<Class>();
  ASSERT_FALSE(cases.empty());
  std::sort(cases.begin(), cases.end(),
            [](const SlotCase& a, const SlotCase& b) { return a.slot < b.slot; });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SlotCase& c = cases[i];
    EXPECT_EQ(c.slot, static_cast<int>(i) + 1) << c.function << ": a slot is missing or doubled";
    EXPECT_EQ(c.entry, c.slot + 1) << c.function << " must sit in slot " << c.slot;
  }
}

TEST(AbiSlots, ServiceCfg) { ExpectSlots<IServiceCfg>(); }
TEST(AbiSlots, Service) { ExpectSlots<IService>(); }
// The base's slots stay where they are in the derived interface, and the new ones follow.
TEST(AbiSlots, ServiceEx) { ExpectSlots<IServiceEx>(); }
TEST(AbiSlots, ServiceMgr) { ExpectSlots<IServiceMgr>(); }
TEST(AbiSlots, ServiceMgrEx) { ExpectSlots<IServiceMgrEx>(); }

#else  // MSVC lays out vtables its own way; these tests do not apply there.

TEST(AbiSlots, ItaniumAbiOnly) { GTEST_SKIP() << "slot tests need the Itanium C++ ABI"; }

#endif

}  // namespace
}  // namespace service
