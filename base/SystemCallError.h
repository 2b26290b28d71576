#pragma once
// A failed system call: which call and the errno it left. The one error type every platform layer
// throws for a call that failed, so callers above can tell "socket" from "recvmsg" and show the
// same text everywhere. Message: "<call> failed: <strerror(code)>", e.g.
// "socket failed: Permission denied".
#include <cstdint>
#include <stdexcept>
#include <string>

namespace hearthwall {

class SystemCallError : public std::runtime_error {
 public:
  SystemCallError(std::string call, std::int32_t code);

  const std::string& call() const noexcept { return call_; }
  std::int32_t code() const noexcept { return code_; }
  std::string message() const { return what(); }

  friend bool operator==(const SystemCallError& a, const SystemCallError& b) {
    return a.call_ == b.call_ && a.code_ == b.code_;
  }

 private:
  std::string call_;
  std::int32_t code_;
};

}  // namespace hearthwall
