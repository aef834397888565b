// STUB: replaced by the GPU encoder probe.
#include "gpu_probe.h"

namespace service {
GpuEncodeTypeXmlPathCls gpuEncodeProbe;
GpuEncodeTypeXmlPathCls::~GpuEncodeTypeXmlPathCls() = default;
void GpuEncodeTypeXmlPathCls::Start(const wchar_t*) {}
void GpuEncodeTypeXmlPathCls::Join() {}
int GpuEncodeTypeXmlPathCls::svc(void*) { return 0; }
bool Utf8ToWidePath(wchar_t*, const char*) { return false; }
// Reports true for any non-null directory and false for null; it starts no thread and writes no
// file, so "true" says only that a directory was given.
bool StartGpuEncodeProbe(const char* directory) { return directory != nullptr; }
bool StartGpuEncodeProbeFromCfg(IServiceCfg*) { return false; }
// The C-linkage export the host calls by name; its result is exactly StartGpuEncodeProbe's.
extern "C" SERVICE_MGR_API bool ZolServiceHelpTestEncoder(const char* directory) {
  return StartGpuEncodeProbe(directory);
}
}  // namespace service
