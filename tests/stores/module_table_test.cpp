// The built-in module table: its shape, its keys and its grouping by module.
#include "service/manager/core/module_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "service_guids.h"

namespace service {
namespace {

// Digits pass in either letter case, but letters pass only in the chosen case: 'a' is refused when
// upper is true, and 'A' when it is false.
bool IsHex(char c, bool upper) {
  if (c >= '0' && c <= '9') return true;
  return upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
}

// The 8-4-4-4-12 form with hexadecimal digits of one letter case.
bool IsGuid(const std::string& key, bool upper) {
  // 36 characters are the 32 hexadecimal digits plus four dashes.
  if (key.size() != 36) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The dash positions follow from the 8-4-4-4-12 groups: 8, then 8+1+4=13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? key[i] != '-' : !IsHex(key[i], upper)) return false;
  }
  return true;
}

TEST(ModuleTable, EveryRowHasAKeyAndAModule) {
  ASSERT_EQ(kServiceModuleTableRows, 100u);
  ASSERT_EQ(sizeof ServiceModuleTable / sizeof ServiceModuleTable[0], 100u);
  for (std::size_t row = 0; row < kServiceModuleTableRows; ++row) {
    ASSERT_NE(ServiceModuleTable[row].guid, nullptr) << row;
    ASSERT_NE(ServiceModuleTable[row].module, nullptr) << row;
  }
}

// 100 rows with 99 distinct keys allow exactly one repeat, and the checks below pin it to rows 49
// and 52 with the same module.
TEST(ModuleTable, KeysAreDistinctExceptRows49And52) {
  std::set<std::string> keys;
  for (const ServiceModuleEntry& entry : ServiceModuleTable) keys.insert(entry.guid);
  EXPECT_EQ(keys.size(), 99u);
  EXPECT_STREQ(ServiceModuleTable[49].guid, ServiceModuleTable[52].guid);
  EXPECT_STREQ(ServiceModuleTable[49].module, ServiceModuleTable[52].module);
}

TEST(ModuleTable, KeysAreUpperCaseGuidsBesidesThreeLowerCaseAndOnePlainName) {
  const std::set<std::size_t> lowerCaseRows = {20, 56, 82};
  // Only rows 0 to 98 are checked as GUIDs, because row 99 holds the plain name checked after the
  // loop.
  for (std::size_t row = 0; row < 99; ++row) {
    SCOPED_TRACE(row);
    const bool upper = lowerCaseRows.count(row) == 0;
    EXPECT_TRUE(IsGuid(ServiceModuleTable[row].guid, upper)) << ServiceModuleTable[row].guid;
  }
  EXPECT_STREQ(ServiceModuleTable[99].guid, "SceneCut");
}

TEST(ModuleTable, RowsAreGroupedByModule) {
  // First and last row of each module's group, in table order; row 99 belongs to the
  // group of rows 78 to 82.
  const std::pair<std::size_t, std::size_t> groups[] = {
      {0, 15},  {16, 16}, {17, 20}, {21, 22}, {23, 23}, {24, 24}, {25, 25}, {26, 29}, {30, 31},
      {32, 35}, {36, 39}, {40, 40}, {41, 42}, {43, 43}, {44, 48}, {49, 53}, {54, 54}, {55, 56},
      {57, 58}, {59, 62}, {63, 63}, {64, 68}, {69, 75}, {76, 77}, {78, 82}, {83, 83}, {84, 86},
      {87, 87}, {88, 89}, {90, 91}, {92, 92}, {93, 93}, {94, 94}, {95, 96}, {97, 98}};
  std::set<std::string> modules;
  std::size_t nextRow = 0;
  // nextRow is one past the previous group's end, so the assertion fails on any gap or overlap.
  // After the last group, 97 to 98, it is 99.
  for (const auto& group : groups) {
    ASSERT_EQ(group.first, nextRow);
    const std::string module = ServiceModuleTable[group.first].module;
    for (std::size_t row = group.first; row <= group.second; ++row) {
      EXPECT_EQ(ServiceModuleTable[row].module, module) << "row " << row;
    }
    // insert reports false for a module already seen, so a module split across two groups fails
    // here.
    EXPECT_TRUE(modules.insert(module).second) << module << " occurs in two groups";
    nextRow = group.second + 1;
  }
  EXPECT_EQ(nextRow, 99u);
  EXPECT_EQ(modules.size(), 35u);
  // Row 99 lies outside the listed groups yet must carry the module of rows 78 to 82.
  EXPECT_STREQ(ServiceModuleTable[99].module, ServiceModuleTable[78].module);
}

TEST(ModuleTable, ModuleNamesAreTheCommonPrefixAndOneLowerCaseWord) {
  for (const ServiceModuleEntry& entry : ServiceModuleTable) {
    const std::string module = entry.module;
    SCOPED_TRACE(module);
    // A length above 3 guarantees at least one letter after the three-letter prefix.
    ASSERT_GT(module.size(), 3u);
    EXPECT_EQ(module.compare(0, 3, "svc"), 0);
    for (char c : module.substr(3)) EXPECT_TRUE(c >= 'a' && c <= 'z') << c;
  }
}

TEST(ModuleTable, GpuServiceKeyIsTheFirstRowOfTheGpuModule) {
  // Together with the next check, this places the key at the start of the group of rows 36 to 39.
  EXPECT_STREQ(GpuServiceGuid, ServiceModuleTable[36].guid);
  EXPECT_STRNE(ServiceModuleTable[35].module, ServiceModuleTable[36].module);
}

}  // namespace
}  // namespace service
