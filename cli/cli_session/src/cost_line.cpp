/*
 * Turns token counts and a model's prices into a cost in dollars and a line of text that shows it.
 * The amount is worked out first, and without it there is no line.
 */
#include "tovan/cli_session/cost_line.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include <tovan/output/style.hpp>

namespace tovan::cli_session {

namespace {

// A negative count would lower the cost, so it is charged as zero.
double clamped(std::int32_t count) { return static_cast<double>(std::max<std::int32_t>(count, 0)); }

}  // namespace

std::optional<double> session_cost(const conversation::Usage& usage, const provider::Pricing& pricing) {
  if (!pricing.input || !pricing.output) return std::nullopt;
  const double input_price = *pricing.input;
  // A model without its own cache prices is charged the input price for cached tokens.
  const double read_price = pricing.cache_read.value_or(input_price);
  const double write_price = pricing.cache_write.value_or(input_price);
  const double in = clamped(usage.input_tokens.value_or(0));
  const double out = clamped(usage.output_tokens.value_or(0));
  const double read = clamped(usage.cache_read_input_tokens.value_or(0));
  const double written = clamped(usage.cache_write_input_tokens.value_or(0));
  // The input count includes the cached tokens, which have their own prices. With 1000 in, 600
  // read and 100 written, 300 are left at the input price. At prices of 3 in, 0.3 read, 3.75
  // written and 15 out, with 200 out, the sum is 900 + 180 + 375 + 3000 = 4455, or 0.004455
  // dollars after the division.
  const double uncached = std::max(0.0, in - read - written);
  return (uncached * input_price + read * read_price + written * write_price + out * *pricing.output) / 1'000'000.0;
}

std::optional<std::string> cost_line(const conversation::Usage& usage, const provider::Pricing& pricing) {
  auto cost = session_cost(usage, pricing);
  if (!cost) return std::nullopt;
  // Widened to 64 bits so that the sum of both counts can't overflow.
  const std::int64_t in = usage.input_tokens.value_or(0);
  const std::int64_t out = usage.output_tokens.value_or(0);
  const std::int64_t read = usage.cache_read_input_tokens.value_or(0);
  std::string detail;
  if (usage.cache_write_input_tokens) {
    const std::int64_t written = *usage.cache_write_input_tokens;
    if (read != 0 && written != 0) {
      detail = fmt::format(" ({} cache read, {} cache write)", read, written);
    } else if (read != 0) {
      detail = fmt::format(" ({} cache read)", read);
    } else if (written != 0) {
      detail = fmt::format(" ({} cache write)", written);
    }
  } else if (read != 0) {
    detail = fmt::format(" ({} cache read)", read);
  }
  return fmt::format("Cost: {} USD ({} tokens: in {}{}, out {})",
                     output::err_style(fmt::format("${:.4f}", *cost), output::Style::Cyan), in + out, in, detail,
                     out);
}

}  // namespace tovan::cli_session
