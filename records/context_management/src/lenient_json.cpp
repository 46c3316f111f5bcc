/*
 * Turns nearly valid JSON from a model into a value by trying ever heavier repairs. The text is
 * parsed as it stands first, so valid input is never altered; then with control characters
 * escaped, then with missing closers added, then with both.
 */
#include <fmt/format.h>

#include "tovan/context_management/structured.hpp"
#include "tovan/json/string_scan.hpp"

namespace tovan::context_management::structured {
namespace {

std::optional<Json> strict(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

// Control characters inside strings written as escapes; models emit raw line breaks.
std::string escape_controls(std::string_view text) {
  std::string out;
  json::StringScan scan;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (scan.in_string && u < 0x20) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\u{:04x}", u);
      }
      // This character bypasses the scanner, so the flag is cleared by hand; otherwise a closing
      // quote right after it could pass for an escaped one.
      scan.escaped = false;
      continue;
    }
    out.push_back(c);
    (void)scan.outside(c);
  }
  return out;
}

// The closers a cut-off text lacks, innermost first (an open string is closed too).
std::string close_open(std::string_view text) {
  std::string stack;
  json::StringScan scan;
  for (char c : text) {
    if (!scan.outside(c)) {
      continue;
    }
    if (c == '{') {
      stack.push_back('}');
    } else if (c == '[') {
      stack.push_back(']');
    } else if ((c == '}' || c == ']') && !stack.empty() && stack.back() == c) {
      stack.pop_back();
    }
  }
  std::string out(text);
  if (scan.in_string) {
    out.push_back('"');
  }
  // The stack holds closers outermost first, hence the reverse copy: {"a":[1 leaves "}]" on the
  // stack and gains "]}".
  out.append(stack.rbegin(), stack.rend());
  return out;
}

}  // namespace

std::optional<Json> parse_json_lenient(std::string_view text) {
  if (auto v = strict(text)) {
    return v;
  }
  std::string escaped = escape_controls(text);
  if (auto v = strict(escaped)) {
    return v;
  }
  if (auto v = strict(close_open(text))) {
    return v;
  }
  return strict(close_open(escaped));
}

}  // namespace tovan::context_management::structured
