// Reads arbitrary text as a cron expression. Nothing may crash, and a due time that an
// accepted expression gives must lie after the time asked from and match it.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "tovan/scheduler/cron_expression.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)scheduler::count_cron_fields(text);
  auto expression = scheduler::CronExpression::parse(text);
  if (!expression) return 0;
  const auto from = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01T00:00:00Z
  auto next = expression->next_after(from);
  if (!next) return 0;
  if (*next <= from) std::abort();
  const std::time_t t = std::chrono::system_clock::to_time_t(*next);
  std::tm tm{};
  localtime_r(&t, &tm);
  if (!expression->matches(tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min, tm.tm_sec)) std::abort();
  return 0;
}
