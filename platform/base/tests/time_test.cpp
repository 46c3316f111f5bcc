/*
 * Checks RFC 3339 formatting and parsing against fixed instants, then the strftime-style functions
 * in a fixed local zone. The tables share one reference second, `kT`, so that a row differs from
 * it only in what it tests. Rejected texts are compared with the full message, which makes the
 * wording and the offsets part of the contract. The local-time test changes the process
 * environment and puts it back when it ends.
 */
#include "tovan/base/time.hpp"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

namespace tovan {
namespace {

using namespace std::chrono;

SystemTime at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
  return SystemTime(duration_cast<SystemTime::duration>(seconds(unix_seconds) + nanoseconds(nanos)));
}

// 2025-03-04T05:06:07 UTC
constexpr std::int64_t kT = 1741064767;

TEST(Rfc3339, FormatsEachFractionForm) {
  struct Case {
    SystemTime time;
    FractionDigits digits;
    UtcOffset offset;
    std::string text;
  };
  using F = FractionDigits;
  using O = UtcOffset;
  const Case cases[] = {
      {at(kT, 123456789), F::micros, O::z, "2025-03-04T05:06:07.123456Z"},
      {at(kT), F::micros, O::z, "2025-03-04T05:06:07.000000Z"},
      {at(kT, 123456789), F::millis, O::numeric, "2025-03-04T05:06:07.123+00:00"},
      {at(kT, 123456789), F::nanos, O::numeric, "2025-03-04T05:06:07.123456789+00:00"},
      {at(kT, 999999999), F::none, O::z, "2025-03-04T05:06:07Z"},
      {at(kT), F::shortest, O::numeric, "2025-03-04T05:06:07+00:00"},
      {at(kT, 120000000), F::shortest, O::numeric, "2025-03-04T05:06:07.120+00:00"},
      {at(kT, 123456000), F::shortest, O::numeric, "2025-03-04T05:06:07.123456+00:00"},
      {at(kT, 123456700), F::shortest, O::numeric, "2025-03-04T05:06:07.123456700+00:00"},
      {at(kT, 1), F::shortest, O::numeric, "2025-03-04T05:06:07.000000001+00:00"},
      {at(0), F::shortest, O::z, "1970-01-01T00:00:00Z"},
      // Before the epoch the sub-second part still counts forward from the whole second.
      {at(-1, 250000000), F::shortest, O::z, "1969-12-31T23:59:59.250Z"},
      {at(951782400), F::none, O::z, "2000-02-29T00:00:00Z"},
  };
  // Digits beyond the chosen form are cut: 999,999,999 ns with no fraction still prints second 07,
  // not 08.
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.time, c.digits, c.offset), c.text);
  }
}

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  struct Case {
    std::string text;
    SystemTime time;
  };
  const Case cases[] = {
      {"2025-03-04T05:06:07Z", at(kT)},
      {"2025-03-04t05:06:07z", at(kT)},
      {"2025-03-04T05:06:07.123456Z", at(kT, 123456000)},
      {"2025-03-04T05:06:07.1+00:00", at(kT, 100000000)},
      {"2025-03-04T05:06:07.1234567891234-00:00", at(kT, 123456789)},
      {"2025-03-04T07:36:07+02:30", at(kT)},
      {"2025-03-03T23:06:07-06:00", at(kT)},
      {"2016-12-31T23:59:60Z", at(1483228800)},
      {"1969-12-31T23:59:59.25Z", at(-1, 250000000)},
  };
  // 07:36:07+02:30 and 23:06:07-06:00 on the day before both name `kT`. The leap second 23:59:60
  // equals midnight of the next day, and digits after the ninth are dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_rfc3339(c.text);
    // The error is read only if the assertion fails, when the result is sure to hold one.
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(*r, c.time);
  }
}

TEST(Rfc3339, RejectsMalformedTimes) {
  struct Case {
    std::string text;
    // Only the part after the fixed prefix, which repeats the rejected text.
    std::string why;
  };
  const Case cases[] = {
      {"", "expected year at offset 0"},
      {"2025-3-04T05:06:07Z", "expected month at offset 5"},
      {"2025-03-04 05:06:07Z", "expected `T` at offset 10"},
      {"2025-03-04T05:06:07", "expected `Z` or an offset at offset 19"},
      {"2025-03-04T05:06:07.Z", "expected fraction digits at offset 20"},
      {"2025-03-04T05:06:07+0200", "expected `:` at offset 22"},
      {"2025-03-04T05:06:07Z ", "unexpected character at offset 20"},
      {"2025-13-04T05:06:07Z", "month out of range"},
      {"2025-02-29T05:06:07Z", "day out of range"},
      {"2025-03-04T24:06:07Z", "hour out of range"},
      {"2025-03-04T05:60:07Z", "minute out of range"},
      {"2025-03-04T05:06:61Z", "second out of range"},
      {"2025-03-04T05:06:07+24:00", "offset out of range"},
      {"9999-12-31T23:59:59Z", "time out of range"},
  };
  // The offset names the start of the field that failed: "3-" is no two-digit month, so the report
  // says 5, where the month begins.
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), "invalid RFC 3339 time `" + c.text + "`: " + c.why);
  }
}

TEST(Rfc3339, TheLenientReadingAlsoTakesASpaceAndUtc) {
  const std::pair<std::string, bool> cases[] = {
      {"2025-03-04 05:06:07Z", true},      {"2025-03-04T05:06:07UTC", true},
      {"2025-03-04 05:06:07.5 utc", false}, {"2025-03-04t05:06:07uTc", true},
      {"2025-03-04T05:06:07UT", false},    {"2025-03-04T05:06:07+00:00", true},
  };
  // `read` is the expected outcome of the lenient reading. The row with ".5 utc" fails because a
  // blank is taken in place of `T`, but not before the zone.
  for (const auto& [text, read] : cases) {
    SCOPED_TRACE(text);
    auto r = parse_rfc3339(text, Rfc3339Reading::lenient);
    EXPECT_EQ(r.has_value(), read);
    if (read) EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*r), at(kT));
    // The strict reading must turn down each row that contains a blank.
    EXPECT_FALSE(parse_rfc3339(text).has_value() && text.find(' ') != std::string::npos);
  }
  EXPECT_FALSE(parse_rfc3339("2025-03-04T05:06:07UTC").has_value());
}

TEST(Rfc3339, RoundTripsEveryFractionForm) {
  // One instant for each length of the shortest form: no fraction, three, six and nine digits.
  const SystemTime times[] = {at(kT), at(kT, 5000000), at(kT, 123456000), at(kT, 123456789)};
  for (auto t : times) {
    // Passes only if the default arguments keep all nine digits of the last instant.
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t)).value(), t);
    EXPECT_EQ(parse_rfc3339(format_rfc3339(t, FractionDigits::nanos, UtcOffset::z)).value(), t);
  }
}

// Sets a fixed POSIX time zone for one test; no tz database needed.
class LocalZone {
public:
  explicit LocalZone(const char* tz) {
    // The old value is copied into a string before setenv(), which may invalidate the pointer from
    // getenv().
    if (const char* old = getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", tz, 1);
    // format_local loads the zone just once per process, so the change has to be announced here,
    // and again in the destructor.
    tzset();
  }
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  // Without a value when `TZ` was not set at all; the destructor then unsets it, as an empty `TZ`
  // would be a different state.
  std::optional<std::string> old_;
};

TEST(LocalTime, FormatsPatternsInTheProcessZone) {
  // POSIX counts zones west of Greenwich as positive, so "-05:30" is ahead of UTC and 05:06:07
  // becomes 10:36:07. The object needs a name: a temporary would restore the old zone at once.
  LocalZone zone("TST-05:30");
  EXPECT_EQ(format_local(at(kT), "%Y-%m-%d"), "2025-03-04");
  EXPECT_EQ(format_local(at(kT), "%Y%m%d_%H%M%S"), "20250304_103607");
  // Crossing midnight in the local zone moves the date.
  EXPECT_EQ(format_local(at(kT + 14 * 3600), "%Y-%m-%d %H:%M"), "2025-03-05 00:36");
  EXPECT_EQ(format_utc(at(kT), "%Y-%m-%d %H:%M:%S"), "2025-03-04 05:06:07");
  EXPECT_EQ(format_local(at(kT), ""), "");
  EXPECT_EQ(format_local(at(kT), "%%"), "%");
  // A long expansion grows the buffer instead of coming back empty.
  std::string pattern;
  for (int i = 0; i < 100; ++i) {
    pattern += "%Y-%m-%d ";
  }
  // Each nine-character piece expands to eleven, so 100 of them give 1100. The pattern's own last
  // blank is counted and must survive.
  EXPECT_EQ(format_local(at(kT), pattern).size(), 1100u);
}

}  // namespace
}  // namespace tovan
