/*
 * Turns time points into RFC 3339 or strftime text and reads RFC 3339 text back. RFC 3339 output
 * comes from calendar arithmetic in UTC alone, while the pattern functions go through a C `tm`,
 * and of these only the local one depends on the process time zone. Parsing moves a cursor from
 * left to right, settles the shape of the text before the ranges of its date and clock fields, and
 * builds a time point only when both hold. Sub-second parts are cut, not rounded, and count
 * forward from the whole second even before 1970.
 */
#include "tovan/base/time.hpp"

#include <time.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace tovan {

namespace {

using namespace std::chrono;

// Expects `nanos` in 0 to 999,999,999. Division cuts the digits that do not fit, so 999,999,999 as
// millis gives ".999"; rounding up would need a carry into seconds that the caller formats
// separately.
std::string fraction_text(std::int64_t nanos, FractionDigits digits) {
  switch (digits) {
    case FractionDigits::none:
      return {};
    case FractionDigits::millis:
      return fmt::format(".{:03}", nanos / 1'000'000);
    case FractionDigits::micros:
      return fmt::format(".{:06}", nanos / 1'000);
    case FractionDigits::nanos:
      return fmt::format(".{:09}", nanos);
    case FractionDigits::shortest:
      if (nanos == 0) {
        return {};
      }
      // The coarser unit is tested first, since a multiple of a million is also a multiple of a
      // thousand. 120,000,000 gives ".120", while 123,456,700 fits neither unit and gives
      // ".123456700".
      if (nanos % 1'000'000 == 0) {
        return fmt::format(".{:03}", nanos / 1'000'000);
      }
      if (nanos % 1'000 == 0) {
        return fmt::format(".{:06}", nanos / 1'000);
      }
      return fmt::format(".{:09}", nanos);
  }
  // Reached only when `digits` matches none of the cases above; the time then shows no fraction.
  return {};
}

// Seconds since the epoch, rounded toward the past so times before 1970 keep a
// non-negative sub-second part.
time_t to_time_t(SystemTime time) {
  // A time of -0.75 s floors to -1, where a plain duration_cast would cut it to 0 and name the
  // wrong second.
  return static_cast<time_t>(floor<seconds>(time).time_since_epoch().count());
}

std::string strftime_text(const std::tm& tm, std::string_view pattern) {
  if (pattern.empty()) {
    return {};
  }
  // The extra blank tells an empty expansion from a buffer that was too small.
  std::string format(pattern);
  format += ' ';
  // A first guess that suits common patterns: "%Y-%m-%d" plus the blank is 9 characters, so the
  // buffer starts at 100 bytes.
  std::string out(64 + format.size() * 4, '\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The size passed includes room for the closing zero byte, but the returned count leaves it
    // out. Zero means the text did not fit; the buffer then holds nothing usable and the next
    // attempt writes it anew.
    const std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &tm);
    if (n > 0) {
      // Cuts off the added blank together with the unused rest of the buffer. An expansion that is
      // truly empty has n == 1 here and returns an empty string at once.
      out.resize(n - 1);
      return out;
    }
    // The bound on attempts ends the growth: the eighth and last try uses 16,384 times the first
    // size, after which the caller gets an empty string.
    out.resize(out.size() * 4);
  }
  return {};
}

// A cursor over text it does not own, so the text must outlive it. A read that fails leaves the
// position alone; the parser relies on this both to try alternatives in turn and to report the
// offset of the field that failed.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == text_.size(); }
  std::optional<char> peek() const {
    return at_end() ? std::nullopt : std::optional<char>(text_[pos_]);
  }

  // Exactly `count` digits.
  std::optional<int> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const std::size_t at = pos_ + static_cast<std::size_t>(i);
      // The bounds test has to come before the two reads of the character.
      if (at >= text_.size() || text_[at] < '0' || text_[at] > '9') {
        return std::nullopt;
      }
      value = value * 10 + (text_[at] - '0');
    }
    // Moves only after the whole run was read. For "3-" with a count of 2 the call fails and pos()
    // still points at the 3.
    pos_ += static_cast<std::size_t>(count);
    return value;
  }

  bool expect(char c) { return expect_any(c, c); }
  bool expect_any(char a, char b) {
    if (at_end() || (text_[pos_] != a && text_[pos_] != b)) {
      return false;
    }
    ++pos_;
    return true;
  }

  // `word` in lower case; the text in any case.
  bool expect_word_ignoring_case(std::string_view word) {
    // `pos_` never passes the end, so this unsigned subtraction cannot wrap, and the loop below
    // stays inside the text.
    if (text_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = text_[pos_ + i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
    }
    pos_ += word.size();
    return true;
  }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// Flooring to days first keeps the time of day non-negative: -0.75 s falls on day -1, 1969-12-31,
// with 86,399.25 s since midnight, and so prints as 23:59:59.
std::string format_rfc3339(SystemTime time, FractionDigits digits, UtcOffset offset) {
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const auto since_midnight = duration_cast<nanoseconds>(time - day);
  const hh_mm_ss<nanoseconds> hms{since_midnight};
  // The offset choice changes only the spelling of the suffix; the clock fields are UTC either
  // way.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     fraction_text(hms.subseconds().count(), digits),
                     offset == UtcOffset::z ? "Z" : "+00:00");
}

// Returns at the first failure. As the shape is read before the date and clock ranges are checked,
// a text with month 13 and a missing zone is reported for the zone.
Result<SystemTime> parse_rfc3339(std::string_view text, Rfc3339Reading reading) {
  const bool lenient = reading == Rfc3339Reading::lenient;
  auto bad = [&](std::string_view why) {
    return fail(fmt::format("invalid RFC 3339 time `{}`: {}", text, why));
  };
  Reader r(text);
  // Holds the reader by reference, so the offset is the one at the moment of the failure.
  auto expected_at = [&](std::string_view what) {
    return bad(fmt::format("expected {} at offset {}", what, r.pos()));
  };

  const auto year = r.digits(4);
  if (!year) return expected_at("year");
  if (!r.expect('-')) return expected_at("`-`");
  const auto month = r.digits(2);
  if (!month) return expected_at("month");
  if (!r.expect('-')) return expected_at("`-`");
  const auto day = r.digits(2);
  if (!day) return expected_at("day");
  // The blank is tried only in the lenient reading, after `T` has failed without moving the
  // cursor.
  if (!r.expect_any('T', 't') && !(lenient && r.expect(' '))) return expected_at("`T`");
  const auto hour = r.digits(2);
  if (!hour) return expected_at("hour");
  if (!r.expect(':')) return expected_at("`:`");
  const auto minute = r.digits(2);
  if (!minute) return expected_at("minute");
  if (!r.expect(':')) return expected_at("`:`");
  const auto second = r.digits(2);
  if (!second) return expected_at("second");

  std::int64_t nanos = 0;
  if (r.expect('.')) {
    int count = 0;
    // Takes any number of digits but keeps nine: ".1234567891234" gives 123,456,789. The later
    // digits are still consumed, so they do not count as stray characters.
    while (auto d = r.digits(1)) {
      if (count < 9) {
        nanos = nanos * 10 + *d;
      }
      ++count;
    }
    if (count == 0) return expected_at("fraction digits");
    // Scales a short fraction up to nanoseconds: ".1" leaves count at 1, and eight more steps make
    // it 100,000,000.
    for (; count < 9; ++count) {
      nanos *= 10;
    }
  }

  int offset_minutes = 0;
  const bool utc = r.expect_any('Z', 'z') || (lenient && r.expect_word_ignoring_case("utc"));
  if (!utc) {
    int sign = 0;
    if (r.expect('+')) {
      sign = 1;
    } else if (r.expect('-')) {
      sign = -1;
    } else {
      return expected_at("`Z` or an offset");
    }
    const auto oh = r.digits(2);
    if (!oh) return expected_at("offset hours");
    if (!r.expect(':')) return expected_at("`:`");
    const auto om = r.digits(2);
    if (!om) return expected_at("offset minutes");
    if (*oh > 23 || *om > 59) return bad("offset out of range");
    // The sign covers hours and minutes together, so "-06:30" is -390 minutes.
    offset_minutes = sign * (*oh * 60 + *om);
  }
  if (!r.at_end()) return bad(fmt::format("unexpected character at offset {}", r.pos()));

  const year_month_day ymd{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                           std::chrono::day{static_cast<unsigned>(*day)}};
  // The month is checked by itself first, because `ymd.ok()` also fails for a bad month and would
  // blame the day. The second check knows month lengths and leap years.
  if (!ymd.month().ok()) return bad("month out of range");
  if (!ymd.ok()) return bad("day out of range");
  if (*hour > 23) return bad("hour out of range");
  if (*minute > 59) return bad("minute out of range");
  // 60 is let through for leap seconds. The sum below carries it into the next minute, so 23:59:60
  // equals 00:00:00 of the next day.
  if (*second > 60) return bad("second out of range");

  // The offset is subtracted because the text gives local time: 07:36:07+02:30 is 05:06:07 UTC.
  const std::int64_t whole = static_cast<std::int64_t>(sys_days(ymd).time_since_epoch().count()) * 86'400 +
                             *hour * 3'600 + *minute * 60 + *second - offset_minutes * 60;
  // The clock counts nanoseconds in 64 bits: about the years 1678 to 2261.
  constexpr std::int64_t kMin = duration_cast<seconds>(SystemTime::duration::min()).count() + 1;
  // Both limits lie one second inside the clock's range, which leaves room for the fraction added
  // below. The test runs on whole seconds, before the conversion to nanoseconds could overflow.
  constexpr std::int64_t kMax = duration_cast<seconds>(SystemTime::duration::max()).count() - 1;
  if (whole < kMin || whole > kMax) return bad("time out of range");
  return SystemTime(duration_cast<SystemTime::duration>(seconds(whole) + nanoseconds(nanos)));
}

std::string format_local(SystemTime time, std::string_view pattern) {
  // localtime_r is not required to read `TZ` by itself, so the zone is loaded once before the
  // first use. Code that changes `TZ` later must call tzset() for the change to count.
  static std::once_flag tz_once;
  std::call_once(tz_once, [] { tzset(); });
  const time_t t = to_time_t(time);
  std::tm tm{};
  // Fails when the year does not fit the `tm`; the caller then gets an empty string, as it does
  // for an empty pattern.
  if (localtime_r(&t, &tm) == nullptr) {
    return {};
  }
  return strftime_text(tm, pattern);
}

std::string format_utc(SystemTime time, std::string_view pattern) {
  const time_t t = to_time_t(time);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) {
    return {};
  }
  return strftime_text(tm, pattern);
}

}  // namespace tovan
