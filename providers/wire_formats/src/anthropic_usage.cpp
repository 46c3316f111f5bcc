/*
 * Reads token counts, cost, block indexes and metadata out of Anthropic JSON and turns them into
 * the provider's own usage types. Counts are 32-bit and saturate instead of wrapping, with sums
 * done in 64 bits. Input tokens here include cached ones, so reading and merging must add the
 * cache counts exactly once. Missing or malformed fields give empty or default values rather than
 * errors.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/wire_formats/log_target.hpp"

namespace tovan::wire_formats::anthropic {

using namespace tovan::provider;

namespace {

// Held as 64-bit values so that they can be compared with wide sums before narrowing.
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

std::int32_t saturate(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kMin, kMax)); }

// A non-negative integer member, clamped to the 32-bit range.
std::optional<std::int32_t> count(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // The limit is applied while the value is still unsigned; converting first could turn a huge
  // count negative. Negative and fractional numbers fall through to an empty result.
  if (it->is_number_unsigned()) return saturate(static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), kMax)));
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return saturate(it->get<std::int64_t>());
  return std::nullopt;
}

// Tests for the key alone, so a null value counts as present.
bool has(const Json& object, const char* key) { return object.is_object() && object.contains(key); }

}  // namespace

// The API's input_tokens leaves out cached tokens, so both cache counts are added. With input 10,
// cache read 100, cache creation 20 and output 5, input becomes 130 and the total 135. Absent
// cache counts stay unset but add zero.
Usage usage_from_object(const Json& usage) {
  const std::int32_t raw_input = count(usage, "input_tokens").value_or(0);
  const std::int32_t output = count(usage, "output_tokens").value_or(0);
  Usage u;
  u.cache_read_input_tokens = count(usage, "cache_read_input_tokens");
  u.cache_write_input_tokens = count(usage, "cache_creation_input_tokens");
  const std::int32_t cached =
      saturate(std::int64_t{u.cache_read_input_tokens.value_or(0)} + u.cache_write_input_tokens.value_or(0));
  u.input_tokens = saturate(std::int64_t{cached} + raw_input);
  u.output_tokens = output;
  u.total_tokens = saturate(std::int64_t{*u.input_tokens} + output);
  return u;
}

// Accepts either an object with a "usage" member or the usage object itself.
Usage get_usage(const Json& value) {
  if (!value.is_object()) {
    log_event(LogLevel::Debug, kAnthropicLogTarget,
              "Failed to get usage data: " + ProviderError::usage_error("No usage data found in response").display());
    return {};
  }
  if (const auto it = value.find("usage"); it != value.end()) return usage_from_object(*it);
  Usage u = usage_from_object(value);
  // Without a "usage" member, any object would read as zeros, so a bare object counts only if its
  // total is above zero.
  if (u.total_tokens.value_or(0) > 0) return u;
  log_event(LogLevel::Debug, kAnthropicLogTarget, "🔍 Anthropic no token data found in object");
  return {};
}

// Combines counts from two events, using the later event's raw JSON j to see which fields it
// really sent. The later Usage alone cannot show this, since usage_from_object fills missing input
// and output with zero.
Usage merge_usage(const Usage& earlier, const Usage& later, const Json& j) {
  Usage u;
  u.output_tokens = has(j, "output_tokens") ? later.output_tokens : earlier.output_tokens;
  if (has(j, "input_tokens") && (has(j, "cache_read_input_tokens") || has(j, "cache_creation_input_tokens"))) {
    // With input and a cache count both present, the later event's input is already a full sum, so
    // all three values come from it.
    u.input_tokens = later.input_tokens;
    u.cache_read_input_tokens = later.cache_read_input_tokens;
    u.cache_write_input_tokens = later.cache_write_input_tokens;
  } else if (has(j, "input_tokens")) {
    if (later.input_tokens) {
      // Here the later input has no cache part, so the earlier cache counts are added. Earlier
      // read 100 and write 20 with a later input of 15 give 135.
      u.input_tokens = saturate(std::int64_t{earlier.cache_read_input_tokens.value_or(0)} +
                                earlier.cache_write_input_tokens.value_or(0) + *later.input_tokens);
    }
    u.cache_read_input_tokens = earlier.cache_read_input_tokens;
    u.cache_write_input_tokens = earlier.cache_write_input_tokens;
  } else {
    u.input_tokens = earlier.input_tokens;
    u.cache_read_input_tokens = earlier.cache_read_input_tokens;
    u.cache_write_input_tokens = earlier.cache_write_input_tokens;
  }
  // The total is worked out again from the merged parts, because neither event's own total need
  // match them. Without input it is just the output count.
  u.total_tokens = u.input_tokens ? std::optional(saturate(std::int64_t{*u.input_tokens} + u.output_tokens.value_or(0)))
                                  : u.output_tokens;
  return u;
}

// Joins counts with a model name and a cost. A reported cost is used if it is finite and not
// negative; otherwise the earlier one stands, and with neither the cost and its source are left
// alone.
ProviderUsage provider_usage(std::string model, Usage usage, const Json& usage_json, std::optional<double> earlier_cost) {
  ProviderUsage p;
  p.model = std::move(model);
  p.usage = usage;
  std::optional<double> cost;
  if (usage_json.is_object()) {
    if (const auto it = usage_json.find("cost"); it != usage_json.end() && it->is_number()) {
      const double v = it->get<double>();
      if (std::isfinite(v) && v >= 0.0) cost = v;
    }
  }
  if (!cost) cost = earlier_cost;
  if (cost) {
    p.cost = cost;
    p.cost_source = UsageCostSource::ProviderReported;
  }
  return p;
}

std::optional<std::int64_t> event_index(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  const auto it = event.find("index");
  if (it == event.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // Values above the signed 64-bit maximum are refused rather than wrapped. Negative integers
    // are accepted by the branch below.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// Keeps only the service tier. Without one the result is empty, not an empty object.
std::optional<Json> response_metadata(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto usage = message.find("usage");
  if (usage == message.end() || !usage->is_object()) return std::nullopt;
  const auto tier = usage->find("service_tier");
  if (tier == usage->end()) return std::nullopt;
  Json meta = Json::object();
  meta["service_tier"] = *tier;
  return meta;
}

// Returns the whole list unchanged. The loop only gathers the dropped thinking entries for one
// warning, in the form "(path: reason), (path: reason)".
std::optional<Json> input_transformations(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto list = message.find("input_transformations");
  if (list == message.end() || !list->is_array()) return std::nullopt;
  std::string dropped;
  for (const auto& item : *list) {
    if (!item.is_object() || item.value("type", Json()) != "thinking_dropped") continue;
    // A missing or non-string field becomes empty text, so one odd entry does not stop the
    // warning.
    const auto text = [&](const char* key) {
      const auto it = item.find(key);
      return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (!dropped.empty()) dropped += ", ";
    dropped += fmt::format("({}: {})", text("path"), text("reason"));
  }
  if (!dropped.empty()) {
    log_event(LogLevel::Warn, kAnthropicLogTarget, fmt::format("API dropped thinking blocks from the request dropped=[{}]", dropped));
  }
  return *list;
}

}  // namespace tovan::wire_formats::anthropic
