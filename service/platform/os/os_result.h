// What the thin OS layer hands back from a call that can fail: the value, or the
// platform's own code and text for the failure. The callers log the text; none of them
// has to ask the platform again (GetLastError, errno, dlerror) after the fact, when
// another call may have changed the answer.
#ifndef SERVICE_PLATFORM_OS_OS_RESULT_H_
#define SERVICE_PLATFORM_OS_OS_RESULT_H_

#include <string>
#include <utility>

namespace service::os {

// What the platform said about a failed call: its error code and its own message.
struct Error {
  int code = 0;      // the platform's error code; 0 where it gives none (dlopen)
  std::string text;  // the platform's message, without a trailing line break

  // "error <code>: <text>", or the text alone where there is no code.
  std::string Describe() const {
    return code == 0 ? text : "error " + std::to_string(code) + ": " + text;
  }
};

// The platform's message for one of its error codes (Windows: the system's message for a
// GetLastError code; POSIX: the C library's for an errno value). Never an empty text.
Error SystemError(int code);

// A value, or the error that kept the call from producing one. A failure's value is the
// type's default (an empty text, a null pointer), so code that only wants "the value or
// nothing" may read it without checking first.
template <typename T>
class Result {
 public:
  // A success. Implicit, so that a function returns its value as it is.
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(T value) : value_(std::move(value)) {}
  // A failure. Implicit, so that a function returns its error as it is.
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }

  const T& value() const& { return value_; }
  T& value() & { return value_; }
  T&& value() && { return std::move(value_); }
  // Empty (code 0, no text) for a success.
  const Error& error() const { return error_; }

 private:
  T value_{};
  Error error_;
  bool ok_ = true;
};

// The outcome of a call that produces nothing but may fail.
template <>
class Result<void> {
 public:
  Result() = default;
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace service::os

#endif  // SERVICE_PLATFORM_OS_OS_RESULT_H_
