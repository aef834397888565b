// Parts of Init written as plain code: the floor of Init (its map entries) and the
// processor report's lines. Shared by the benchmarks, the instruction-count driver and
// the Init breakdown (which also runs under Wine).
#ifndef BENCH_PLAIN_INIT_H_
#define BENCH_PLAIN_INIT_H_

#include <functional>
#include <map>
#include <memory>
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

}  // namespace bench

#endif  // BENCH_PLAIN_INIT_H_
