/*
 * Turns an error into message text with line and column when known; wrapping folds the position
 * into the message, so it is not added twice.
 */
#include "tovan/json/error.hpp"

#include <fmt/format.h>

namespace tovan::json {

std::string Error::text() const {
  if (!position_ || position_->line == 0) {
    return message_;
  }
  return fmt::format("{} at line {} column {}", message_, position_->line, position_->column);
}

Error Error::wrapped(std::string_view prefix) const {
  std::string s(prefix);
  s += text();
  return Error(std::move(s));
}

tovan::Error to_error(const Error& e) { return tovan::Error(e.text()); }

}  // namespace tovan::json
