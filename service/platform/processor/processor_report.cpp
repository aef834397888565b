// Decoding of what the operating system and the processor report about the processor.
// The queries themselves are in win32/processor_query_win32.cpp and
// posix/processor_query_posix.cpp.
#include "service/platform/processor/processor_report.h"

#include <bitset>
#include <cstring>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#define SERVICE_HAS_CPUID 1
#elif defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define SERVICE_HAS_CPUID 1
#else
#define SERVICE_HAS_CPUID 0
#endif

namespace service {

namespace {

// Little-endian reads from a byte buffer, whatever the alignment and the host's order.
uint64_t ReadLittleEndian(const unsigned char* at, std::size_t bytes) {
  uint64_t value = 0;
  for (std::size_t i = bytes; i > 0; --i) value = (value << 8) | at[i - 1];
  return value;
}

bool ParseNumber(const std::string& text, std::size_t* at, long* value) {
  std::size_t start = *at;
  long result = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    if (result > 1000000) return false;  // no machine has that many processors
    result = result * 10 + (text[*at] - '0');
    ++*at;
  }
  *value = result;
  return *at > start;
}

}  // namespace

// ---- Architecture ------------------------------------------------------------------------

const char* ArchitectureName(uint32_t code) {
  switch (code) {
    case kArchitectureX86: return "x86";
    case kArchitectureArm: return "ARM";
    case kArchitectureX64: return "x86_64";
    case kArchitectureArm64: return "ARM64";
    default: return "Unknown";
  }
}

uint32_t ArchitectureCodeFromMachine(const std::string& machine) {
  if (machine == "x86_64" || machine == "amd64") return kArchitectureX64;
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686" ||
      machine == "x86") {
    return kArchitectureX86;
  }
  if (machine == "aarch64" || machine == "aarch64_be" || machine == "arm64") {
    return kArchitectureArm64;
  }
  if (machine.compare(0, 3, "arm") == 0) return kArchitectureArm;
  return kArchitectureUnknown;
}

// ---- Model -------------------------------------------------------------------------------

std::string ModelFromBuffer(const char* buffer, std::size_t size) {
  if (buffer == nullptr) return std::string();
  const void* nul = std::memchr(buffer, '\0', size);
  std::size_t length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer) : size;
  return std::string(buffer, length);
}

std::string ModelFromValue(const char* value, std::size_t valueBytes) {
  if (valueBytes > kModelBufferBytes) return "Unknown";
  char buffer[kModelBufferBytes] = {};
  if (value != nullptr && valueBytes > 0) std::memcpy(buffer, value, valueBytes);
  return ModelFromBuffer(buffer, sizeof buffer);
}

bool CpuinfoModelName(const std::string& cpuinfo, std::string* value) {
  static const char kKey[] = "model name";
  std::size_t lineStart = 0;
  while (lineStart < cpuinfo.size()) {
    std::size_t lineEnd = cpuinfo.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = cpuinfo.size();
    const std::string line = cpuinfo.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.compare(0, sizeof kKey - 1, kKey) != 0) continue;
    // "model name\t: <value>": only tabs and blanks may stand between the key and ':'.
    std::size_t colon = sizeof kKey - 1;
    while (colon < line.size() && (line[colon] == '\t' || line[colon] == ' ')) ++colon;
    if (colon >= line.size() || line[colon] != ':') continue;
    std::size_t start = colon + 1;
    if (start < line.size() && line[start] == ' ') ++start;
    *value = line.substr(start);
    return true;
  }
  return false;
}

// ---- Core counts ---------------------------------------------------------------------------

CoreCounts CountProcessorCores(const unsigned char* buffer, std::size_t length) {
  CoreCounts counts;
  if (buffer == nullptr) return counts;
  std::size_t offset = 0;
  while (length - offset >= kRecordHeaderBytes) {
    const unsigned char* record = buffer + offset;
    const auto relationship = static_cast<uint32_t>(ReadLittleEndian(record, 4));
    const auto size = static_cast<std::size_t>(ReadLittleEndian(record + kRecordSizeOffset, 4));
    // A size that cannot advance, or that reaches past the data, ends the walk.
    if (size < kRecordHeaderBytes || size > length - offset) break;
    if (relationship == kRelationProcessorCore) {
      ++counts.physical;
      uint64_t affinity = 0;
      if (size >= kCoreGroupCountOffset + 2) {
        const auto groups =
            static_cast<std::size_t>(ReadLittleEndian(record + kCoreGroupCountOffset, 2));
        for (std::size_t group = 0; group < groups; ++group) {
          const std::size_t at = kCoreGroupMaskOffset + group * kGroupAffinityBytes;
          if (at + 8 > size) break;
          affinity |= ReadLittleEndian(record + at, 8);
        }
      }
      counts.logical += static_cast<int32_t>(std::bitset<64>(affinity).count());
    }
    offset += size;
  }
  return counts;
}

bool ParseCpuList(const std::string& list, std::vector<int>* cpus) {
  cpus->clear();
  std::string text = list;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  if (text.empty()) return false;
  std::size_t at = 0;
  for (;;) {
    long first = 0;
    long last = 0;
    if (!ParseNumber(text, &at, &first)) return false;
    last = first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!ParseNumber(text, &at, &last) || last < first) return false;
    }
    for (long cpu = first; cpu <= last; ++cpu) cpus->push_back(static_cast<int>(cpu));
    if (at == text.size()) return true;
    if (text[at] != ',') return false;
    ++at;
  }
}

// ---- Features ------------------------------------------------------------------------------

void DecodeCpuFeatures(uint32_t leaf1Ecx, uint32_t leaf1Edx, uint32_t leaf7Ebx,
                       ProcessorReport* report) {
  report->sse = ((leaf1Edx >> 25) & 1u) != 0;
  report->avx = ((leaf1Ecx >> 28) & 1u) != 0;
  report->avx2 = ((leaf7Ebx >> 5) & 1u) != 0;
}

#if SERVICE_HAS_CPUID && !defined(_MSC_VER)
namespace {

// One CPUID query: eax, ebx, ecx, edx into regs. On x86-64 the four registers are named
// directly. <cpuid.h> swaps rbx through a scratch register there, and clang 14 may pick
// as that scratch the register of an output whose value goes unused (edx of the second
// query), which leaves rbx, a register the caller keeps, holding that value: the caller
// then crashes on return.
void Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
#if defined(__x86_64__)
  __asm__ __volatile__("cpuid"
                       : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                       : "a"(leaf), "c"(subleaf));
#else
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(leaf, subleaf, eax, ebx, ecx, edx);
  regs[0] = eax;
  regs[1] = ebx;
  regs[2] = ecx;
  regs[3] = edx;
#endif
}

}  // namespace
#endif

void QueryCpuFeatures(ProcessorReport* report) {
#if SERVICE_HAS_CPUID
#if defined(_MSC_VER)
  int leaf1[4] = {};
  int leaf7[4] = {};
  __cpuidex(leaf1, 1, 0);
  __cpuidex(leaf7, 7, 0);
  DecodeCpuFeatures(static_cast<uint32_t>(leaf1[2]), static_cast<uint32_t>(leaf1[3]),
                    static_cast<uint32_t>(leaf7[1]), report);
#else
  uint32_t leaf1[4] = {};
  uint32_t leaf7[4] = {};
  Cpuid(1, 0, leaf1);
  Cpuid(7, 0, leaf7);
  DecodeCpuFeatures(leaf1[2], leaf1[3], leaf7[1], report);
#endif
#else
  (void)report;  // no CPUID on this processor: the flags stay false
#endif
}

ProcessorReport GatherProcessorReport() {
  ProcessorReport report;
  report.architecture = QueryArchitecture();
  report.model = QueryModel();
  const CoreCounts counts = QueryCoreCounts();
  report.physicalCores = counts.physical;
  report.logicalCores = counts.logical;
  QueryCpuFeatures(&report);
  return report;
}

const ProcessorReport& QueryProcessorReport() {
  static const ProcessorReport kept = GatherProcessorReport();
  return kept;
}

}  // namespace service
