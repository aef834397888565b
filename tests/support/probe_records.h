// Reads back what the GPU probe reported through the KV_log stand-in and what it handed
// the kvCUDA stand-in. Tests that use it link the probe_records library, which loads both
// stand-ins.
#ifndef TESTS_SUPPORT_PROBE_RECORDS_H_
#define TESTS_SUPPORT_PROBE_RECORDS_H_

#include <string>
#include <vector>

namespace testing_support {

// Every text KVLogEx was given, in order.
std::vector<std::wstring> ProbeMessages();
// The XML path of the last AutoCheckGpuEncodeToXml call; "<none>" before any.
std::wstring LastProbePath();

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PROBE_RECORDS_H_
