// The host tool's copy of the module table against the manager's own.
#include "tools/svcmgr_host/table_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "service/manager/core/module_table.h"
#include "service_api.h"

namespace {

using svcmgr_host::kTableRows;

// Compares the tables row by row: same count, each row's number equal to its index, and key and
// module strings equal by content, not by pointer.
TEST(SvcmgrHostTable, RowsMatchTheManagersTable) {
  // ASSERT stops the test here, so the loop below never indexes past the end of the shorter table.
  ASSERT_EQ(svcmgr_host::kTableRowCount, service::kServiceModuleTableRows);
  for (std::size_t i = 0; i < svcmgr_host::kTableRowCount; ++i) {
    EXPECT_EQ(kTableRows[i].number, static_cast<int>(i));
    EXPECT_STREQ(kTableRows[i].key, service::ServiceModuleTable[i].guid) << "row " << i;
    EXPECT_STREQ(kTableRows[i].module, service::ServiceModuleTable[i].module) << "row " << i;
  }
}

TEST(SvcmgrHostTable, LookupsByConstantKeyAndLetterCase) {
  const svcmgr_host::TableRow* gpu = svcmgr_host::FindRowByConstant("GpuServiceGuid");
  ASSERT_NE(gpu, nullptr);
  EXPECT_STREQ(gpu->key, service::GpuServiceGuid);
  EXPECT_EQ(gpu->number, 36);
  // Lookup by constant name is case-sensitive: the lower-case spelling finds no row.
  EXPECT_EQ(svcmgr_host::FindRowByConstant("gpuserviceguid"), nullptr);
  EXPECT_EQ(svcmgr_host::FindRowByConstant("NoSuchGuid"), nullptr);

  // The repeated key: its first row.
  const svcmgr_host::TableRow* output = svcmgr_host::FindRowByKey(service::OutputServiceGuid);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->number, 49);
  // Exact-key lookup is case-sensitive too, as the lower-case miss on the next line shows.
  EXPECT_EQ(svcmgr_host::FindRowByKey("SceneCut")->number, 99);
  EXPECT_EQ(svcmgr_host::FindRowByKey("scenecut"), nullptr);

  const svcmgr_host::TableRow* lower =
      svcmgr_host::FindRowByKeyIgnoringCase("4BE625A8-C54D-45AD-A4A5-634CE188FC6E");
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(lower->number, 20);
  // Only letter case is ignored: a prefix of a key matches no row.
  EXPECT_EQ(svcmgr_host::FindRowByKeyIgnoringCase("4BE625A8"), nullptr);
}

}  // namespace
