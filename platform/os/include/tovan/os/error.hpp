#pragma once
// The error of the OS layer: what was being done ("Failed to open /x") and why, as the
// system's error code or, for failures that have no code, a text.

#include <expected>
#include <string>
#include <system_error>

#include "tovan/base/error.hpp"

namespace tovan::os {

struct Error {
  // What failed, e.g. "Failed to rename /a/.b.tmp to /a/b".
  std::string what;
  // The system's reason; empty for failures that have none.
  std::error_code code;
  // The reason as text when there is no code.
  std::string detail;

  // The reason alone: the system's text ("Permission denied") or the detail.
  [[nodiscard]] std::string reason() const;
  // "what: reason", or what alone when there is no reason.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

// An error from errno (or the given code) for the step described by `what`.
[[nodiscard]] Error system_error(std::string what, int errno_value);
[[nodiscard]] Error system_error(std::string what);  // reads errno
[[nodiscard]] inline std::unexpected<Error> fail_errno(std::string what) {
  return std::unexpected(system_error(std::move(what)));
}
[[nodiscard]] inline std::unexpected<Error> fail_errno(std::string what, int errno_value) {
  return std::unexpected(system_error(std::move(what), errno_value));
}
[[nodiscard]] inline std::unexpected<Error> fail_with(std::string what, std::string detail) {
  return std::unexpected(Error{std::move(what), {}, std::move(detail)});
}

// The chain form: `what` on top of the reason.
[[nodiscard]] tovan::Error to_error(const Error& e);

}  // namespace tovan::os
