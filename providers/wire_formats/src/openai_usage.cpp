/*
 * Reads token counts, cost, response id, finish reasons and delta text out of loosely typed
 * chat-completions JSON. Values that are absent or of the wrong type are left empty instead of
 * failing. For a stream, chunk_usage combines get_usage and get_cost into one record per chunk,
 * while set_response_metadata fills in an existing record from a response.
 */
#include <cmath>
#include <limits>

#include "tovan/conversation/usage.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

using conversation::saturating_add;

namespace {

// Counts are JSON integers that fit 64 bits, cut to their low 32 bits.
std::optional<std::int32_t> count(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  // The JSON library counts unsigned values as integers too, so the second test keeps them for the
  // branch below, where the upper range is checked.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(it->get<std::int64_t>()));
  }
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // Above the signed 64-bit maximum there is no count at all; below it the value wraps, so
    // 4294967301 (2^32 + 5) gives 5.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
  }
  return std::nullopt;
}

// The second key is also tried when the first is present but holds no usable count. A count of
// zero is usable and stops the search.
std::optional<std::int32_t> first_count(const Json& obj, const char* a, const char* b) {
  if (auto v = count(obj, a)) return v;
  return count(obj, b);
}

std::optional<std::int32_t> detail_count(const Json& obj, const char* key) {
  auto it = obj.find("prompt_tokens_details");
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  return count(*it, key);
}

}  // namespace

bool is_openai_reasoning_model(std::string_view model) { return is_reasoning_model(model); }

Usage get_usage(const Json& value) {
  // Accepts either a whole response with a "usage" object inside or the usage object itself;
  // chunk_usage passes the latter.
  const Json* source = &value;
  if (value.is_object()) {
    auto it = value.find("usage");
    if (it != value.end() && it->is_object()) source = &*it;
  }
  Usage u;
  if (!source->is_object()) return u;
  const Json& s = *source;
  u.input_tokens = first_count(s, "prompt_tokens", "prompt_eval_count");
  u.output_tokens = first_count(s, "completion_tokens", "eval_count");
  u.cache_read_input_tokens = count(s, "cache_read_input_tokens");
  // A top-level cache count wins; the nested prompt details are only the fallback.
  if (!u.cache_read_input_tokens) u.cache_read_input_tokens = detail_count(s, "cached_tokens");
  u.cache_write_input_tokens = count(s, "cache_creation_input_tokens");
  if (!u.cache_write_input_tokens) u.cache_write_input_tokens = detail_count(s, "cache_write_tokens");
  u.total_tokens = count(s, "total_tokens");
  // A reported total is kept even if it differs from the sum. Without one, 120 input and 30 output
  // tokens give 150, a single known count stands for the total, and with neither it stays empty.
  if (!u.total_tokens) {
    if (u.input_tokens && u.output_tokens) {
      u.total_tokens = saturating_add(*u.input_tokens, *u.output_tokens);
    } else if (u.input_tokens) {
      u.total_tokens = u.input_tokens;
    } else {
      u.total_tokens = u.output_tokens;
    }
  }
  return u;
}

std::optional<double> get_cost(const Json& usage) {
  if (!usage.is_object()) return std::nullopt;
  auto it = usage.find("cost");
  if (it == usage.end() || !it->is_number()) return std::nullopt;
  const double c = it->get<double>();
  if (!std::isfinite(c) || c < 0.0) return std::nullopt;
  return c;
}

std::optional<ProviderUsage> chunk_usage(const StreamingChunk& chunk, const std::optional<std::string>& fallback_model) {
  if (!chunk.usage) return std::nullopt;
  const std::optional<std::string>& model = chunk.model ? chunk.model : fallback_model;
  if (!model) return std::nullopt;
  ProviderUsage out;
  out.model = *model;
  out.usage = get_usage(*chunk.usage);
  // Usage without an output count is treated as no usage, even if input tokens or a cost came with
  // it.
  if (!out.usage.output_tokens) return std::nullopt;
  if (auto cost = get_cost(*chunk.usage)) {
    out.cost = cost;
    out.cost_source = UsageCostSource::ProviderReported;
  }
  return out;
}

void set_response_metadata(ProviderUsage& usage, const Json& response) {
  // The old id is dropped first, so a response without one leaves none. Finish reasons differ: the
  // earlier ones stay unless new ones are found.
  usage.response_id.reset();
  if (!response.is_object()) return;
  if (auto id = response.find("id"); id != response.end() && id->is_string()) usage.response_id = id->get<std::string>();
  auto choices = response.find("choices");
  if (choices == response.end() || !choices->is_array()) return;
  std::vector<std::string> reasons;
  for (const auto& c : *choices) {
    if (!c.is_object()) continue;
    auto r = c.find("finish_reason");
    if (r != c.end() && r->is_string()) reasons.push_back(r->get<std::string>());
  }
  if (!reasons.empty()) usage.finish_reasons = std::move(reasons);
}

// Content is either a plain string, kept even when empty, or an array of parts. From an array the
// texts of the "text" parts are joined, and no text is set if the result is empty. The first
// string signature on such a part wins, and later ones are ignored.
TextAndSignature delta_text_and_signature(const std::optional<Json>& content) {
  TextAndSignature out;
  if (!content) return out;
  if (content->is_string()) {
    out.text = content->get<std::string>();
    return out;
  }
  if (!content->is_array()) return out;
  std::string text;
  for (const auto& part : *content) {
    if (!part.is_object()) continue;
    auto type = part.find("type");
    if (type == part.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
    if (auto t = part.find("text"); t != part.end() && t->is_string()) text += t->get_ref<const std::string&>();
    if (!out.signature) {
      if (auto s = part.find("thoughtSignature"); s != part.end() && s->is_string()) out.signature = s->get<std::string>();
    }
  }
  if (!text.empty()) out.text = std::move(text);
  return out;
}

}  // namespace tovan::wire_formats::openai
