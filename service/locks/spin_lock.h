// A lock for a few instructions' worth of work: a flag that waiters spin on.
#ifndef SERVICE_LOCKS_SPIN_LOCK_H_
#define SERVICE_LOCKS_SPIN_LOCK_H_

#include <atomic>
#include <thread>

#include "service/locks/thread_annotations.h"

namespace service {

// One byte, no system object, never fails. A waiter reads the flag until it looks free
// before it tries to take it (the cache line stays shared while it waits) and gives its
// time slice away between reads, so a holder that was preempted gets to run. Only for
// short critical sections that call no code outside the manager and wait for nothing.
class CAPABILITY("mutex") SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void lock() ACQUIRE() {
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() RELEASE() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// Holds a SpinLock from construction to destruction.
class SCOPED_CAPABILITY SpinLockHold {
 public:
  explicit SpinLockHold(SpinLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~SpinLockHold() RELEASE() { lock_.unlock(); }
  SpinLockHold(const SpinLockHold&) = delete;
  SpinLockHold& operator=(const SpinLockHold&) = delete;

 private:
  SpinLock& lock_;
};

}  // namespace service

#endif  // SERVICE_LOCKS_SPIN_LOCK_H_
