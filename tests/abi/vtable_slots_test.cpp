// Hosts and module libraries call the public interfaces by slot position, so the slot of
// every virtual function is part of the binary interface. These tests pin each slot, and
// each signature (through the casts below), on the compilers that use the Itanium C++ ABI
// (g++, clang, mingw g++).
//
// There, a pointer to a virtual member function holds the byte offset of its vtable
// entry: as 1 + offset on x86-64 and most others, as the offset with the low bit of the
// this-adjustment set on ARM. The virtual destructor fills entries 0 and 1 (slot 0), so
// slot k >= 1 is vtable entry k + 1.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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
  const char* function;
  std::ptrdiff_t entry;
  int slot;
};

void ExpectSlots(const std::vector<SlotCase>& cases) {
  for (const SlotCase& c : cases) {
    EXPECT_EQ(c.entry, c.slot + 1) << c.function << " must sit in slot " << c.slot;
  }
}

TEST(AbiSlots, ServiceCfg) {
  using I = IServiceCfg;
  ExpectSlots({
      {"Insert(const wchar_t*, const wchar_t*)",
       VtableEntry(static_cast<bool (I::*)(const wchar_t*, const wchar_t*)>(&I::Insert)), 1},
      {"Insert(const char*, const char*)",
       VtableEntry(static_cast<bool (I::*)(const char*, const char*)>(&I::Insert)), 2},
      {"Get(const wchar_t*)",
       VtableEntry(static_cast<const wchar_t* (I::*)(const wchar_t*)>(&I::Get)), 3},
      {"Get(const char*)", VtableEntry(static_cast<const char* (I::*)(const char*)>(&I::Get)),
       4},
  });
}

// The functions of IService, seen through `Class` (IService or IServiceEx).
template <typename Class>
std::vector<SlotCase> ServiceSlots() {
  return {
      {"GetNick", VtableEntry(static_cast<const char* (Class::*)()>(&Class::GetNick)), 1},
      {"ApplyServiceParam",
       VtableEntry(static_cast<bool (Class::*)(IServiceParam*)>(&Class::ApplyServiceParam)), 2},
      {"CreateSession",
       VtableEntry(static_cast<ISession* (Class::*)(void*)>(&Class::CreateSession)), 3},
      {"DestroySession",
       VtableEntry(static_cast<int32_t (Class::*)(ISession*)>(&Class::DestroySession)), 4},
      {"CreateSessionShared",
       VtableEntry(static_cast<std::shared_ptr<ISession> (Class::*)(void*)>(
           &Class::CreateSessionShared)),
       5},
      {"QueryValue",
       VtableEntry(static_cast<int32_t (Class::*)(intptr_t, int32_t*)>(&Class::QueryValue)), 6},
      {"QueryValueEx",
       VtableEntry(
           static_cast<int32_t (Class::*)(intptr_t, intptr_t, int32_t*)>(&Class::QueryValueEx)),
       7},
      {"DestroySessionShared",
       VtableEntry(static_cast<int32_t (Class::*)(std::shared_ptr<ISession>)>(
           &Class::DestroySessionShared)),
       8},
      {"SetParameter",
       VtableEntry(static_cast<bool (Class::*)(void*, void*)>(&Class::SetParameter)), 9},
  };
}

TEST(AbiSlots, Service) { ExpectSlots(ServiceSlots<IService>()); }

TEST(AbiSlots, ServiceEx) {
  // The base's slots stay where they are in the derived interface, and the new ones follow.
  ExpectSlots(ServiceSlots<IServiceEx>());
  using I = IServiceEx;
  ExpectSlots({
      {"ReportAliveSessions",
       VtableEntry(static_cast<void (I::*)()>(&I::ReportAliveSessions)), 10},
      {"GetSessionCount", VtableEntry(static_cast<int32_t (I::*)()>(&I::GetSessionCount)), 11},
  });
}

template <typename Class>
std::vector<SlotCase> ServiceMgrSlots() {
  return {
      {"Reserved1", VtableEntry(static_cast<int (Class::*)()>(&Class::Reserved1)), 1},
      {"Init", VtableEntry(static_cast<int (Class::*)(const char*)>(&Class::Init)), 2},
      {"Reserved3", VtableEntry(static_cast<int (Class::*)()>(&Class::Reserved3)), 3},
      {"Reserved4", VtableEntry(static_cast<int (Class::*)()>(&Class::Reserved4)), 4},
      {"Reserved5", VtableEntry(static_cast<int (Class::*)()>(&Class::Reserved5)), 5},
      {"Reserved6", VtableEntry(static_cast<int (Class::*)()>(&Class::Reserved6)), 6},
      {"Reserved7", VtableEntry(static_cast<int (Class::*)()>(&Class::Reserved7)), 7},
      {"GetService",
       VtableEntry(static_cast<std::shared_ptr<IService> (Class::*)(const char*)>(
           &Class::GetService)),
       8},
      {"GetServiceParam",
       VtableEntry(static_cast<std::shared_ptr<IServiceParam> (Class::*)(const char*)>(
           &Class::GetServiceParam)),
       9},
      {"GetServiceCfg",
       VtableEntry(static_cast<IServiceCfg* (Class::*)()>(&Class::GetServiceCfg)), 10},
      {"Reserved11", VtableEntry(static_cast<bool (Class::*)()>(&Class::Reserved11)), 11},
  };
}

TEST(AbiSlots, ServiceMgr) { ExpectSlots(ServiceMgrSlots<IServiceMgr>()); }

TEST(AbiSlots, ServiceMgrEx) {
  ExpectSlots(ServiceMgrSlots<IServiceMgrEx>());
  using I = IServiceMgrEx;
  ExpectSlots({
      {"AddRef", VtableEntry(static_cast<int64_t (I::*)()>(&I::AddRef)), 12},
      {"Release", VtableEntry(static_cast<int64_t (I::*)()>(&I::Release)), 13},
      {"ReportAliveSessions", VtableEntry(static_cast<int (I::*)()>(&I::ReportAliveSessions)),
       14},
      {"ReleaseIdleServices", VtableEntry(static_cast<int (I::*)()>(&I::ReleaseIdleServices)),
       15},
  });
}

#else  // MSVC lays out vtables its own way; these tests do not apply there.

TEST(AbiSlots, ItaniumAbiOnly) { GTEST_SKIP() << "slot tests need the Itanium C++ ABI"; }

#endif

}  // namespace
}  // namespace service
