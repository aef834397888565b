// The GPU encoder capability probe: loads the host's probe library on a thread of its
// own and has it write its findings to "GpuEncodeTypeXml.xml" in a configured directory.
#ifndef SERVICE_PLATFORM_PROBE_GPU_PROBE_H_
#define SERVICE_PLATFORM_PROBE_GPU_PROBE_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "service/locks/mutex.h"
#include "service/platform/os/os.h"
#include "service_api.h"

namespace service {

// Every path on the way, terminator included, has room for this many wide characters.
inline constexpr std::size_t kProbePathChars = 1024;
// Paths of this many characters or more are handed on in their short form.
inline constexpr std::size_t kShortPathThreshold = 260;
inline constexpr const wchar_t kProbeXmlFileName[] = L"/GpuEncodeTypeXml.xml";

// The one probe runner of the process (gpuEncodeProbe). At most one probe thread is held
// at a time: from Start until Join, or until a start under a newer binding finds it
// finished. A probe
// thread owns what it works with (the XML path and the KV_log binding it was started
// with) and never touches the runner, so the runner may go while the thread still runs.
class GpuEncodeTypeXmlPathCls {
 public:
  GpuEncodeTypeXmlPathCls() = default;
  // Never joins: at process exit a probe thread still held is let go.
  ~GpuEncodeTypeXmlPathCls();
  GpuEncodeTypeXmlPathCls(const GpuEncodeTypeXmlPathCls&) = delete;
  GpuEncodeTypeXmlPathCls& operator=(const GpuEncodeTypeXmlPathCls&) = delete;

  // Starts the probe thread for the given NUL-terminated XML path unless there is no
  // current KV_log binding with KVLogEx, or a thread is held (its path then stays). A
  // held thread that has finished and was started under an earlier binding (an earlier
  // manager's, which was not joined because it went outside the exports) is joined and
  // let go first, so that a later manager can still probe. A null path, or one that does
  // not fit kProbePathChars, starts nothing.
  void Start(const wchar_t* path) EXCLUDES(mutex_);
  // Waits for the probe thread, if one is held, and lets it go, so that a later start
  // makes a new one. Called from the probe thread itself it refuses and returns at once.
  void Join() EXCLUDES(mutex_);

 private:
  struct Job;
  struct Progress;
  static int svc(void* job);
  static void Run(Job& job);

  // Guards the held thread and what goes with it. Held while a start checks for a held
  // thread and starts one; never while a Join waits for the thread, and never across a
  // call of the probe library or the host's.
  Mutex mutex_;
  std::unique_ptr<os::Thread> thread_ GUARDED_BY(mutex_);
  // How far the held thread has come; shared with it.
  std::shared_ptr<Progress> progress_ GUARDED_BY(mutex_);
  // The serial of the binding the held thread was started with.
  uint64_t heldBinding_ GUARDED_BY(mutex_) = 0;
  // A Join waits for the thread without holding the mutex, so that the probe thread (or
  // the host code it calls) can still reach Start; meanwhile `joining_` keeps `thread_`
  // held and other Joins wait for the first.
  bool joining_ GUARDED_BY(mutex_) = false;
  std::condition_variable joined_;
};

extern GpuEncodeTypeXmlPathCls gpuEncodeProbe;

// Converts a UTF-8 path into buffer (kProbePathChars wide, NUL-terminated), in its short
// form when it is kShortPathThreshold characters or longer. False, with buffer left
// empty, when the text is not UTF-8, the short form cannot be had, or the result does
// not fit.
bool Utf8ToWidePath(wchar_t* buffer, const char* path);
// Starts a probe for the XML file in directory; false for a null directory, true
// otherwise, whether or not a thread was started. A directory that cannot make a whole
// XML path is logged and starts nothing.
bool StartGpuEncodeProbe(const char* directory);
// Starts a probe for the configured "SetCfgPath"; false when cfg is null or has none.
bool StartGpuEncodeProbeFromCfg(IServiceCfg* cfg);

}  // namespace service

#endif  // SERVICE_PLATFORM_PROBE_GPU_PROBE_H_
