#pragma once
// Times as the session database holds them: SQLite's own date-time text, RFC 3339 text,
// Unix seconds or Julian day numbers; and message times that may be milliseconds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tovan/base/time.hpp"

namespace tovan::session {

// Message times above this are milliseconds; this value itself is seconds.
inline constexpr std::int64_t millisecond_threshold = 10'000'000'000;

// A stored message time as whole seconds.
[[nodiscard]] constexpr std::int64_t normalize_message_time(std::int64_t value) {
  return value > millisecond_threshold ? value / 1000 : value;
}

// The latest-message time of a stored message time (seconds or milliseconds), in whole
// seconds; nothing outside the representable date range.
[[nodiscard]] std::optional<std::chrono::sys_seconds> last_message_time(std::int64_t stored);

// Text: RFC 3339 first, then the date-time layouts SQLite and older writers produce
// ("2026-12-16 09:30:05", "2026-12-16T09:30", with an optional fraction, "Z" or offset).
// Without an offset the time is UTC. Nothing when no layout fits or the date is invalid.
[[nodiscard]] std::optional<SystemTime> parse_stored_time(std::string_view text);
// Seconds since the epoch; nothing outside the representable range.
[[nodiscard]] std::optional<SystemTime> time_from_unix_seconds(std::int64_t seconds);
// A Julian day number (SQLite's REAL date form).
[[nodiscard]] std::optional<SystemTime> time_from_julian_day(double day);

}  // namespace tovan::session
