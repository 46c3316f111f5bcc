/*
 * Turns JSON values into text, compact or indented. Writer keeps a stack of open containers, and
 * before_value() uses it to place commas and line breaks ahead of a value or key, so callers must
 * pair begin and end calls and follow each key with one value. Strings go through escape_text,
 * which copies plain runs in bulk, and floats through append_float, which rearranges the digits of
 * to_chars. The free write functions drive a Writer over a whole tree.
 */
#include "tovan/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "tovan/base/text.hpp"

namespace tovan::json {

namespace {

// Lays out the shortest scientific text of to_chars ("d.ddde+XX") the way the writer
// shows numbers: plain notation for moderate exponents, always with a fraction part.
template <class F>
void append_float(std::string& out, F x) {
  // JSON has no form for NaN or the infinities, so they become null.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  std::string_view text(p, static_cast<std::size_t>(end - p));
  const std::size_t e = text.find('e');
  std::string digits;
  // The point is dropped and its place kept in the exponent: 125.0 arrives as "1.25e+02" and
  // leaves digits "125" with exp 2.
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  // from_chars accepts a leading minus but not a plus, so a plus has to be stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // The edges of plain notation: 1e15 prints as 1000000000000000.0 and 1e16 as 1e16; 0.00001 stays
  // plain and 0.000001 becomes 1e-6.
  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      const auto int_len = static_cast<std::size_t>(exp) + 1;
      // The digits end before the point does: 1200 has digits "12" and int_len 4, so two zeros are
      // added and the result is 1200.0.
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        // The point falls inside the digits: 12.5 has digits "125" and int_len 2, giving "12", a
        // point and "5".
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
      }
    } else {
      out += "0.";
      // For 0.0012 the digits are "12" and exp is -3, so two zeros go between the point and the
      // digits.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return;
  }
  // Scientific form drops the plus sign and the padding of the exponent: 1.5e+20 is written
  // 1.5e20, and a single digit gets no point.
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out += std::to_string(exp);
}

}  // namespace

std::string format_f64(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

std::string format_f32(float value) {
  std::string out;
  append_float(out, value);
  return out;
}

// Keeps the exact single-precision value, so 0.1f later prints as 0.10000000149011612.
// shortest_f32 gives 0.1 for the same input.
Json widened_f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(static_cast<double>(value));
}

Json shortest_f32(float value) {
  if (!std::isfinite(value)) return Json(nullptr);
  // The double nearest to the shortest single-precision decimal prints as that decimal.
  const std::string text = format_f32(value);
  return Json(std::strtod(text.c_str(), nullptr));
}

Json f64_value(double value) {
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(value);
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Eight bytes that are all printable ASCII other than a quote or a backslash: written as
// they are.
bool plain_word(std::uint64_t word) {
  // Subtracting one from a zero byte borrows and sets its high bit, while ~v rules out bytes that
  // had that bit already. The result is nonzero exactly when some byte of v is zero.
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  // The same trick with 0x20 in place of 1 finds a byte below 0x20.
  const bool control = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
  // XOR with a word of repeated quotes turns a quote byte into zero, which has_zero then finds;
  // the backslash works likewise.
  return (word & kHighs) == 0 && !control && !has_zero(word ^ (kOnes * '"')) && !has_zero(word ^ (kOnes * '\\'));
}

bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

template <class Out>
void append_escape(Out& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
      const char hex[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(hex, sizeof hex);
    }
  }
}

// The inside of the quotes; a byte that is not UTF-8 becomes U+FFFD, or (`stop_at_invalid`)
// ends the scan with false. Plain runs and whole UTF-8 sequences are written in one piece.
template <class Out>
bool escape_text(Out& out, std::string_view text, bool stop_at_invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Start of the text accepted but not yet written. Bytes from run up to i are flushed together
  // when something needs escaping, and once more at the end.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    // Skips eight bytes at a time. On a word that is not plain, i stays at its start and the code
    // below examines single bytes; fewer than eight remaining bytes also go that way.
    for (std::uint64_t word = 0; i + 8 <= n; i += 8) {
      std::memcpy(&word, p + i, 8);
      if (!plain_word(word)) break;
    }
    if (i == n) break;
    const unsigned char c = p[i];
    if (plain_byte(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A valid sequence moves i past its whole length and stays in the pending run; a length of 0
      // marks an invalid byte.
      if (const std::size_t len = base::utf8_sequence_length(text, i); len != 0) {
        i += len;
        continue;
      }
    }
    out.append(text.data() + run, i - run);
    if (c >= 0x80) {
      // The text before the bad byte has been flushed by now, so out holds a partial result when
      // false is returned.
      if (stop_at_invalid) return false;
      out += "\xEF\xBF\xBD";
    } else {
      append_escape(out, c);
    }
    // Moves on by one byte, so two stray 0xFF bytes give two replacement characters.
    run = ++i;
  }
  out.append(text.data() + run, n - run);
  return true;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  (void)escape_text(out, text, false);
  out.push_back('"');
}

// Adds no quotes, unlike append_quoted. On false, out keeps what was written before the invalid
// byte.
template <class Out>
bool append_escaped_utf8(Out& out, std::string_view text) {
  return escape_text(out, text, true);
}
// The template body lives in this source file, so another Out type needs its own instantiation
// here to link.
template bool append_escaped_utf8<std::string>(std::string&, std::string_view);
template bool append_escaped_utf8<ByteCount>(ByteCount&, std::string_view);

void Writer::newline(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

// Must run once ahead of each value or key. After a key it just clears the flag, since the comma
// and line break were written before the key. Otherwise it adds a comma unless this is the
// container's first item; at top level it adds nothing.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& level = stack_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (layout_ == Layout::pretty) newline(stack_.size());
}

void Writer::open(char bracket, bool object) {
  // Runs before the push so that the comma and indentation belong to the enclosing container, not
  // the new one.
  before_value();
  out_.push_back(bracket);
  stack_.push_back(Level{object, true});
}

void Writer::close(char bracket) {
  // The flag is read before the pop discards it. An empty container closes directly as {} or [],
  // and in pretty layout a filled one puts its bracket on a new line at the parent's depth. The
  // stack must not be empty.
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  if (layout_ == Layout::pretty && !empty) newline(stack_.size());
  out_.push_back(bracket);
}

Writer& Writer::begin_object() {
  open('{', true);
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[', false);
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view key) {
  // Separates this member from the previous one; setting after_key_ below keeps the value from
  // adding a second comma.
  before_value();
  append_quoted(out_, key);
  out_ += layout_ == Layout::pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::integer(std::int64_t n) {
  before_value();
  // The longest 64-bit integers, signed or unsigned, take 20 characters, so to_chars cannot run
  // out of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, end);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, end);
  return *this;
}

Writer& Writer::f64(double x) {
  before_value();
  append_float(out_, x);
  return *this;
}

Writer& Writer::f32(float x) {
  before_value();
  append_float(out_, x);
  return *this;
}

// Recurses once per nesting level. Containers go through begin, key and end, so a value may also
// be written in the middle of a document built by hand.
Writer& Writer::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return null();
    case Json::value_t::boolean: return boolean(v.get<bool>());
    case Json::value_t::number_integer: return integer(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return unsigned_integer(v.get<std::uint64_t>());
    case Json::value_t::number_float: return f64(v.get<double>());
    case Json::value_t::string: return string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      begin_array();
      for (const Json& e : v.get_ref<const Json::array_t&>()) value(e);
      return end_array();
    case Json::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) {
        key(k);
        value(e);
      }
      return end_object();
    default:
      // Binary and discarded values have no JSON form.
      return null();
  }
}

// Appends to out and keeps what it already holds.
void write(std::string& out, const Json& value, Layout layout) {
  Writer w(out, layout);
  w.value(value);
}

std::string write(const Json& value, Layout layout) {
  std::string out;
  write(out, value, layout);
  return out;
}

}  // namespace tovan::json
