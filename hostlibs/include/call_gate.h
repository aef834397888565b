// A gate a stand-in's entry passes through, which a test can close to keep callers
// waiting there (and count them) until it opens it again.
#ifndef HOSTLIBS_INCLUDE_CALL_GATE_H_
#define HOSTLIBS_INCLUDE_CALL_GATE_H_

#include <condition_variable>
#include <mutex>

namespace hostlib {

class CallGate {
 public:
  // Returns at once while the gate is open; waits while it is closed.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    opened_.wait(lock, [this] { return !closed_; });
    --waiting_;
  }
  void Close(bool closed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = closed;
    }
    opened_.notify_all();
  }
  // The callers waiting at the gate now.
  int Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
  int waiting_ = 0;
};

}  // namespace hostlib

#endif  // HOSTLIBS_INCLUDE_CALL_GATE_H_
