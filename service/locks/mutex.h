// The manager's mutexes: std::mutex and its scoped lock, in a form clang's thread safety
// analysis understands (thread_annotations.h), so that each lock's contract is written
// at the members it guards and checked wherever they are used.
#ifndef SERVICE_LOCKS_MUTEX_H_
#define SERVICE_LOCKS_MUTEX_H_

#include <condition_variable>
#include <mutex>

#include "service/locks/thread_annotations.h"

namespace service {

// A plain, non-recursive mutex.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, like std::lock_guard. It can also let
// the mutex go for a while and take it again, and wait on a condition variable.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets the mutex go before the end of the scope.
  void Unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  // Takes it again after Unlock.
  void Lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  // Lets the mutex go until `condition` is notified (or wakes spuriously), and holds it
  // again on return: callers wait in a loop on the state the mutex guards.
  void Wait(std::condition_variable& condition) {
    std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
    condition.wait(lock);
    lock.release();  // still held: the scope lets it go
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace service

#endif  // SERVICE_LOCKS_MUTEX_H_
