// When a provider's stored sign-in runs out, read from the token file it keeps.
#pragma once

#include <optional>

#include "tovan/base/json.hpp"
#include "tovan/base/time.hpp"

namespace tovan::provider_registry {

// The first expiry found depth-first in key order ("expires_at", then "expires_on"). An object
// holding a non-empty "refresh_token" renews itself: it and everything under it count as no
// expiry.
std::optional<SystemTime> find_token_expiry(const Json& document);

// Whole seconds since 1970 (negative before it), or RFC 3339 text; none for anything else or
// for a time the clock cannot hold.
std::optional<SystemTime> expiry_from_value(const Json& value);

}  // namespace tovan::provider_registry
