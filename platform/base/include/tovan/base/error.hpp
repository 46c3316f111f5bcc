#pragma once
// The error value of call chains: a top message and the causes below it, outermost
// first. Context is added as the error passes upward ("Failed to ..."); each library's
// typed error converts into it through `to_error` found by argument-dependent lookup.

#include <concepts>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tovan {

class Error {
public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Builds an error from a top message and its causes, outermost first.
  static Error with_causes(std::string message, std::vector<std::string> causes);

  // Returns this error wrapped under a new top message; the old messages become causes.
  [[nodiscard]] Error context(std::string message) &&;
  [[nodiscard]] Error context(std::string message) const&;

  // The top message (the short form).
  [[nodiscard]] const std::string& message() const;
  // The causes below the top message, outermost first.
  [[nodiscard]] std::span<const std::string> causes() const;
  // Every message, top first.
  [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

  // The short form: the top message alone.
  [[nodiscard]] std::string display() const { return message(); }
  // The messages joined by ": ", top first, for one-line logs.
  [[nodiscard]] std::string display_chain() const;
  // The report form: the top message, then "Caused by:" and the causes, numbered when
  // there are two or more.
  [[nodiscard]] std::string report() const;

  friend bool operator==(const Error&, const Error&) = default;

private:
  std::vector<std::string> chain_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

// A typed error converts into Error when `to_error(e)` exists for it.
template <class E>
concept ConvertibleToError = requires(const E& e) {
  { to_error(e) } -> std::same_as<Error>;
};

inline Error to_error(const Error& e) { return e; }

// Adds context to a failed result; a success passes unchanged.
template <class T, class E>
  requires ConvertibleToError<E>
Result<T> with_context(std::expected<T, E> r, std::string message) {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected<Error>(to_error(r.error()).context(std::move(message)));
}

// The monadic steps g++ 12's std::expected lacks.
template <class T, class E, class F>
auto and_then(std::expected<T, E> r, F&& f) -> decltype(std::forward<F>(f)(std::move(*r))) {
  if (!r) {
    return std::unexpected<E>(std::move(r.error()));
  }
  return std::forward<F>(f)(std::move(*r));
}

template <class T, class E, class F>
auto map(std::expected<T, E> r, F&& f)
    -> std::expected<decltype(std::forward<F>(f)(std::move(*r))), E> {
  if (!r) {
    return std::unexpected<E>(std::move(r.error()));
  }
  if constexpr (std::is_void_v<decltype(std::forward<F>(f)(std::move(*r)))>) {
    std::forward<F>(f)(std::move(*r));
    return {};
  } else {
    return std::forward<F>(f)(std::move(*r));
  }
}

template <class T, class E, class F>
auto map_error(std::expected<T, E> r, F&& f)
    -> std::expected<T, decltype(std::forward<F>(f)(std::move(r.error())))> {
  using E2 = decltype(std::forward<F>(f)(std::move(r.error())));
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected<E2>(std::forward<F>(f)(std::move(r.error())));
}

}  // namespace tovan
