// The processor report on POSIX: the architecture from uname, the model from
// /proc/cpuinfo, the core counts from the kernel's CPU topology, the features from CPUID
// on x86.
#include <sys/utsname.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service/platform/processor/processor_report.h"

namespace service {

namespace {

bool ReadWholeFile(const std::string& path, std::string* text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream contents;
  contents << file.rdbuf();
  *text = contents.str();
  return !file.bad();
}

bool ReadNumberFile(const std::string& path, long* value) {
  std::ifstream file(path);
  return static_cast<bool>(file >> *value);
}

}  // namespace

std::string QueryArchitecture() {
  utsname names = {};
  if (uname(&names) != 0) return ArchitectureName(kArchitectureUnknown);
  return ArchitectureName(ArchitectureCodeFromMachine(names.machine));
}

std::string QueryModel() {
  std::string cpuinfo;
  std::string value;
  if (!ReadWholeFile("/proc/cpuinfo", &cpuinfo) || !CpuinfoModelName(cpuinfo, &value)) {
    return "Unknown";
  }
  // The same rule as for the registry value: the text and its NUL in 256 bytes.
  return ModelFromValue(value.c_str(), value.size() + 1);
}

// Logical processors are the online CPUs; physical cores are their distinct (package,
// core) pairs. Either count stays 0 unless the whole topology could be read.
CoreCounts QueryCoreCounts() {
  static const std::string kCpuRoot = "/sys/devices/system/cpu/";
  std::string online;
  std::vector<int> cpus;
  if (!ReadWholeFile(kCpuRoot + "online", &online) || !ParseCpuList(online, &cpus)) {
    return CoreCounts();
  }
  std::set<std::pair<long, long>> cores;
  for (int cpu : cpus) {
    const std::string topology = kCpuRoot + "cpu" + std::to_string(cpu) + "/topology/";
    long package = 0;
    long core = 0;
    if (!ReadNumberFile(topology + "physical_package_id", &package) ||
        !ReadNumberFile(topology + "core_id", &core)) {
      return CoreCounts();
    }
    cores.emplace(package, core);
  }
  CoreCounts counts;
  counts.physical = static_cast<int32_t>(cores.size());
  counts.logical = static_cast<int32_t>(cpus.size());
  return counts;
}

}  // namespace service
