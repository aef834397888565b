// Code the lock contracts must accept (CASE 0) and code they must refuse (CASE 1 and up),
// compiled by lock_contracts_test.cmake with clang's -Wthread-safety -Werror. Each refused
// case breaks one contract the manager relies on; if the annotations stopped reaching the
// compiler, they would all compile and the test would fail.
#include <condition_variable>

#include "service/locks/mutex.h"
#include "service/manager/hosting/owned_mutex.h"

namespace {

class Counter {
 public:
  void Add() EXCLUDES(mutex_) {
    service::MutexLock lock(mutex_);
    ++count_;
  }
  void AddLocked() REQUIRES(mutex_) { ++count_; }
  void WaitForZero() EXCLUDES(mutex_) {
    service::MutexLock lock(mutex_);
    while (count_ != 0) lock.Wait(changed_);
    lock.Unlock();
    Add();  // takes the mutex itself: allowed once it is let go
    lock.Lock();
    AddLocked();
  }
#if CASE == 1
  // A guarded member read without its mutex.
  int Peek() { return count_; }
#elif CASE == 2
  // A function that requires the mutex, called without it.
  void AddTwice() { AddLocked(); }
#elif CASE == 3
  // A function that takes the mutex itself, called with it held (a self-deadlock).
  void AddUnderLock() {
    service::MutexLock lock(mutex_);
    Add();
  }
#elif CASE == 4
  // A guarded member written after the scope let the mutex go.
  void AddAfterUnlock() {
    service::MutexLock lock(mutex_);
    lock.Unlock();
    ++count_;
  }
#elif CASE == 5
  // A mutex taken and never let go.
  void Leak() { mutex_.lock(); }
#endif

 private:
  service::Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
  std::condition_variable changed_;
};

class Shell {
 public:
  // What the module shell does when a module calls back from under its lock.
  void Release() {
    if (mutex_.HeldByThisThread()) {
      mutex_.AssertHeld();
      TakeIdle();
      return;
    }
    mutex_.lock();
    TakeIdle();
    mutex_.unlock();
  }
#if CASE == 6
  // Without the check the analysis does not know the mutex is held.
  void ReleaseUnchecked() { TakeIdle(); }
#endif

 private:
  void TakeIdle() REQUIRES(mutex_) { idle_ = true; }
  service::OwnedMutex mutex_;
  bool idle_ GUARDED_BY(mutex_) = false;
};

}  // namespace

int main() {
  Counter counter;
  counter.Add();
  Shell shell;
  shell.Release();
  return 0;
}
