/*
 * Turns the argument text a model wrote for a tool call into a JSON object, or into an error that
 * says what was wrong with it. tool_call_with_arguments drives the work: parse_tool_arguments
 * tries strict parsing, then the inside of a code fence or tag, then repair, and
 * tool_arguments_error words the failure. The bracket scan serves two ends: it tells cut-off text
 * from malformed text, and it supplies the closers for a repair. No state is kept between calls.
 */
#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/json/string_scan.hpp"
#include "utf8.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

constexpr std::string_view kTruncated =
    "The model's response was truncated \u2014 it hit the output token limit while generating this tool call. "
    "Try increasing max_tokens for this provider or breaking the task into smaller steps.";
constexpr std::string_view kMalformed =
    "The model produced malformed tool arguments. Try resending your message or breaking the task into smaller "
    "steps.";

std::optional<Json> parse(std::string_view text) { return parse_strict(text); }

const char* kind_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    default: return "an object";
  }
}

// The text inside a code fence or a matching tag, when the trimmed text is one.
std::optional<std::string> inner_candidate(std::string_view t) {
  if (t.size() > 2 && t.starts_with("```")) {
    // Fewer than six characters cannot hold two separate fences, and t.size() - 6 below would wrap
    // around.
    if (t.size() < 6 || !t.ends_with("```")) return std::nullopt;
    std::string_view inner = base::trim_leading_whitespace(t.substr(3, t.size() - 6));
    if (inner.size() >= 4 && (inner.starts_with("json") || inner.starts_with("JSON"))) inner.remove_prefix(4);
    return std::string(base::trim_whitespace(inner));
  }
  if (!t.empty() && t[0] == '<' && !(t.size() > 1 && t[1] == '/')) {
    const auto gt = t.find('>');
    if (gt == std::string_view::npos) return std::nullopt;
    std::string_view tag = base::trim_leading_whitespace(t.substr(1, gt - 1));
    std::size_t i = 0, end = 0;
    // The name ends at the first white space, so attributes are ignored: <call id="1"> must be
    // closed by </call>. The scan steps by code point on the copy j, and end stays just after the
    // last character of the name.
    while (i < tag.size()) {
      std::size_t j = i;
      if (utf8::is_unicode_whitespace(utf8::next_code_point(tag, j))) break;
      i = j;
      end = i;
    }
    const std::string_view name = tag.substr(0, end);
    // The empty check is needed here because is_tag_name accepts an empty text.
    if (name.empty() || !is_tag_name(name)) return std::nullopt;
    const std::string closing = "</" + std::string(name) + ">";
    std::string_view rest = base::trim_trailing_whitespace(t.substr(gt + 1));
    if (!rest.ends_with(closing)) return std::nullopt;
    return std::string(base::trim_whitespace(rest.substr(0, rest.size() - closing.size())));
  }
  return std::nullopt;
}

// Where a JSON text stands at its end: inside a string (and just after its backslash), and
// the closers its open brackets still want, innermost last. A closer that matches no open
// bracket is noted and passed over.
struct Nesting {
  std::string closers;
  json::StringScan scan;
  bool mismatched = false;
};

// Brackets within string literals do not count. For {"a":[1 the closers end up as }] with the
// innermost last, and a following ] would take the last one off again.
Nesting scan_nesting(std::string_view text) {
  Nesting n;
  for (char c : text) {
    if (!n.scan.outside(c)) continue;
    if (c == '[') {
      n.closers += ']';
    } else if (c == '{') {
      n.closers += '}';
    } else if (c == ']' || c == '}') {
      if (!n.closers.empty() && n.closers.back() == c) n.closers.pop_back();
      else n.mismatched = true;
    }
  }
  return n;
}

}  // namespace

bool is_tag_name(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

// A closer without an opener counts as truncated too, not just open strings and brackets. Blank
// text does not.
bool looks_truncated(std::string_view text) {
  const std::string_view t = base::trim_trailing_whitespace(text);
  if (t.empty()) return false;
  const Nesting n = scan_nesting(t);
  return n.mismatched || n.scan.in_string || !n.closers.empty();
}

// The order matters: first a dangling backslash is completed, or it would escape the added quote;
// then the string is closed; then the brackets, innermost first. So {"a":["x becomes {"a":["x"]}.
std::string close_open_json(std::string_view text) {
  const Nesting n = scan_nesting(text);
  std::string out(text);
  if (n.scan.in_string) {
    if (n.scan.escaped) out += '\\';
    out += '"';
  }
  out.append(n.closers.rbegin(), n.closers.rend());
  return out;
}

// Line ends between tokens are escaped as well as those inside strings, which makes pretty-printed
// JSON invalid. That is why repair_json tries the unescaped text first. Bytes from 0x20 up pass
// unchanged, so UTF-8 sequences stay whole.
std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20) {
      out += ch;
      continue;
    }
    switch (c) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default: out += fmt::format("\\u{:04x}", c); break;
    }
  }
  return out;
}

// The attempts go from the least change to the most, and the first that parses wins. On failure
// the error is that of the last attempt, so it describes the escaped and closed text, not the
// input.
std::expected<Json, std::string> repair_json(std::string_view text) {
  if (auto v = parse(text)) return *v;
  if (auto v = parse(close_open_json(text))) return *v;
  const std::string escaped = escape_control_characters(text);
  if (auto v = parse(escaped)) return *v;
  std::string error;
  if (auto v = parse_strict(close_open_json(escaped), &error)) return *v;
  return std::unexpected(error);
}

// Models may encode the arguments as a string holding JSON, so "{\"a\":1}" yields {"a":1}. At most
// three further layers are parsed. If no object turns up, the original value comes back, not a
// half-unwrapped one.
Json unwrap_json_string(const Json& value) {
  if (!value.is_string()) return value;
  std::string current = value.get<std::string>();
  for (int i = 0; i < 3; ++i) {
    auto parsed = parse(base::trim_whitespace(current));
    if (!parsed) return value;
    if (parsed->is_object()) return *parsed;
    if (!parsed->is_string()) return value;
    current = parsed->get<std::string>();
  }
  return value;
}

std::optional<Json> parse_tool_arguments(std::string_view text) {
  if (text.empty()) return Json::object();
  if (auto v = parse(text)) return unwrap_json_string(*v);
  if (auto cand = inner_candidate(base::trim_whitespace(text))) {
    if (auto v = parse(*cand)) return unwrap_json_string(*v);
    // Repair would close cut-off text and make it look complete: {"path":"/tm would become
    // {"path":"/tm"} and the tool would run with a wrong path. Hence the truncation check before
    // both repairs.
    if (!looks_truncated(*cand)) {
      if (auto v = repair_json(*cand)) return unwrap_json_string(*v);
    }
  }
  if (looks_truncated(text)) return std::nullopt;
  if (auto v = repair_json(text)) return unwrap_json_string(*v);
  return std::nullopt;
}

// Nothing is returned for empty text or text that parses strictly, since neither is an error.
std::optional<std::string> tool_arguments_error(std::string_view text) {
  if (text.empty() || parse(text)) return std::nullopt;
  const std::string_view t = base::trim_trailing_whitespace(text);
  const std::size_t n = utf8::count(t);
  const std::string_view sentence = looks_truncated(t) ? kTruncated : kMalformed;
  // Length and cut are counted in code points, so the preview of the last 80 does not begin in the
  // middle of a multi-byte character.
  const std::string preview = n <= 80 ? std::string(t) : "\u2026" + std::string(utf8::last_chars(t, 80));
  return fmt::format("{}\nReceived {} characters; cut off at: {}", sentence, n, preview);
}

conversation::ToolResult<conversation::CallToolRequestParams> tool_call_with_arguments(std::string name,
                                                                                       std::string_view id,
                                                                                       std::string_view arguments) {
  using conversation::ErrorData;
  auto parsed = parse_tool_arguments(arguments);
  if (!parsed) {
    auto why = tool_arguments_error(arguments);
    return std::unexpected(ErrorData{conversation::kInvalidParams,
                                     why ? *why : fmt::format("Could not interpret tool use parameters for id {}", id),
                                     std::nullopt});
  }
  // Valid JSON can still be the wrong kind: [1] parses, and is refused here as "an array".
  if (!parsed->is_object()) {
    return std::unexpected(ErrorData{
        conversation::kInvalidParams,
        fmt::format("Tool arguments for {} (id {}) must be a JSON object, got {}. Raw arguments: '{}'", name, id,
                    kind_word(*parsed), arguments),
        std::nullopt});
  }
  conversation::CallToolRequestParams params;
  params.name = std::move(name);
  params.arguments = std::move(*parsed);
  return params;
}

}  // namespace tovan::wire_formats::openai
