/*
 * Turns the words of a command line into typed values: key-value pairs, whole numbers, HTTP
 * extension specs and MCP server kinds. The parse functions do the work and hand back either a
 * value or the text of the error, which ends up after "invalid value ... for ..." in the parser's
 * message. The number parsers share one digit reader and differ in how they treat signs and
 * limits. The functions in convert wrap these parsers as grammar converters, passing errors on
 * unchanged and boxing the result as a Value.
 */
#include "tovan/cli_definition/value_parsers.hpp"

#include <filesystem>
#include <limits>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

// Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c". An empty key or value is
// accepted; only a text without "=" is refused.
std::expected<KeyValue, std::string> parse_key_value(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) {
    return std::unexpected("invalid KEY=VALUE: " + std::string(text));
  }
  return KeyValue{std::string(text.substr(0, eq)), std::string(text.substr(eq + 1))};
}

namespace {

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
// parse_in_range compares an error with this text to tell overflow from a bad digit, so
// read_digits must go on returning exactly this constant.
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

// Digits read left to right; the first problem met decides.
std::expected<std::uint64_t, std::string> read_digits(std::string_view digits, std::uint64_t limit) {
  // An empty text would come out as 0, which is why both callers refuse empty input and a lone
  // sign first.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::unexpected(kInvalidDigit);
    }
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum can't wrap. With a limit of 255 and value 25, digit 5
    // passes (250 / 10 = 25) but digit 6 fails (249 / 10 = 24).
    if (value > (limit - d) / 10) {
      return std::unexpected(kTooLarge);
    }
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (text.empty()) {
    return std::unexpected(kEmpty);
  }
  if (text == "+" || text == "-") {
    return std::unexpected(kInvalidDigit);
  }
  // Only a plus is stripped; the minus of "-5" goes on to read_digits, which refuses it as an
  // invalid digit.
  if (text.front() == '+') {
    text.remove_prefix(1);
  }
  return read_digits(text, std::numeric_limits<std::uint64_t>::max());
}

// Reads sign and magnitude apart, then checks the range. The range error shows the number as
// parsed, so "+70000" for a port is reported as 70000.
std::expected<std::int64_t, std::string> parse_in_range(std::string_view text, std::int64_t low, std::int64_t high) {
  if (text.empty()) {
    return std::unexpected(kEmpty);
  }
  if (text == "+" || text == "-") {
    return std::unexpected(kInvalidDigit);
  }
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative number may be one larger in magnitude, since the lowest int64 is
  // -9223372036854775808 and the highest 9223372036854775807.
  auto magnitude = read_digits(text, negative ? max + 1 : max);
  if (!magnitude) {
    return std::unexpected(negative && magnitude.error() == kTooLarge ? std::string(kTooSmall) : magnitude.error());
  }
  // The magnitude max + 1 has no positive int64 form to negate, so it is mapped straight to the
  // minimum.
  const std::int64_t value =
      negative ? (*magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*magnitude))
               : static_cast<std::int64_t>(*magnitude);
  if (value < low || value > high) {
    return std::unexpected(std::to_string(value) + " is not in " + std::to_string(low) + "..=" + std::to_string(high));
  }
  return value;
}

// Never fails: the first word becomes the URL, and later words other than a readable "timeout=N"
// are ignored. "U timeout=100" gives URL "U" and timeout 100; with several readable timeouts the
// last one wins.
HttpExtensionSpec parse_http_extension_value(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    // next_code_point moves i past the character, so its start is kept to mark where a word begins
    // or ends.
    const std::size_t at = i;
    const char32_t c = base::next_code_point(text, i);
    if (base::is_unicode_whitespace(c)) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, at - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) {
    words.push_back(text.substr(word_start));
  }
  HttpExtensionSpec spec;
  if (!words.empty()) {
    spec.url = std::string(words.front());
  }
  for (std::size_t k = 1; k < words.size(); ++k) {
    const auto eq = words[k].find('=');
    if (eq == std::string_view::npos || words[k].substr(0, eq) != "timeout") {
      continue;
    }
    const auto value = words[k].substr(eq + 1);
    if (value.starts_with('-')) {
      continue;
    }
    if (auto n = parse_unsigned(value)) {
      spec.timeout = *n;
    }
  }
  return spec;
}

std::expected<McpServerKind, std::string> parse_mcp_server_kind(std::string_view text) {
  // Full Unicode lower-casing turns no other character into the ASCII letters these
  // names use (only the Kelvin sign becomes "k", which none of them has), so folding
  // ASCII decides the same way.
  std::string folded;
  // Blanks are dropped wherever they stand, so "Computer Controller" matches, but a hyphen stays
  // and "auto-visualiser" is refused.
  for (char c : base::ascii_lower(text)) {
    if (c != ' ') {
      folded += c;
    }
  }
  // The index found is cast to McpServerKind, so this order must follow the enum's.
  static constexpr const char* kNames[] = {"autovisualiser", "computercontroller", "memory", "tutorial"};
  for (std::size_t k = 0; k < 4; ++k) {
    if (folded == kNames[k]) {
      return static_cast<McpServerKind>(k);
    }
  }
  return std::unexpected("Invalid command: " + std::string(text));
}

namespace convert {

using grammar::Value;

grammar::Converter key_value() {
  return [](std::string_view w) -> std::expected<Value, std::string> {
    TOVAN_TRY(auto kv, parse_key_value(w));
    return Value::of(std::move(kv));
  };
}

grammar::Converter unsigned_number() {
  return [](std::string_view w) -> std::expected<Value, std::string> {
    TOVAN_TRY(auto n, parse_unsigned(w));
    return Value::of(n);
  };
}

grammar::Converter u32_number() {
  return [](std::string_view w) -> std::expected<Value, std::string> {
    TOVAN_TRY(auto n, parse_in_range(w, 0, std::numeric_limits<std::uint32_t>::max()));
    // The range check above has already kept n within 32 bits, so the cast loses nothing.
    return Value::of(static_cast<std::uint32_t>(n));
  };
}

grammar::Converter u16_number() {
  return [](std::string_view w) -> std::expected<Value, std::string> {
    TOVAN_TRY(auto n, parse_in_range(w, 0, std::numeric_limits<std::uint16_t>::max()));
    return Value::of(static_cast<std::uint16_t>(n));
  };
}

grammar::Converter path() {
  return [](std::string_view w) -> std::expected<Value, std::string> {
    return Value::of(std::filesystem::path(std::string(w)));
  };
}

grammar::Converter http_extension() {
  return [](std::string_view w) -> std::expected<Value, std::string> {
    return Value::of(parse_http_extension_value(w));
  };
}

grammar::Converter mcp_server_kind() {
  return [](std::string_view w) -> std::expected<Value, std::string> {
    TOVAN_TRY(auto k, parse_mcp_server_kind(w));
    return Value::of(k);
  };
}

}  // namespace convert

}  // namespace tovan::cli_definition
