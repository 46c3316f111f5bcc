/*
 * Turns the time forms found in stored records (text, Unix seconds, Julian days) into clock
 * points, giving nullopt for input that is malformed or out of range. Text goes first through the
 * RFC 3339 parser and then through a looser cursor-based one. Numbers are range-checked before
 * conversion, since scaling them to clock ticks could overflow.
 */
#include "tovan/session/timestamps.hpp"

#include <chrono>
#include <cmath>

namespace tovan::session {

namespace {

using namespace std::chrono;

// Dates beyond what nanosecond system_clock time points hold (about 1677 to 2262) are
// not representable.
bool representable(long double seconds) { return seconds > -9.2e9L && seconds < 9.2e9L; }

struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  // Reads exactly n digits. The cursor and out change only on success, so a failed read leaves
  // both as they were.
  bool digits(std::size_t n, int& out) {
    if (i + n > s.size()) {
      return false;
    }
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') {
        return false;
      }
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  [[nodiscard]] bool done() const { return i == s.size(); }
};

// Date, a space or "T", "HH:MM" or "HH:MM:SS" with an optional fraction (seconds only),
// then nothing, "Z" or "+HH:MM"/"-HH:MM".
std::optional<SystemTime> parse_layouts(std::string_view text) {
  Cursor c{text};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!c.digits(4, y) || !c.lit('-') || !c.digits(2, mo) || !c.lit('-') || !c.digits(2, d)) {
    return std::nullopt;
  }
  if (!c.lit(' ') && !c.lit('T')) {
    return std::nullopt;
  }
  if (!c.digits(2, h) || !c.lit(':') || !c.digits(2, mi)) {
    return std::nullopt;
  }
  nanoseconds fraction{0};
  if (c.lit(':')) {
    if (!c.digits(2, sec)) {
      return std::nullopt;
    }
    if (c.lit('.')) {
      std::int64_t ns = 0;
      int count = 0;
      while (c.i < text.size() && text[c.i] >= '0' && text[c.i] <= '9') {
        // Digits past the ninth are consumed but dropped, so a longer fraction is cut, not
        // rounded.
        if (count < 9) {
          ns = ns * 10 + (text[c.i] - '0');
        }
        ++count;
        ++c.i;
      }
      if (count == 0) {
        return std::nullopt;
      }
      // Scales the fraction to nanoseconds: ".5" leaves ns at 5 with count 1, and eight more
      // factors of ten make it 500,000,000.
      for (int k = count; k < 9; ++k) {
        ns *= 10;
      }
      fraction = nanoseconds(ns);
    }
  }
  // Stays zero for "Z" and for no suffix at all, so a time without a zone is read as UTC.
  minutes offset{0};
  if (c.lit('Z')) {
  } else if (c.i < text.size() && (text[c.i] == '+' || text[c.i] == '-')) {
    const bool negative = text[c.i] == '-';
    ++c.i;
    int oh = 0, om = 0;
    if (!c.digits(2, oh) || !c.lit(':') || !c.digits(2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = minutes(oh * 60 + om) * (negative ? -1 : 1);
  }
  if (!c.done() || h > 23 || mi > 59 || sec > 59) {
    return std::nullopt;
  }
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok()) {
    return std::nullopt;
  }
  const auto days_since = sys_days(ymd).time_since_epoch().count();
  // Must come before the sum below, which would overflow in nanoseconds for a year such as 9999.
  // The limit of 9.2e9 seconds lies about 23 million short of what 64 bits hold, which leaves room
  // for the time of day and the offset.
  if (!representable(static_cast<long double>(days_since) * 86400.0L)) {
    return std::nullopt;
  }
  // Subtracting the offset gives UTC: 10:00+02:00 becomes 08:00.
  return SystemTime(duration_cast<system_clock::duration>(sys_days(ymd).time_since_epoch() + hours(h) + minutes(mi) +
                                                          seconds(sec) + fraction - offset));
}

}  // namespace

std::optional<SystemTime> parse_stored_time(std::string_view text) {
  if (auto t = parse_rfc3339(text)) {
    return *t;
  }
  return parse_layouts(text);
}

std::optional<sys_seconds> last_message_time(std::int64_t stored) {
  const auto secs = normalize_message_time(stored);
  // Years -262143 to 262142, the range of the calendar the records are shown in.
  constexpr std::int64_t limit = 8'210'266'876'799;
  if (secs < -limit || secs > limit) {
    return std::nullopt;
  }
  // Whole seconds are kept here, so years far outside the nanosecond range still fit.
  return sys_seconds(seconds(secs));
}

std::optional<SystemTime> time_from_unix_seconds(std::int64_t value) {
  if (!representable(static_cast<long double>(value))) {
    return std::nullopt;
  }
  return SystemTime(duration_cast<system_clock::duration>(seconds(value)));
}

std::optional<SystemTime> time_from_julian_day(double day) {
  if (!std::isfinite(day)) {
    return std::nullopt;
  }
  // 2440587.5 is the Julian day of the Unix epoch, as Julian days begin at noon: 2440588.0 gives
  // half a day, 43200 seconds, which is 1970-01-01 12:00 UTC.
  const long double secs = (static_cast<long double>(day) - 2440587.5L) * 86400.0L;
  if (!representable(secs)) {
    return std::nullopt;
  }
  return SystemTime(duration_cast<system_clock::duration>(duration<long double>(secs)));
}

}  // namespace tovan::session
