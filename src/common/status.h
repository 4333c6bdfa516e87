#pragma once
#include <string>
#include <utility>

namespace elvan::common {

// Outcome of an operation that can fail for a reason the teacher must read.
struct Status {
  bool ok = true;
  std::string message;  // French, for a message box; empty when ok

  static Status success() { return {}; }
  static Status failure(std::string why) { return {false, std::move(why)}; }
  explicit operator bool() const { return ok; }
};

}  // namespace elvan::common
