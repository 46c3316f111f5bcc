#pragma once
// The error of the JSON layer: a reader text and, when it was found in JSON text, the
// line and column of the fault.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"

namespace tovan::json {

// A place in JSON text. Lines count from 1; the column counts the bytes of the line up
// to and including the offending byte (all bytes of the line when the text ended early).
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Error {
public:
  explicit Error(std::string message, std::optional<Position> position = std::nullopt)
      : message_(std::move(message)), position_(position) {}

  // The reader text alone, such as "missing field `id`".
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::optional<Position>& position() const { return position_; }
  // The message with " at line L column C" appended when a position is known.
  [[nodiscard]] std::string text() const;

  // An error whose message is `prefix` followed by this error's full text; the position
  // becomes part of the text, so the new error carries none of its own.
  [[nodiscard]] Error wrapped(std::string_view prefix) const;

  friend bool operator==(const Error&, const Error&) = default;

private:
  std::string message_;
  std::optional<Position> position_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message,
                                   std::optional<Position> position = std::nullopt) {
  return std::unexpected<Error>(Error(std::move(message), position));
}

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

tovan::Error to_error(const Error& e);

}  // namespace tovan::json
