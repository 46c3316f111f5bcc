#pragma once
// Cron expressions of six fields (second minute hour day-of-month month day-of-week),
// due times worked out in the process's local time zone (TZ).
//
// Fields take "*", "?", numbers, month and day names (JAN..DEC, SUN..SAT, any letter
// case), ranges "a-b", steps "*/n", "a/n", "a-b/n" and lists "a,b". Day of month and day of
// week are both required to match when both are restricted (AND, not the classic OR);
// day of week 0 and 7 are both Sunday.
//
// Local times that a clock change skips never fall due; a local time that a clock change
// repeats falls due once.

#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovan::scheduler {

using SystemTime = std::chrono::system_clock::time_point;

class CronExpression {
public:
  // None when the text is not six valid fields.
  [[nodiscard]] static std::optional<CronExpression> parse(std::string_view text);

  // The first whole second strictly after `after` whose local time matches; none when no
  // such time exists within 400 years (e.g. 30 February).
  [[nodiscard]] std::optional<SystemTime> next_after(SystemTime after) const;

  // Whether a local wall-clock time matches (month 1-12, day of week 0 = Sunday).
  [[nodiscard]] bool matches(int month, int day, int weekday, int hour, int minute, int second) const;

private:
  std::bitset<60> seconds_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;    // 1..31
  std::bitset<13> months_;  // 1..12
  std::bitset<7> weekdays_;  // 0..6, Sunday 0
};

// The number of fields of a text split at runs of white space.
[[nodiscard]] std::size_t count_cron_fields(std::string_view text);

// The five-field form of a shorthand ("@yearly", "@annually", "@monthly", "@weekly",
// "@daily", "@midnight", "@hourly"; exact, white space around it allowed), else none.
[[nodiscard]] std::optional<std::string_view> cron_shorthand_fields(std::string_view text);

}  // namespace tovan::scheduler
