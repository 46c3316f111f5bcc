#pragma once
// Early return on a failed std::expected, the one way every library passes an error on.
//
//   TOVAN_TRY(auto x, parse(text));                 // x is the value; a failure is returned
//   TOVAN_TRY(const auto& row, step(stmt), to_error);  // the error converted on its way out
//   TOVAN_TRY_VOID(write(file));                   // checks only; a value is dropped
//   TOVAN_CO_TRY(auto x, co_await fetch(url));      // the same with co_return, in coroutines
//   TOVAN_CO_TRY_VOID(co_await flush(stream));
//
// The error leaves as std::unexpected(error), so the function's own error type takes it by
// its usual conversion; the optional last argument maps it first (any callable taking the
// error). The result of an expression that names an object is copied from, never moved
// from; a temporary is moved. TOVAN_TRY declares, so it cannot be the body of an unbraced
// `if`; an expression with a comma outside parentheses needs parentheses of its own.

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace tovan::base::try_detail {

template <class E>
auto try_failure(E&& error) {
  return std::unexpected<std::remove_cvref_t<E>>(std::forward<E>(error));
}

template <class E, class F>
auto try_failure(E&& error, F&& convert) {
  using Converted = std::remove_cvref_t<std::invoke_result_t<F, E>>;
  return std::unexpected<Converted>(std::invoke(std::forward<F>(convert), std::forward<E>(error)));
}

}  // namespace tovan::base::try_detail

#define TOVAN_TRY_CAT_INNER(a, b) a##b
#define TOVAN_TRY_CAT(a, b) TOVAN_TRY_CAT_INNER(a, b)
#define TOVAN_TRY_RESULT TOVAN_TRY_CAT(tovan_try_result_, __LINE__)
#define TOVAN_TRY_FORWARD(r) std::forward<decltype(r)>(r)

#define TOVAN_TRY_BIND(ret, decl, expr, ...)                                                          \
  auto&& TOVAN_TRY_RESULT = (expr);                                                                 \
  if (!TOVAN_TRY_RESULT) {                                                                          \
    ret ::tovan::base::try_detail::try_failure(TOVAN_TRY_FORWARD(TOVAN_TRY_RESULT).error() __VA_OPT__(, ) __VA_ARGS__); \
  }                                                                                                 \
  decl = *TOVAN_TRY_FORWARD(TOVAN_TRY_RESULT)

#define TOVAN_TRY_CHECK(ret, expr, ...)                                                               \
  do {                                                                                              \
    auto&& tovan_try_checked_ = (expr);                                                             \
    if (!tovan_try_checked_) {                                                                      \
      ret ::tovan::base::try_detail::try_failure(TOVAN_TRY_FORWARD(tovan_try_checked_).error() __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                                               \
  } while (false)

#define TOVAN_TRY(decl, expr, ...) TOVAN_TRY_BIND(return, decl, expr __VA_OPT__(, ) __VA_ARGS__)
#define TOVAN_TRY_VOID(expr, ...) TOVAN_TRY_CHECK(return, expr __VA_OPT__(, ) __VA_ARGS__)
#define TOVAN_CO_TRY(decl, expr, ...) TOVAN_TRY_BIND(co_return, decl, expr __VA_OPT__(, ) __VA_ARGS__)
#define TOVAN_CO_TRY_VOID(expr, ...) TOVAN_TRY_CHECK(co_return, expr __VA_OPT__(, ) __VA_ARGS__)
