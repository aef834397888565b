// The processor report: decoding of crafted system answers, and the report of this
// machine as the manager logs it.
#include "service/platform/processor/processor_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "service_api.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_paths.h"

namespace service {
namespace {

// ---- Records as GetLogicalProcessorInformationEx lays them out ---------------------------

using Bytes = std::vector<unsigned char>;

void PutLittleEndian(Bytes* bytes, std::size_t at, uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    (*bytes)[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A processor-core record with one affinity per mask. `claimedGroups` overrides the group
// count written into the record (the masks stay as given).
void AddCoreRecord(Bytes* buffer, std::initializer_list<uint64_t> masks, int claimedGroups = -1) {
  const std::size_t size = kCoreGroupMaskOffset + masks.size() * kGroupAffinityBytes;
  Bytes record(size, 0);
  PutLittleEndian(&record, 0, kRelationProcessorCore, 4);
  PutLittleEndian(&record, kRecordSizeOffset, size, 4);
  record[8] = 1;  // flags: SMT
  PutLittleEndian(&record, kCoreGroupCountOffset,
                  claimedGroups >= 0 ? static_cast<uint64_t>(claimedGroups) : masks.size(), 2);
  std::size_t at = kCoreGroupMaskOffset;
  uint16_t group = 0;
  for (uint64_t mask : masks) {
    PutLittleEndian(&record, at, mask, 8);
    PutLittleEndian(&record, at + 8, group++, 2);
    at += kGroupAffinityBytes;
  }
  buffer->insert(buffer->end(), record.begin(), record.end());
}

// A record of another relationship (cache 2, package 3, group 4, NUMA node 1) whose body
// is filled with set bits, so that reading it as a core record would show.
void AddOtherRecord(Bytes* buffer, uint32_t relationship, std::size_t size = 48) {
  Bytes record(size < kRecordHeaderBytes ? kRecordHeaderBytes : size, 0xFF);
  PutLittleEndian(&record, 0, relationship, 4);
  PutLittleEndian(&record, kRecordSizeOffset, size, 4);
  buffer->insert(buffer->end(), record.begin(), record.end());
}

struct CoreCase {
  const char* name;
  Bytes records;
  int32_t physical;
  int32_t logical;
};

TEST(ProcessorCoreCounts, RecordWalk) {
  std::vector<CoreCase> cases;
  {
    CoreCase c{"no records", {}, 0, 0};
    cases.push_back(c);
  }
  {
    CoreCase c{"no processor-core record", {}, 0, 0};
    AddOtherRecord(&c.records, 2);
    AddOtherRecord(&c.records, 3, 80);
    AddOtherRecord(&c.records, 4, 64);
    AddOtherRecord(&c.records, 1);
    cases.push_back(c);
  }
  {
    CoreCase c{"one core, one group, two threads", {}, 1, 2};
    AddCoreRecord(&c.records, {0x3});
    cases.push_back(c);
  }
  {
    CoreCase c{"one core, groups OR'ed: overlapping bits count once", {}, 1, 4};
    AddCoreRecord(&c.records, {0x1, 0x6, 0x1, 0x8000000000000000ull});
    cases.push_back(c);
  }
  {
    CoreCase c{"cores between other records", {}, 3, 5};
    AddOtherRecord(&c.records, 3, 80);
    AddCoreRecord(&c.records, {0x3});
    AddOtherRecord(&c.records, 2);
    AddCoreRecord(&c.records, {0xC});
    AddCoreRecord(&c.records, {0x10});
    AddOtherRecord(&c.records, 4, 64);
    cases.push_back(c);
  }
  {
    CoreCase c{"a group count past the record reads only its own masks", {}, 2, 2};
    AddCoreRecord(&c.records, {0x1}, 9);
    AddCoreRecord(&c.records, {0x2});
    cases.push_back(c);
  }
  {
    CoreCase c{"a record of size 0 ends the walk", {}, 1, 1};
    AddCoreRecord(&c.records, {0x1});
    AddOtherRecord(&c.records, 2, 0);
    c.records.resize(c.records.size() + 40, 0);
    cases.push_back(c);
  }
  {
    CoreCase c{"a record reaching past the data ends the walk", {}, 1, 2};
    AddCoreRecord(&c.records, {0x3});
    AddCoreRecord(&c.records, {0xF});
    c.records.resize(c.records.size() - 1);
    cases.push_back(c);
  }

  for (const CoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    CoreCounts counts = CountProcessorCores(c.records.data(), c.records.size());
    EXPECT_EQ(counts.physical, c.physical);
    EXPECT_EQ(counts.logical, c.logical);
  }
}

TEST(ProcessorCoreCounts, CpuList) {
  struct Case {
    const char* list;
    bool ok;
    std::vector<int> cpus;
  };
  const Case cases[] = {
      {"0-1\n", true, {0, 1}},
      {"0-3,8,10-11", true, {0, 1, 2, 3, 8, 10, 11}},
      {"5", true, {5}},
      {"", false, {}},
      {"a", false, {}},
      {"3-1", false, {}},
      {"1,", false, {}},
      {"1--2", false, {}},
      {"0-99999999999", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<int> cpus;
    EXPECT_EQ(ParseCpuList(c.list, &cpus), c.ok);
    if (c.ok) {
      EXPECT_EQ(cpus, c.cpus);
    }
  }
}

// ---- Model -------------------------------------------------------------------------------

TEST(ProcessorModel, ValueMustFitTheBuffer) {
  const std::string fits(255, 'M');     // 255 characters and the NUL: 256 bytes
  const std::string tooLong(256, 'M');  // 257 bytes
  EXPECT_EQ(ModelFromValue(fits.c_str(), fits.size() + 1), fits);
  EXPECT_EQ(ModelFromValue(tooLong.c_str(), tooLong.size() + 1), "Unknown");
  const std::string wayTooLong(5000, 'M');
  EXPECT_EQ(ModelFromValue(wayTooLong.c_str(), wayTooLong.size() + 1), "Unknown");

  // Blanks stay; the text ends at the first NUL.
  const char padded[] = "  Some CPU @ 3.00GHz  \0after";
  EXPECT_EQ(ModelFromValue(padded, sizeof padded), "  Some CPU @ 3.00GHz  ");
  // A value that fills the buffer without a NUL is read to the buffer's end, never past.
  const std::string full(256, 'F');
  EXPECT_EQ(ModelFromBuffer(full.data(), 256), full);
}

TEST(ProcessorModel, CpuinfoModelName) {
  const std::string cpuinfo =
      "processor\t: 0\n"
      "vendor_id\t: GenuineIntel\n"
      "model\t\t: 85\n"
      "model name\t: Intel(R) Xeon(R) CPU  @ 2.00GHz \n"
      "processor\t: 1\n"
      "model name\t: second\n";
  std::string value;
  ASSERT_TRUE(CpuinfoModelName(cpuinfo, &value));
  EXPECT_EQ(value, "Intel(R) Xeon(R) CPU  @ 2.00GHz ");

  ASSERT_TRUE(CpuinfoModelName("model name\t:\n", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(CpuinfoModelName("processor\t: 0\nmodel\t\t: 85\nBogoMIPS\t: 50.00\n", &value));
  EXPECT_FALSE(CpuinfoModelName("", &value));
}

// ---- Features and architecture ---------------------------------------------------------------

TEST(ProcessorFeatures, FlagsFromRegisters) {
  struct Case {
    uint32_t ecx, edx, ebx;
    bool sse, avx, avx2;
  };
  const Case cases[] = {
      {0, 0, 0, false, false, false},
      {0, 1u << 25, 0, true, false, false},
      {1u << 28, 0, 0, false, true, false},
      {0, 0, 1u << 5, false, false, true},
      {~0u, ~0u, ~0u, true, true, true},
      // The neighbouring bits say nothing.
      {~(1u << 28), ~(1u << 25), ~(1u << 5), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.ecx << " " << c.edx << " " << c.ebx);
    ProcessorReport report;
    DecodeCpuFeatures(c.ecx, c.edx, c.ebx, &report);
    EXPECT_EQ(report.sse, c.sse);
    EXPECT_EQ(report.avx, c.avx);
    EXPECT_EQ(report.avx2, c.avx2);
    EXPECT_FALSE(report.neon);
    EXPECT_FALSE(report.sve);
  }
}

TEST(ProcessorArchitecture, Codes) {
  EXPECT_STREQ(ArchitectureName(0), "x86");
  EXPECT_STREQ(ArchitectureName(5), "ARM");
  EXPECT_STREQ(ArchitectureName(9), "x86_64");
  EXPECT_STREQ(ArchitectureName(12), "ARM64");
  for (uint32_t other : {1u, 6u, 10u, 0xFFFFu}) EXPECT_STREQ(ArchitectureName(other), "Unknown");

  EXPECT_EQ(ArchitectureCodeFromMachine("x86_64"), kArchitectureX64);
  EXPECT_EQ(ArchitectureCodeFromMachine("aarch64"), kArchitectureArm64);
  EXPECT_EQ(ArchitectureCodeFromMachine("i686"), kArchitectureX86);
  EXPECT_EQ(ArchitectureCodeFromMachine("armv7l"), kArchitectureArm);
  EXPECT_EQ(ArchitectureCodeFromMachine("riscv64"), kArchitectureUnknown);
  EXPECT_EQ(ArchitectureCodeFromMachine(""), kArchitectureUnknown);
}

// ---- This machine ------------------------------------------------------------------------------

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

// The kept report is what the queries answer now, and threads that ask at once all read
// the one kept object. Defined before every other test that asks for the report, so the
// threads race for the very first call of the program.
TEST(ProcessorReportQuery, KeptOnceAndSameAsAFreshQuery) {
  constexpr int kThreads = 4;
  std::vector<const ProcessorReport*> seen(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen, &ready] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      seen[static_cast<std::size_t>(t)] = &QueryProcessorReport();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const ProcessorReport* report : seen) EXPECT_EQ(report, seen.front());

  const ProcessorReport& kept = *seen.front();
  const ProcessorReport fresh = GatherProcessorReport();
  EXPECT_EQ(kept.architecture, fresh.architecture);
  EXPECT_EQ(kept.model, fresh.model);
  EXPECT_EQ(kept.physicalCores, fresh.physicalCores);
  EXPECT_EQ(kept.logicalCores, fresh.logicalCores);
  EXPECT_EQ(kept.sse, fresh.sse);
  EXPECT_EQ(kept.avx, fresh.avx);
  EXPECT_EQ(kept.avx2, fresh.avx2);
  EXPECT_EQ(kept.neon, fresh.neon);
  EXPECT_EQ(kept.sve, fresh.sve);
}

// The report comes from the real queries, and every manager's Init logs exactly it in
// four lines: the second manager of the process as well as the first, though only the
// first call queried the system.
TEST(ProcessorReportQuery, ThisMachineAndTheManagersLines) {
  const ProcessorReport& report = QueryProcessorReport();
  EXPECT_FALSE(report.model.empty());
  EXPECT_GT(report.physicalCores, 0);
  EXPECT_GE(report.logicalCores, report.physicalCores);
  EXPECT_FALSE(report.neon);
  EXPECT_FALSE(report.sve);
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_EQ(report.architecture, "x86_64");
  EXPECT_TRUE(report.sse);  // every x86-64 processor has SSE
#elif defined(__aarch64__) || defined(_M_ARM64)
  EXPECT_EQ(report.architecture, "ARM64");
  EXPECT_FALSE(report.sse);
#endif

  testing_support::TempDir modules;
  testing_support::LogCapture log;
  constexpr int kManagers = 2;
  for (int i = 0; i < kManagers; ++i) {
    ASSERT_EQ(ZOLServiceMrgInit(), 0);
    IServiceMgr* mgr = ZOLServiceMrgAcqire();
    ASSERT_NE(mgr, nullptr);
    mgr->GetServiceCfg()->Insert("NoGPUEncodeTest", "");
    mgr->Init(modules.Utf8().c_str());
    ZOLServiceMrgUnInit();
  }

  std::vector<std::string> cpuLines;
  for (const testing_support::LogLine& line : log.Matching("[CPU] ")) {
    EXPECT_EQ(line.level, 4);
    EXPECT_EQ(line.tag, "mgr");
    cpuLines.push_back(line.text);
  }
  const std::vector<std::string> oneInit = {
      "[CPU] Model: " + report.model,
      "[CPU] Physical cores: " + std::to_string(report.physicalCores),
      "[CPU] Logical cores: " + std::to_string(report.logicalCores),
      std::string("[CPU] SSE: ") + YesNo(report.sse) + "  AVX: " + YesNo(report.avx) +
          "  AVX2: " + YesNo(report.avx2) + "  NEON: No  SVE: No",
  };
  std::vector<std::string> expected;
  for (int i = 0; i < kManagers; ++i)
    expected.insert(expected.end(), oneInit.begin(), oneInit.end());
  EXPECT_EQ(cpuLines, expected);
}

}  // namespace
}  // namespace service
