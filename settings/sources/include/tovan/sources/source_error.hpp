#pragma once
// How the source operations fail: bad input and sources that cannot be found, or reads,
// writes and encodings that failed. The ACP layer answers the first as invalid params and
// the second as an internal error, with the text as the error's data.

#include <expected>
#include <string>

namespace tovan::sources {

struct SourceError {
  enum class Kind { invalid_params, internal };
  Kind kind = Kind::invalid_params;
  std::string text;
};

template <class T>
using SourceResult = std::expected<T, SourceError>;

[[nodiscard]] inline SourceError invalid_input(std::string text) {
  return {SourceError::Kind::invalid_params, std::move(text)};
}
[[nodiscard]] inline SourceError internal_failure(std::string text) {
  return {SourceError::Kind::internal, std::move(text)};
}

}  // namespace tovan::sources
