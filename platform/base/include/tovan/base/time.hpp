#pragma once
// Times as text: RFC 3339 in UTC (writing and reading) and local-time formatting with
// strftime patterns. All functions are thread-safe.

#include <chrono>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"

namespace tovan {

using SystemTime = std::chrono::system_clock::time_point;

// Digits after the seconds; the shorter forms truncate, they never round.
enum class FractionDigits {
  none,
  millis,    // always 3
  micros,    // always 6 (log lines)
  nanos,     // always 9
  shortest,  // 3, 6 or 9, the fewest that are exact; none when the sub-second part is zero
};

enum class UtcOffset {
  z,        // "Z"
  numeric,  // "+00:00"
};

// 2025-03-04T05:06:07.123456Z for (micros, z); 2025-03-04T05:06:07.120+00:00 for the defaults.
std::string format_rfc3339(SystemTime time, FractionDigits digits = FractionDigits::shortest,
                           UtcOffset offset = UtcOffset::numeric);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("t" and "z" in lower case too),
// converting to UTC. Fraction digits past the ninth are dropped; a leap second (:60)
// reads as the first second of the next minute.
enum class Rfc3339Reading {
  strict,
  lenient,  // also a space between date and time, and "UTC" in any case as the offset
};
Result<SystemTime> parse_rfc3339(std::string_view text, Rfc3339Reading reading = Rfc3339Reading::strict);

// strftime patterns, e.g. format_local(now, "%Y-%m-%d"). Local time follows the process's
// time zone (TZ), read once.
std::string format_local(SystemTime time, std::string_view pattern);
std::string format_utc(SystemTime time, std::string_view pattern);

}  // namespace tovan
