#pragma once
// The store's sources pass failures on with TOVAN_TRY(..., detail::lift): each library
// error converts into the store's error; the store's own passes unchanged.

#include "tovan/base/try.hpp"
#include "tovan/session/error.hpp"

namespace tovan::session::detail {

struct Lift {
  Error operator()(const Error& e) const { return e; }
  Error operator()(const sqlite::Error& e) const { return from_sqlite(e); }
};
inline constexpr Lift lift{};

}  // namespace tovan::session::detail
