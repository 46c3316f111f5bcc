/*
 * Turns token counts into a JSON object that carries the same five keys each time, writing an
 * unset count as null so that it stays distinct from zero.
 */
#include "tovan/provider/usage.hpp"

namespace tovan::provider {

namespace {
Json opt(const std::optional<std::int32_t>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json usage_to_json(const Usage& u) {
  Json j = Json::object();
  j["input_tokens"] = opt(u.input_tokens);
  j["output_tokens"] = opt(u.output_tokens);
  j["total_tokens"] = opt(u.total_tokens);
  j["cache_read_input_tokens"] = opt(u.cache_read_input_tokens);
  j["cache_write_input_tokens"] = opt(u.cache_write_input_tokens);
  return j;
}

}  // namespace tovan::provider
