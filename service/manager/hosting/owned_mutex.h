// A plain mutex that knows which thread holds it.
#ifndef SERVICE_MANAGER_HOSTING_OWNED_MUTEX_H_
#define SERVICE_MANAGER_HOSTING_OWNED_MUTEX_H_

#include <atomic>
#include <mutex>
#include <thread>

#include "service/locks/thread_annotations.h"

namespace service {

// A non-recursive mutex that records its holder, so that code which may be reached again
// from under it on the same thread (a module calling back into the manager) can see that
// and refuse instead of deadlocking. The record is read without the mutex: the holder's
// id is set right after locking and cleared right before unlocking, so a thread finds its
// own id there exactly while it holds the mutex, whoever else reads meanwhile.
class CAPABILITY("mutex") OwnedMutex {
 public:
  OwnedMutex() = default;
  OwnedMutex(const OwnedMutex&) = delete;
  OwnedMutex& operator=(const OwnedMutex&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
  }
  // Never from the holder itself (check HeldByThisThread first).
  bool try_lock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id());
    return true;
  }
  void unlock() RELEASE() {
    owner_.store(std::thread::id());
    mutex_.unlock();
  }
  bool HeldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }
  // Tells the analysis what a true HeldByThisThread found: this thread holds the mutex
  // further up its stack. Checks nothing itself.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{std::thread::id()};
};

}  // namespace service

#endif  // SERVICE_MANAGER_HOSTING_OWNED_MUTEX_H_
