/*
 * Pairs what failed with why, where a set error code takes precedence over the free-text detail,
 * and turns the pair into text or into the base library's error, with the reason inside and what
 * failed as its context.
 */
#include "tovan/os/error.hpp"

#include <cerrno>

namespace tovan::os {

std::string Error::reason() const {
  if (code) {
    return code.message();
  }
  return detail;
}

std::string Error::display() const {
  std::string r = reason();
  return r.empty() ? what : what + ": " + r;
}

Error system_error(std::string what, int errno_value) {
  return Error{std::move(what), std::error_code(errno_value, std::generic_category()), {}};
}

// Call this before anything else can overwrite errno.
Error system_error(std::string what) { return system_error(std::move(what), errno); }

tovan::Error to_error(const Error& e) {
  std::string r = e.reason();
  if (r.empty()) {
    return tovan::Error(e.what);
  }
  return tovan::Error(std::move(r)).context(e.what);
}

}  // namespace tovan::os
