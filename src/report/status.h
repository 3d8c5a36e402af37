// What an engine entry point gives back: a code the front ends and tests decide on, and a
// message for the user that names what failed and why.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace delver {

enum class StatusCode : uint8_t {
  kOk = 0,
  kCancelled,        // the user stopped the work; what was done so far stands
  kInvalidArgument,  // a value the caller gave cannot be used
  kNotFound,         // a path, device, partition or entry that is not there
  kAlreadyExists,    // an output that exists and may not be replaced
  kRefused,          // an output that would touch the storage being examined, or a device
  kCannotOpen,       // the system refused to open a path (errno text in the message)
  kReadFailed,
  kWriteFailed,
  kUnsupported,      // a file-system type or layout this operation does not read
  kDamaged,          // on-disk structures that cannot be used
};

class Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}
  static Status Ok() { return {}; }

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

// The code of an open that failed with errno error: a path that is not there, or one the
// system would not open.
inline StatusCode OpenFailureCode(int error) {
  return error == ENOENT ? StatusCode::kNotFound : StatusCode::kCannotOpen;
}

}  // namespace delver
