// The GPU encoder capability probe. A start builds the XML file's full path, and the probe
// thread loads the host's probe library from the application's directory, hands it that
// path and reports the outcome through KVLogEx.
//
// Every path is built in a buffer of kProbePathChars wide characters. A directory or
// application path that leaves no room for what must follow it, or whose short form
// cannot be had, starts no probe and is logged: the probe library is never handed a cut
// path, nor the bare file name.
#include "service/platform/probe/gpu_probe.h"

#include <atomic>
#include <cwchar>
#include <string>
#include <utility>

#include "service/platform/hostlibs/host_bindings.h"
#include "service/platform/hostlibs/host_libs.h"
#include "service/platform/hostlibs/log.h"
#include "service/platform/probe/probe_messages.h"

namespace service {

GpuEncodeTypeXmlPathCls gpuEncodeProbe;

namespace {

// The runner whose probe thread the calling thread is, if any.
thread_local const GpuEncodeTypeXmlPathCls* t_probeRunner = nullptr;

template <std::size_t N>
constexpr std::size_t TextLength(const wchar_t (&)[N]) {
  return N - 1;
}

// The length of a NUL-terminated text, looking at most at `limit` characters; `limit`
// when no NUL is among them.
std::size_t BoundedLength(const wchar_t* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != L'\0') ++length;
  return length;
}

// Appends `tail` to the NUL-terminated text in `buffer` (kProbePathChars wide). False,
// with the buffer unchanged, when the whole would not fit.
bool AppendWhole(wchar_t* buffer, const wchar_t* tail) {
  const std::size_t length = BoundedLength(buffer, kProbePathChars);
  const std::size_t tailLength = std::wcslen(tail);
  if (length + tailLength + 1 > kProbePathChars) return false;
  std::wmemcpy(buffer + length, tail, tailLength + 1);
  return true;
}

// The most GetAppPath may write, terminator included: the size the host library's
// contract gives it. Less than the buffer holds, so an answer that fills it all is seen.
constexpr int32_t kAppPathUnits = 511;

// Asks GetAppPath (the probe's own binding's entry) for the application's directory (into
// appDirectory, kProbePathChars wide and zeroed) and builds the probe library's path in
// libraryPath. Only a whole, absolute directory is used: an empty answer would name a file
// at the root of the current drive, a relative one a file below the working directory, and
// one that fills all the units it was given may have been cut, naming a sibling folder
// whose name is a prefix of the real one. Each of those is logged and gives false, as does
// an unbound GetAppPath (silently).
bool ProbeLibraryPath(hostlib::GetAppPathFn getAppPath, wchar_t* appDirectory,
                      wchar_t* libraryPath) {
  if (getAppPath == nullptr) return false;
  getAppPath(appDirectory, kAppPathUnits);
  const std::size_t length = BoundedLength(appDirectory, kProbePathChars);
  const std::wstring directory(appDirectory, length);
  const char* refused = nullptr;
  if (length == 0) {
    refused = "is empty";
  } else if (length + 1 + TextLength(hostlib::kKvCudaLibraryName) + 1 > kProbePathChars) {
    SERVICE_LOG(kLogFailure, "%s[%d] %s app path[%s] leaves no room for the probe library",
                logpos::kProbeAppPathTooLong.source, logpos::kProbeAppPathTooLong.number,
                "service::GpuEncodeTypeXmlPathCls::svc", os::WideToUtf8(directory).c_str());
    return false;
  } else if (length + 1 >= static_cast<std::size_t>(kAppPathUnits)) {
    refused = "fills all the units it was given and may have been cut";
  } else if (!os::IsAbsolutePath(directory)) {
    refused = "is not an absolute path";
  }
  if (refused != nullptr) {
    SERVICE_LOG(kLogFailure, "%s[%d] %s app path[%s] %s: no probe",
                logpos::kProbeAppPathRefused.source, logpos::kProbeAppPathRefused.number,
                "service::GpuEncodeTypeXmlPathCls::svc", os::WideToUtf8(directory).c_str(),
                refused);
    return false;
  }
  std::wmemcpy(libraryPath, appDirectory, length);
  libraryPath[length] = L'/';
  std::wmemcpy(libraryPath + length + 1, hostlib::kKvCudaLibraryName,
               TextLength(hostlib::kKvCudaLibraryName) + 1);
  return true;
}

}  // namespace

// ---- Starting a probe ----------------------------------------------------------------------

bool Utf8ToWidePath(wchar_t* buffer, const char* path) {
  if (buffer == nullptr) return false;
  buffer[0] = L'\0';
  if (path == nullptr) return false;
  os::Result<std::wstring> converted = os::Utf8ToWide(path);
  if (!converted) return false;
  std::wstring wide = std::move(converted).value();
  if (wide.size() >= kShortPathThreshold) {
    os::Result<std::wstring> shortForm = os::ShortPath(wide);
    if (!shortForm || shortForm.value().empty()) return false;
    wide = std::move(shortForm).value();
  }
  if (wide.size() + 1 > kProbePathChars) return false;
  std::wmemcpy(buffer, wide.c_str(), wide.size() + 1);
  return true;
}

bool StartGpuEncodeProbe(const char* directory) {
  wchar_t path[kProbePathChars] = {};
  if (directory == nullptr) return false;
  // No probe can start before a manager has bound the host's log library; the path is
  // not even looked at then.
  if (hostlib::KVLogEx.load() == nullptr) return true;
  if (!Utf8ToWidePath(path, directory) || !AppendWhole(path, kProbeXmlFileName)) {
    SERVICE_LOG(kLogFailure, "%s[%d] %s dir[%s] makes no whole probe path",
                logpos::kProbeDirectoryTooLong.source, logpos::kProbeDirectoryTooLong.number,
                "service::StartGpuEncodeProbe", directory);
    return true;
  }
  gpuEncodeProbe.Start(path);
  return true;
}

bool StartGpuEncodeProbeFromCfg(IServiceCfg* cfg) {
  if (cfg == nullptr) return false;
  const char* directory = cfg->Get("SetCfgPath");
  if (directory == nullptr) return false;
  return StartGpuEncodeProbe(directory);
}

// ---- The probe runner ----------------------------------------------------------------------

// What one probe thread owns. The binding keeps the KV_log library (and so the entries
// the thread calls) loaded until the thread is done with it, whatever happens to the
// manager that bound it meanwhile.
struct GpuEncodeTypeXmlPathCls::Job {
  const GpuEncodeTypeXmlPathCls* runner = nullptr;  // compared, never used
  wchar_t xmlPath[kProbePathChars] = {};
  hostlib::KvLogBindingPtr binding;
  std::shared_ptr<Progress> progress;
};

// What the runner and its probe thread share.
struct GpuEncodeTypeXmlPathCls::Progress {
  std::atomic<bool> finished{false};  // set once the thread has done its work
};

GpuEncodeTypeXmlPathCls::~GpuEncodeTypeXmlPathCls() = default;

void GpuEncodeTypeXmlPathCls::Start(const wchar_t* path) {
  // The binding is taken now and handed to the thread, so the library it calls stays
  // loaded even if the manager that bound it goes while the probe runs.
  hostlib::KvLogBindingPtr binding = hostlib::CurrentKvLog();
  if (!binding || binding->entries().kvLogEx == nullptr) return;
  if (path == nullptr) return;
  const std::size_t length = BoundedLength(path, kProbePathChars);
  if (length == kProbePathChars) return;  // no room for its terminator: never cut it

  // The check for a held thread and the start of a new one, one step for other starts and
  // Joins; the probe thread never takes it, so a finished one is joined under it.
  MutexLock lock(mutex_);
  if (thread_ && !joining_ && heldBinding_ != binding->serial() && progress_->finished.load()) {
    // A probe of an earlier manager, done with its work: the wait is only for the
    // thread's own exit.
    thread_->Join();
    thread_.reset();
    progress_.reset();
  }
  if (thread_) return;  // the held thread keeps its path
  auto job = std::make_unique<Job>();
  job->runner = this;
  std::wmemcpy(job->xmlPath, path, length + 1);
  const uint64_t serial = binding->serial();
  job->binding = std::move(binding);
  job->progress = std::make_shared<Progress>();
  std::shared_ptr<Progress> started = job->progress;
  os::Result<std::unique_ptr<os::Thread>> launched =
      os::StartThread(&GpuEncodeTypeXmlPathCls::svc, job.get());
  if (!launched) {
    SERVICE_LOG(kLogFailure, "%s[%d] %s probe thread could not be started reason[%s]",
                logpos::kProbeThreadNotStarted.source, logpos::kProbeThreadNotStarted.number,
                "service::GpuEncodeTypeXmlPathCls::Start", launched.error().Describe().c_str());
    return;
  }
  thread_ = std::move(launched).value();
  static_cast<void>(job.release());  // the thread owns it now
  progress_ = std::move(started);
  heldBinding_ = serial;
}

void GpuEncodeTypeXmlPathCls::Join() {
  // Waiting for ourselves would never end; this also keeps the probe thread from waiting
  // for a Join that waits for it.
  if (t_probeRunner == this) return;
  // The held thread's hand-over alone: the wait for it runs with the mutex let go.
  MutexLock lock(mutex_);
  while (joining_) lock.Wait(joined_);
  if (!thread_) return;
  joining_ = true;
  os::Thread* running = thread_.get();
  lock.Unlock();
  running->Join();
  lock.Lock();
  thread_.reset();
  progress_.reset();
  joining_ = false;
  joined_.notify_all();
}

int GpuEncodeTypeXmlPathCls::svc(void* raw) {
  std::unique_ptr<Job> job(static_cast<Job*>(raw));
  t_probeRunner = job->runner;
  Run(*job);
  // Finished with its work: a later start may join it now (it only waits for the rest
  // of this function and the thread's exit).
  job->progress->finished = true;
  job.reset();  // the binding goes; with the last holder, the library is freed here
  return 0;
}

void GpuEncodeTypeXmlPathCls::Run(Job& job) {
  const hostlib::KvLogEntries& entries = job.binding->entries();
  wchar_t appDirectory[kProbePathChars] = {};
  wchar_t libraryPath[kProbePathChars] = {};
  const wchar_t* message = kProbeMessageLoadFailed;

  // Without GetAppPath, or with an answer that cannot be trusted, there is no directory
  // to load the probe library from.
  os::LibraryHandle library = nullptr;
  if (ProbeLibraryPath(entries.getAppPath, appDirectory, libraryPath)) {
    // Never freed: the probe library stays loaded for the life of the process.
    library = os::LoadLibraryWide(libraryPath).value();
  }

  if (library != nullptr) {
    auto probe = reinterpret_cast<hostlib::AutoCheckGpuEncodeToXmlFn>(
        os::FindSymbol(library, "AutoCheckGpuEncodeToXml"));
    if (probe == nullptr) {
      message = kProbeMessageEntryMissing;
    } else {
      probe(job.xmlPath);
      message = kProbeMessageSuccess;
    }
  }

  entries.kvLogEx(message);  // checked when the probe was started
}

}  // namespace service
