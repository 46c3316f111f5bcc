/*
 * Turns the text of an environment variable into a typed JSON value. Strict JSON is tried first,
 * then looser spellings of booleans, integers and decimals, and whatever is left stays a string.
 */
#include "tovan/config/env_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "text_utils.hpp"

namespace tovan::config::base {

namespace {

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // from_chars takes no leading plus, so one is stripped above; a second one is refused here.
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Decimal forms only: digits with an optional point and exponent. Words such as inf and
// NaN are not numbers here.
std::optional<double> parse_f64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::string_view body = s[0] == '-' ? s.substr(1) : s;
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) {
    return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters and overflow both fail, so 1e999 ends up as text.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

Json parse_env_value(std::string_view text) {
  auto json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) return json;

  std::string_view trimmed = detail::trim_whitespace(text);
  std::string lower = detail::ascii_lower(trimmed);
  // Only spellings JSON refuses get this far: True becomes true, +5 becomes 5, 007 becomes 7 and
  // .5 becomes 0.5.
  if (lower == "true") return true;
  if (lower == "false") return false;
  if (auto i = parse_i64(trimmed)) return *i;
  if (auto f = parse_f64(trimmed)) return *f;
  // The original text is returned, with its surrounding whitespace.
  return std::string(text);
}

}  // namespace tovan::config::base
