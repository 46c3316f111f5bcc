// Cron expressions: what parses, and the due times they give in local time.
#include <ctime>

#include <gtest/gtest.h>

#include "tovan/base/time.hpp"
#include "tovan/scheduler/cron_expression.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::scheduler {
namespace {

class InZone {
public:
  explicit InZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~InZone() {
    env_.reset();
    tzset();
  }

private:
  std::optional<tovan::scoped_env::ScopedEnv> env_;
};

SystemTime at(std::string_view rfc3339) { return parse_rfc3339(rfc3339).value(); }

std::string next(std::string_view expression, std::string_view after) {
  auto parsed = CronExpression::parse(expression);
  if (!parsed) return "unparsed";
  auto due = parsed->next_after(at(after));
  return due ? format_rfc3339(*due, FractionDigits::none, UtcOffset::z) : "never";
}

TEST(CronExpressionTest, WhatParses) {
  struct Case {
    std::string_view text;
    bool parses;
  };
  const Case cases[] = {
      {"0 30 9 * * 1-5", true},
      {"0 0 12 13 * 5", true},
      {"*/10 * * * * *", true},
      {"0 0 0 1 JAN,jul SUN", true},
      {"0 0 0 ? * Mon-Fri", true},
      {"0 0 0 * * 0", true},
      {"0 0 0 * * 7", true},
      {"0-59/15 1,2,3 0-23 1-31 1-12 0-7", true},
      {"  0\t0 0 * *  *  ", true},
      {"5/20 * * * * *", true},
      {"61 * * * * *", false},   // second out of range
      {"0 60 * * * *", false},
      {"0 0 24 * * *", false},
      {"0 0 0 0 * *", false},    // day of month from 1
      {"0 0 0 32 * *", false},
      {"0 0 0 * 13 *", false},
      {"0 0 0 * 0 *", false},
      {"0 0 0 * * 8", false},
      {"0 0 0 * FOO *", false},
      {"0 0 0 * * FUN", false},
      {"0 0 5-1 * * *", false},  // backwards range
      {"*/0 * * * * *", false},
      {"1,,2 * * * * *", false},
      {"0 9 * * *", false},      // five fields: the scheduler adds the seconds itself
      {"0 0 0 1 1 * 2030", false},
      {"@daily", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CronExpression::parse(c.text).has_value(), c.parses) << c.text;
}

TEST(CronExpressionTest, DueTimesInUtc) {
  InZone utc("UTC");
  struct Case {
    std::string_view expression, after, due;
  };
  const Case cases[] = {
      // strictly after: a matching second itself is not due again
      {"0 30 9 * * 1-5", "2026-01-02T09:30:00Z", "2026-01-05T09:30:00Z"},  // Friday, then Monday
      {"0 30 9 * * 1-5", "2026-01-02T09:29:59.5Z", "2026-01-02T09:30:00Z"},
      // day of month AND day of week: noon on a Friday the 13th (February and March 2026)
      {"0 0 12 13 * 5", "2026-01-01T00:00:00Z", "2026-02-13T12:00:00Z"},
      {"0 0 12 13 * 5", "2026-02-13T12:00:00Z", "2026-03-13T12:00:00Z"},
      // Sunday as 0 and as 7
      {"0 0 8 * * 0", "2026-01-01T00:00:00Z", "2026-01-04T08:00:00Z"},
      {"0 0 8 * * 7", "2026-01-01T00:00:00Z", "2026-01-04T08:00:00Z"},
      {"0 0 8 * * SUN", "2026-01-01T00:00:00Z", "2026-01-04T08:00:00Z"},
      // names, lists, steps
      {"0 0 0 1 MAR,sep *", "2026-04-01T00:00:00Z", "2026-09-01T00:00:00Z"},
      {"*/20 * * * * *", "2026-01-01T00:00:41Z", "2026-01-01T00:01:00Z"},
      {"10/25 * * * * *", "2026-01-01T00:00:11Z", "2026-01-01T00:00:35Z"},
      {"0 5,50 * * * *", "2026-01-01T00:06:00Z", "2026-01-01T00:50:00Z"},
      {"0 0 0 29 2 *", "2026-01-01T00:00:00Z", "2028-02-29T00:00:00Z"},
      {"0 0 0 30 2 *", "2026-01-01T00:00:00Z", "never"},
  };
  for (const auto& c : cases) EXPECT_EQ(next(c.expression, c.after), c.due) << c.expression << " after " << c.after;
}

TEST(CronExpressionTest, DueTimesFollowTheLocalZoneAcrossOffsetChanges) {
  struct Case {
    const char* zone;
    std::string_view expression, after, due;
  };
  const Case cases[] = {
      // New York: 09:30 local is 14:30Z in winter and 13:30Z after the change of 8 March 2026
      {"America/New_York", "0 30 9 * * *", "2026-03-06T15:00:00Z", "2026-03-07T14:30:00Z"},
      {"America/New_York", "0 30 9 * * *", "2026-03-07T15:00:00Z", "2026-03-08T13:30:00Z"},
      // 02:30 does not exist on 8 March in New York: skipped to the next day
      {"America/New_York", "0 30 2 * * *", "2026-03-07T08:00:00Z", "2026-03-09T06:30:00Z"},
      // 01:30 happens twice on 1 November 2026: due once, then the next day
      {"America/New_York", "0 30 1 * * *", "2026-11-01T04:00:00Z", "2026-11-01T05:30:00Z"},
      {"America/New_York", "0 30 1 * * *", "2026-11-01T05:30:00Z", "2026-11-02T06:30:00Z"},
      // Berlin: midnight local is 23:00Z in winter, 22:00Z in summer (change on 29 March 2026)
      {"Europe/Berlin", "0 0 0 * * *", "2026-03-28T12:00:00Z", "2026-03-28T23:00:00Z"},
      {"Europe/Berlin", "0 0 0 * * *", "2026-03-29T12:00:00Z", "2026-03-29T22:00:00Z"},
  };
  for (const auto& c : cases) {
    InZone zone(c.zone);
    EXPECT_EQ(next(c.expression, c.after), c.due) << c.zone << " " << c.expression << " after " << c.after;
  }
}

TEST(CronExpressionTest, FieldsAreCountedAtRunsOfWhiteSpace) {
  EXPECT_EQ(count_cron_fields(""), 0u);
  EXPECT_EQ(count_cron_fields("  "), 0u);
  EXPECT_EQ(count_cron_fields("@daily"), 1u);
  EXPECT_EQ(count_cron_fields("0 9 *"), 3u);
  EXPECT_EQ(count_cron_fields(" 0\t9  * * *\n"), 5u);
  EXPECT_EQ(count_cron_fields("0\u00a09 * * *"), 5u);  // a no-break space separates too
}

TEST(CronExpressionTest, ShorthandsStandForTheirFiveFieldForms) {
  InZone utc("UTC");
  struct Case {
    std::string_view shorthand, due;  // the first due time after 2026-03-04T05:06:07Z
  };
  const Case cases[] = {
      {"@yearly", "2027-01-01T00:00:00Z"},  {"@annually", "2027-01-01T00:00:00Z"},
      {"@monthly", "2026-04-01T00:00:00Z"}, {"@weekly", "2026-03-08T00:00:00Z"},
      {"@daily", "2026-03-05T00:00:00Z"},   {"@midnight", "2026-03-05T00:00:00Z"},
      {"@hourly", "2026-03-04T06:00:00Z"},  {" @daily\t", "2026-03-05T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto form = cron_shorthand_fields(c.shorthand);
    ASSERT_TRUE(form) << c.shorthand;
    EXPECT_EQ(next("0 " + std::string(*form), "2026-03-04T05:06:07Z"), c.due) << c.shorthand;
  }
  for (std::string_view other : {"@Daily", "@every5m", "@reboot", "@daily @daily", "0 0 * * *", ""}) {
    EXPECT_FALSE(cron_shorthand_fields(other)) << other;
  }
}

}  // namespace
}  // namespace tovan::scheduler
