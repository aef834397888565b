/*
 * Bounds every wait by kGenerous. WaitUntil polls once a millisecond, and WithinBound runs a step
 * on its own thread, ending the process through FailAsDeadlock if the step does not come back in
 * time. Gate keeps a thread at one point until the test opens it, and it lets the test wait until
 * that thread has arrived.
 */
#include "tests/support/watchdog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testing_support {

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void WithinBound(const char* what, const std::function<void()>& step,
                 const std::function<void()>& unstick) {
  std::atomic<bool> done{false};
  std::thread runner([&] {
    step();
    done = true;
  });
  // The join comes only after success: FailAsDeadlock never returns, so a stuck runner is never
  // waited on.
  if (!WaitUntil([&] { return done.load(); })) FailAsDeadlock(what, unstick);
  runner.join();
}

void FailAsDeadlock(const char* what, const std::function<void()>& unstick) {
  std::fprintf(stderr, "FAILED: %s did not come back within %d s: a deadlock\n", what,
               static_cast<int>(kGenerous.count()));
  std::fflush(stderr);
  if (unstick) unstick();
  // _Exit ends the process without running destructors or atexit handlers, so nothing waits on the
  // stuck thread.
  std::_Exit(1);
}

void Gate::Pass() {
  std::unique_lock<std::mutex> lock(mutex_);
  entered_ = true;
  changed_.notify_all();
  // Notifying before waiting wakes WaitUntilEntered; the one condition variable carries both
  // changes, and the predicate tells them apart.
  changed_.wait(lock, [this] { return open_; });
}

bool Gate::WaitUntilEntered() {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, kGenerous, [this] { return entered_; });
}

void Gate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

}  // namespace testing_support
