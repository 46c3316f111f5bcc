/*
 * Parses six-field cron text into one bit set per field and searches forward for the next matching
 * local second. `parse` splits the text, reads each field into a vector of flags and copies these
 * to the bit sets, which `next_after` tests from days down to seconds. A candidate is at first a
 * plain wall-clock value; `instant_of` turns it into a real instant by the C library's time zone
 * rules.
 */
#include "tovan/scheduler/cron_expression.hpp"

#include <array>
#include <charconv>
#include <ctime>
#include <vector>

#include "tovan/base/text.hpp"

namespace tovan::scheduler {

namespace {

// The views point into `text`, which must outlive them. Fields end at `at`, the start of the
// blank's code point, so no byte of a multi-byte blank slips in.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = base::next_code_point(text, i);
    if (base::is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) fields.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) fields.push_back(text.substr(start));
  return fields;
}

// Bounds are inclusive. In a field with names, entry k means `name_base` + k, so JAN is 1 and SUN
// is 0.
struct FieldSpec {
  int min;
  int max;
  const std::array<std::string_view, 12>* names;  // names[k] stands for min_name + k
  int name_base;
  int name_count;
};

constexpr std::array<std::string_view, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// Seven names in an array of twelve, to share the pointer type with the months; `name_count` keeps
// the search off the empty tail.
constexpr std::array<std::string_view, 12> kDays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

std::optional<int> read_value(std::string_view text, const FieldSpec& spec) {
  if (text.empty()) return std::nullopt;
  if (text.front() >= '0' && text.front() <= '9') {
    // Four digits at most, so the number cannot overflow; leading zeros pass, as in "05".
    if (text.size() > 4) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < spec.min || value > spec.max) return std::nullopt;
    return value;
  }
  if (!spec.names) return std::nullopt;
  const std::string upper = base::ascii_upper(text);
  for (int k = 0; k < spec.name_count; ++k) {
    if ((*spec.names)[static_cast<std::size_t>(k)] == upper) return spec.name_base + k;
  }
  return std::nullopt;
}

// Sets the values of one field in `out` (index = value); false on any syntax error.
bool read_field(std::string_view text, const FieldSpec& spec, std::vector<bool>& out) {
  out.assign(static_cast<std::size_t>(spec.max) + 1, false);
  std::size_t pos = 0;
  while (true) {
    const std::size_t comma = text.find(',', pos);
    const std::string_view item = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (item.empty()) return false;
    std::string_view range = item;
    int step = 1;
    bool stepped = false;
    if (const auto slash = item.find('/'); slash != std::string_view::npos) {
      range = item.substr(0, slash);
      const std::string_view step_text = item.substr(slash + 1);
      if (step_text.empty() || step_text.size() > 4) return false;
      auto [end, ec] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), step);
      if (ec != std::errc() || end != step_text.data() + step_text.size() || step <= 0) return false;
      stepped = true;
    }
    int low = spec.min;
    int high = spec.max;
    if (range == "*" || range == "?") {
      // every value
    } else if (const auto dash = range.find('-'); dash != std::string_view::npos) {
      auto a = read_value(range.substr(0, dash), spec);
      auto b = read_value(range.substr(dash + 1), spec);
      // A range may not wrap: FRI-MON is 5 to 1 and fails.
      if (!a || !b || *a > *b) return false;
      low = *a;
      high = *b;
    } else {
      auto a = read_value(range, spec);
      if (!a) return false;
      low = *a;
      // With a step, a single number opens a range up to the maximum: "5/15" in minutes gives 5,
      // 20, 35 and 50, while "5" gives just 5.
      high = stepped ? spec.max : *a;
    }
    for (int v = low; v <= high; v += step) out[static_cast<std::size_t>(v)] = true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return true;
}

// Stops at the shorter side: the day-of-week values have eight entries and their set seven, so
// entry 7 is dropped here and `parse` folds it into 0.
template <std::size_t N>
void copy_bits(const std::vector<bool>& values, std::bitset<N>& bits) {
  for (std::size_t i = 0; i < N && i < values.size(); ++i) bits[i] = values[i];
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years start in March here, which puts the leap day last. 1970-01-01 becomes day 306 of year
  // 1969, so era 4 and day 135080 of that era; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Undoes `days_from_civil`: day 0 becomes 719468, so era 4, year 369 of the era, day 306, and
// month 10 counted from March, which is January 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// A local date and time with no zone attached, so it may name a moment that the clock skips or
// shows twice.
struct Wall {
  std::int64_t day;  // days since the epoch of the local date
  int second_of_day;
};

bool earlier(const Wall& a, const Wall& b) {
  return a.day != b.day ? a.day < b.day : a.second_of_day < b.second_of_day;
}

std::optional<Wall> local_wall(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  const auto day = days_from_civil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                   static_cast<unsigned>(tm.tm_mday));
  return Wall{day, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec};
}

// The instant of a local wall-clock time strictly after `after`, when that local time exists.
std::optional<std::time_t> instant_of(const Wall& wall, std::time_t after) {
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(wall.day, y, m, d);
  // A repeated local time has two instants: the earlier one after `after` is due.
  std::optional<std::time_t> best;
  // Asking for both standard and summer time finds both instants of a repeated time: if 01:30
  // occurs twice and `after` lies between them, the first is dropped and the second returned.
  for (int isdst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = wall.second_of_day / 3600;
    tm.tm_min = wall.second_of_day / 60 % 60;
    tm.tm_sec = wall.second_of_day % 60;
    tm.tm_isdst = isdst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    // mktime moves a time that the clock skips; such a time does not exist.
    auto back = local_wall(t);
    if (!back || back->day != wall.day || back->second_of_day != wall.second_of_day) continue;
    if (t > after && (!best || t < *best)) best = t;
  }
  return best;
}

}  // namespace

std::size_t count_cron_fields(std::string_view text) { return split_fields(text).size(); }

// The result points at static text, so it outlives `text`. It has five fields, and `parse` rejects
// it unless a seconds field is put in front.
std::optional<std::string_view> cron_shorthand_fields(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kShorthands[] = {
      {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"}, {"@weekly", "0 0 * * 0"},
      {"@daily", "0 0 * * *"},  {"@midnight", "0 0 * * *"}, {"@hourly", "0 * * * *"},
  };
  const auto fields = split_fields(text);
  if (fields.size() != 1) return std::nullopt;
  for (const auto& [name, form] : kShorthands) {
    if (fields[0] == name) return form;
  }
  return std::nullopt;
}

std::optional<CronExpression> CronExpression::parse(std::string_view text) {
  const auto fields = split_fields(text);
  if (fields.size() != 6) return std::nullopt;
  const FieldSpec specs[6] = {
      {0, 59, nullptr, 0, 0},  {0, 59, nullptr, 0, 0},  {0, 23, nullptr, 0, 0},
      {1, 31, nullptr, 0, 0},  {1, 12, &kMonths, 1, 12}, {0, 7, &kDays, 0, 7},
  };
  CronExpression out;
  std::vector<bool> values;
  for (std::size_t i = 0; i < 6; ++i) {
    if (!read_field(fields[i], specs[i], values)) return std::nullopt;
    switch (i) {
      case 0: copy_bits(values, out.seconds_); break;
      case 1: copy_bits(values, out.minutes_); break;
      case 2: copy_bits(values, out.hours_); break;
      case 3: copy_bits(values, out.days_); break;
      case 4: copy_bits(values, out.months_); break;
      default:
        copy_bits(values, out.weekdays_);
        if (values[7]) out.weekdays_[0] = true;
        break;
    }
  }
  return out;
}

// The arguments index the bit sets unchecked, so they must lie within the field ranges.
bool CronExpression::matches(int month, int day, int weekday, int hour, int minute, int second) const {
  return months_[static_cast<std::size_t>(month)] && days_[static_cast<std::size_t>(day)] &&
         weekdays_[static_cast<std::size_t>(weekday)] && hours_[static_cast<std::size_t>(hour)] &&
         minutes_[static_cast<std::size_t>(minute)] && seconds_[static_cast<std::size_t>(second)];
}

std::optional<SystemTime> CronExpression::next_after(SystemTime after) const {
  // localtime_r does not look at TZ again by itself; mktime does.
  tzset();
  // Rounding down keeps the result strictly later: for 12:00:00.7 the base is 12:00:00 and the
  // first candidate is 12:00:01.
  const std::time_t base = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::floor<std::chrono::seconds>(after)));
  auto from = local_wall(base);
  if (!from) return std::nullopt;
  // 146400 days cover a full Gregorian cycle of 146097, after which dates and weekdays repeat, so
  // searching further would find no new date.
  constexpr std::int64_t kDaysSearched = 400LL * 366;
  for (std::int64_t day = from->day; day < from->day + kDaysSearched; ++day) {
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civil_from_days(day, y, m, d);
    const int weekday = static_cast<int>(((day % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    if (!months_[m] || !days_[d] || !weekdays_[static_cast<std::size_t>(weekday)]) continue;
    for (int h = 0; h < 24; ++h) {
      if (!hours_[static_cast<std::size_t>(h)]) continue;
      // Leaves out hours already over on the first day: at 10:30, second 37800, hour 9 ended at
      // 36000.
      if (day == from->day && (h + 1) * 3600 <= from->second_of_day) continue;
      for (int mi = 0; mi < 60; ++mi) {
        if (!minutes_[static_cast<std::size_t>(mi)]) continue;
        for (int s = 0; s < 60; ++s) {
          if (!seconds_[static_cast<std::size_t>(s)]) continue;
          const Wall wall{day, h * 3600 + mi * 60 + s};
          // Compares wall clocks, not instants, so once 01:30 has come due in a repeated hour,
          // asking again from there does not give its second showing.
          if (!earlier(*from, wall)) continue;
          // A skipped time has no instant and the search goes on: a daily 02:30 moves to the next
          // day when the clock jumps from 02:00 to 03:00.
          if (auto t = instant_of(wall, base)) return std::chrono::system_clock::from_time_t(*t);
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace tovan::scheduler
