#pragma once
// Early return on failure inside the store's sources. Each library error converts into
// the store's error; the store's own passes unchanged.

#include <utility>

#include "tovan/session/error.hpp"

namespace tovan::session::detail {

inline Error lift(const Error& e) { return e; }
inline Error lift(const sqlite::Error& e) { return from_sqlite(e); }

}  // namespace tovan::session::detail

#define TOVAN_CONCAT_INNER(a, b) a##b
#define TOVAN_CONCAT(a, b) TOVAN_CONCAT_INNER(a, b)

// TRY(auto x, expr): binds the value of a successful expected, or returns its error.
#define TRY(decl, expr)                                                                  \
  auto&& TOVAN_CONCAT(try_r_, __LINE__) = (expr);                                        \
  if (!TOVAN_CONCAT(try_r_, __LINE__)) {                                                 \
    return std::unexpected(::tovan::session::detail::lift(TOVAN_CONCAT(try_r_, __LINE__).error())); \
  }                                                                                      \
  decl = std::move(*TOVAN_CONCAT(try_r_, __LINE__))

// TRY_VOID(expr): for expected<void, E>.
#define TRY_VOID(expr)                                                                   \
  do {                                                                                   \
    auto&& try_v_ = (expr);                                                              \
    if (!try_v_) {                                                                       \
      return std::unexpected(::tovan::session::detail::lift(try_v_.error()));            \
    }                                                                                    \
  } while (0)
