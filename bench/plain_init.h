// Parts of Init written as plain code: the floor of Init and the processor report's
// lines. Shared by the benchmarks, the instruction-count driver and the Init breakdown
// (which also runs under Wine).
#ifndef BENCH_PLAIN_INIT_H_
#define BENCH_PLAIN_INIT_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace service {
struct ProcessorReport;
}

namespace bench {

// The 99 entries of the manager's map: one small object per distinct key of the module
// table with the same members as a shell, under its key in an ordered map.
class ShellEntries {
 public:
  // Builds one entry per distinct key, its library path made from moduleDirectory as
  // the manager makes it. Returns the number of entries.
  std::size_t Build(const char* moduleDirectory);
  // Calls visit(nick, library path) for every entry, in key order.
  void ForEach(const std::function<void(const std::string&, const std::string&)>& visit) const;
  void Clear();

 private:
  struct Shell;
  std::map<std::string, std::shared_ptr<Shell>, std::less<>> shells_;
};

// The processor report's four lines, as Init logs them.
void LogProcessorLines(const service::ProcessorReport& report);

// Settings as plain code: an ordered map under a mutex, each insert logged as the
// manager's store logs a narrow one.
class PlainSettings {
 public:
  void Insert(const char* key, const char* value);
  bool Has(const char* key);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
};

// The floor of Init: what Init must do, as plain code. The four processor lines (from
// the report kept since the process's first Init), the 99 map entries, the look-up of
// the setting that switches the GPU probe off (the benchmarks always set it), and the
// hidden window with its setting where the platform has one (none on POSIX).
class InitFloor {
 public:
  explicit InitFloor(PlainSettings* settings) : settings_(settings) {}
  ~InitFloor() { Clear(); }
  InitFloor(const InitFloor&) = delete;
  InitFloor& operator=(const InitFloor&) = delete;

  // Returns the number of entries.
  std::size_t Run(const char* moduleDirectory);
  // The entries and the window go.
  void Clear();
  const ShellEntries& entries() const { return entries_; }

 private:
  PlainSettings* settings_;
  ShellEntries entries_;
  void* window_ = nullptr;
};

}  // namespace bench

#endif  // BENCH_PLAIN_INIT_H_
