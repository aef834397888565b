// The GPU encoder capability probe: loads the host's probe library on a thread of its
// own and has it write its findings to "GpuEncodeTypeXml.xml" in a configured directory.
#ifndef SERVICE_PLATFORM_GPU_PROBE_H_
#define SERVICE_PLATFORM_GPU_PROBE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "os.h"
#include "service_api.h"

namespace service {

inline constexpr std::size_t kProbePathChars = 1024;

class GpuEncodeTypeXmlPathCls {
 public:
  GpuEncodeTypeXmlPathCls() = default;
  ~GpuEncodeTypeXmlPathCls();
  GpuEncodeTypeXmlPathCls(const GpuEncodeTypeXmlPathCls&) = delete;
  GpuEncodeTypeXmlPathCls& operator=(const GpuEncodeTypeXmlPathCls&) = delete;

  // Starts the probe thread for the given XML path unless KVLogEx is unbound or a
  // thread is already held.
  void Start(const wchar_t* xmlPath);
  // Waits for the probe thread, if one is held, and lets it go.
  void Join();

 private:
  static int svc(void* self);

  std::unique_ptr<os::Thread> thread;
  std::mutex mutex;
  int32_t probed = 0;
  wchar_t xmlPath[kProbePathChars] = {};
};

extern GpuEncodeTypeXmlPathCls gpuEncodeProbe;

// Converts a UTF-8 path into buffer (kProbePathChars wide), in its short form when it
// is 260 characters or longer. False when it does not fit or has no short form.
bool Utf8ToWidePath(wchar_t* buffer, const char* path);
// Starts a probe for directory; false for a null directory, true otherwise.
bool StartGpuEncodeProbe(const char* directory);
// Starts a probe for the configured "SetCfgPath"; false when cfg is null or has none.
bool StartGpuEncodeProbeFromCfg(IServiceCfg* cfg);

}  // namespace service

#endif  // SERVICE_PLATFORM_GPU_PROBE_H_
