// A short report on the machine's processor, logged when the manager initialises.
//
// The three operating-system queries live in win32/ and posix/. Every decoding step of
// what the system answers is here, apart from the OS, so it can be fed crafted input.
#ifndef SERVICE_PLATFORM_PROCESSOR_PROCESSOR_REPORT_H_
#define SERVICE_PLATFORM_PROCESSOR_PROCESSOR_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace service {

struct ProcessorReport {
  std::string architecture;  // "x86", "ARM", "x86_64", "ARM64" or "Unknown"
  std::string model;         // the processor's name, or "Unknown"
  int32_t logicalCores = 0;
  int32_t physicalCores = 0;
  bool sse = false;
  bool avx = false;
  bool avx2 = false;
  bool neon = false;
  bool sve = false;
};

// The report of this process's machine. The queries run on the first call only (from
// whichever thread makes it; concurrent first calls wait for that one); later calls read
// the kept report. What it holds does not change while a process runs, and every manager
// initialisation logs it, so each one after the first costs no operating-system query.
const ProcessorReport& QueryProcessorReport();
// Runs every query now. Never fails as a whole: each query that fails leaves its fields
// at their defaults ("Unknown" for the model, 0 for the counts).
ProcessorReport GatherProcessorReport();

// ---- Architecture ----------------------------------------------------------------------

// The native system's processor architecture codes.
inline constexpr uint32_t kArchitectureX86 = 0;
inline constexpr uint32_t kArchitectureArm = 5;
inline constexpr uint32_t kArchitectureX64 = 9;
inline constexpr uint32_t kArchitectureArm64 = 12;
inline constexpr uint32_t kArchitectureUnknown = 0xFFFF;

// 0 "x86", 5 "ARM", 9 "x86_64", 12 "ARM64", any other code "Unknown".
const char* ArchitectureName(uint32_t code);
// The architecture code for a POSIX machine name as uname() gives it ("x86_64",
// "aarch64", "i686", "armv7l", ...); kArchitectureUnknown for anything else.
uint32_t ArchitectureCodeFromMachine(const std::string& machine);

// ---- Model -----------------------------------------------------------------------------

// The model is read into a zeroed buffer of this many bytes; a value that needs more
// (its terminating NUL included) does not fit, and the model is "Unknown".
inline constexpr std::size_t kModelBufferBytes = 256;

// The model text of a buffer the value was read into: the text up to its first NUL,
// never beyond `size` bytes.
std::string ModelFromBuffer(const char* buffer, std::size_t size);
// The model for a value of `valueBytes` bytes (a text value counts its terminating NUL)
// read into a buffer of kModelBufferBytes: "Unknown" when it does not fit.
std::string ModelFromValue(const char* value, std::size_t valueBytes);
// The "model name" value of a /proc/cpuinfo text, as the kernel wrote it after ": ", up
// to the end of its line. False when there is no such line.
bool CpuinfoModelName(const std::string& cpuinfo, std::string* value);

// ---- Core counts -----------------------------------------------------------------------

struct CoreCounts {
  int32_t physical = 0;
  int32_t logical = 0;
};

// Layout of the 64-bit system's processor relationship records, as
// GetLogicalProcessorInformationEx returns them (little-endian): a 32-bit relationship,
// a 32-bit record size, and for a processor-core record its group count and its array of
// group affinities (a 64-bit mask, a 16-bit group number and 6 reserved bytes each).
inline constexpr uint32_t kRelationProcessorCore = 0;
inline constexpr std::size_t kRecordSizeOffset = 4;
inline constexpr std::size_t kRecordHeaderBytes = 8;
inline constexpr std::size_t kCoreGroupCountOffset = 30;
inline constexpr std::size_t kCoreGroupMaskOffset = 32;
inline constexpr std::size_t kGroupAffinityBytes = 16;

// Walks the records of `length` bytes from the start, advancing by each record's own size.
// Every processor-core record adds 1 physical core, and the number of set bits of the
// union of its groups' affinity masks to the logical count; other records are skipped.
// A record whose size is too small to advance or reaches past the end stops the walk, and
// only group masks that lie inside their record are read.
CoreCounts CountProcessorCores(const unsigned char* buffer, std::size_t length);

// A kernel CPU list such as "0-3,8,10-11" (as in /sys/devices/system/cpu/online) into
// the CPU numbers. False for a malformed list.
bool ParseCpuList(const std::string& list, std::vector<int>* cpus);

// ---- Features --------------------------------------------------------------------------

// The feature flags from CPUID registers: SSE is bit 25 of leaf 1's EDX, AVX bit 28 of
// leaf 1's ECX, AVX2 bit 5 of leaf 7 sub-leaf 0's EBX. NEON and SVE are left alone.
void DecodeCpuFeatures(uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx,
                       ProcessorReport* report);
// Executes CPUID leaf 1 and leaf 7 sub-leaf 0 (no highest-leaf query first) and decodes
// the flags; on a processor without CPUID the flags stay false.
void QueryCpuFeatures(ProcessorReport* report);

// ---- Operating-system queries (win32/ and posix/) ---------------------------------------

// The architecture text of the machine.
std::string QueryArchitecture();
// The processor's name, or "Unknown".
std::string QueryModel();
// Physical cores and logical processors; 0 and 0 when the query fails.
CoreCounts QueryCoreCounts();

}  // namespace service

#endif  // SERVICE_PLATFORM_PROCESSOR_PROCESSOR_REPORT_H_
