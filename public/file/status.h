// The result of the project's own fallible helpers: success, or why not,
// in words a message can carry as they are.
#pragma once

#include <string>
#include <utility>

namespace Quor_R12 {

struct [[nodiscard]] Status {
  static Status Ok() { return Status(); }
  static Status Error(std::string why) {
    Status status;
    status.why = std::move(why);
    return status;
  }

  bool ok() const { return why.empty(); }

  std::string why;  // empty on success, never empty on failure
};

}  // namespace Quor_R12
