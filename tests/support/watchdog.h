// Bounds for waits that only a broken build would exceed, and a gate a test holds a
// thread at: a regression that deadlocks becomes a clear failure instead of a hang.
#ifndef TESTS_SUPPORT_WATCHDOG_H_
#define TESTS_SUPPORT_WATCHDOG_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace testing_support {

inline constexpr std::chrono::seconds kGenerous{60};

// Polls `done` until it is true or kGenerous has passed; true when it became true.
bool WaitUntil(const std::function<bool()>& done);

// Reports `what` as a deadlock and ends the process: a stuck thread can be neither joined
// nor left behind. `unstick` runs first, to free what the test itself holds.
[[noreturn]] void FailAsDeadlock(const char* what, const std::function<void()>& unstick = {});

// Runs `step` on a thread of its own; one that does not come back within kGenerous fails
// as a deadlock (FailAsDeadlock).
void WithinBound(const char* what, const std::function<void()>& step,
                 const std::function<void()>& unstick = {});

// Holds the threads that pass it until the test opens it.
class Gate {
 public:
  void Pass();              // marks it entered; waits until it is opened
  bool WaitUntilEntered();  // false after kGenerous
  void Open();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_WATCHDOG_H_
