/*
 * Digs an expiry time out of a token document of unknown shape. The search walks arrays and
 * objects depth first and hands the values under two known keys to a converter that takes whole
 * seconds since 1970 or an RFC 3339 text. The first readable time wins; finding none gives an
 * empty optional.
 */
#include "tovan/provider_registry/token_expiry.hpp"

#include <chrono>
#include <cstdint>
#include <limits>

namespace tovan::provider_registry {

std::optional<SystemTime> expiry_from_value(const Json& value) {
  using std::chrono::seconds;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    const std::int64_t count = value.get<std::int64_t>();
    // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
    constexpr std::int64_t kLimit = std::chrono::duration_cast<seconds>(SystemTime::duration::max()).count() - 1;
    // The limit comes to 9223372035 seconds; a larger count would overflow when turned into
    // nanoseconds.
    if (count > kLimit || count < -kLimit) return std::nullopt;
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(seconds(count)));
  }
  if (value.is_string()) {
    auto time = parse_rfc3339(value.get_ref<const std::string&>(), Rfc3339Reading::lenient);
    if (time) return *time;
  }
  return std::nullopt;
}

std::optional<SystemTime> find_token_expiry(const Json& document) {
  if (document.is_array()) {
    for (const auto& item : document) {
      if (auto found = find_token_expiry(item)) return found;
    }
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  // A non-empty refresh token ends the search of this object and its members; its neighbours are
  // still searched.
  if (auto renewal = document.find("refresh_token");
      renewal != document.end() && renewal->is_string() && !renewal->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  // An unreadable expires_at falls through to expires_on, then to the nested members.
  for (const char* key : {"expires_at", "expires_on"}) {
    if (auto it = document.find(key); it != document.end()) {
      if (auto time = expiry_from_value(*it)) return time;
    }
  }
  for (const auto& [key, member] : document.items()) {
    if (auto found = find_token_expiry(member)) return found;
  }
  return std::nullopt;
}

}  // namespace tovan::provider_registry
