/*
 * Reads PDF tokens and objects from a view of the data, moving one shared position, pos_, as it
 * goes. object looks at the first character and hands over to the matching helper; arrays and
 * dictionaries call object again with depth + 1 until max_nesting stops them. The helpers for
 * names, strings and dictionaries step over their opening mark without checking it, so the caller
 * must have seen it first. Errors come back as text, and pos_ is not generally restored after one.
 */
#include "pdf_lexer.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::computer_controller::pdf {

// Differs from isspace in the C locale: NUL counts and vertical tab does not.
bool is_pdf_whitespace(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_pdf_delimiter(char c) {
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return true;
    default:
      return false;
  }
}

namespace {
bool is_regular(char c) { return !is_pdf_whitespace(c) && !is_pdf_delimiter(c); }
}  // namespace

void Lexer::skip_space() {
  while (pos_ < data_.size()) {
    char c = data_[pos_];
    if (is_pdf_whitespace(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    } else {
      break;
    }
  }
}

std::string_view Lexer::keyword() {
  std::size_t start = pos_;
  while (pos_ < data_.size() && is_regular(data_[pos_])) ++pos_;
  return data_.substr(start, pos_ - start);
}

// Compares the whole run, so asking for "R" does not take the start of "RG".
bool Lexer::accept_keyword(std::string_view word) {
  std::size_t start = pos_;
  if (keyword() == word) return true;
  pos_ = start;
  return false;
}

std::optional<std::uint64_t> Lexer::unsigned_integer() {
  std::size_t start = pos_;
  std::uint64_t v = 0;
  while (pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '9') {
    // Refuses once v * 10 + 9 might not fit, so the step below cannot overflow whatever the digit.
    if (v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
      pos_ = start;
      return std::nullopt;
    }
    v = v * 10 + static_cast<std::uint64_t>(data_[pos_] - '0');
    ++pos_;
  }
  // The number must end at white space, a delimiter or the end of data: "12.5" and "12R" are
  // refused and the position goes back.
  if (pos_ == start || (pos_ < data_.size() && is_regular(data_[pos_]))) {
    pos_ = start;
    return std::nullopt;
  }
  return v;
}

// Looks at the current character without skipping white space, so the caller has to do that first.
bool Lexer::starts_object() const {
  if (at_end()) return false;
  char c = data_[pos_];
  return c == '/' || c == '(' || c == '<' || c == '[' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

std::expected<Object, std::string> Lexer::object(bool references, int depth) {
  if (depth > max_nesting) return std::unexpected("objects nested too deeply");
  skip_space();
  if (at_end()) return std::unexpected("unexpected end of data");
  char c = data_[pos_];
  if (c == '/') return name();
  if (c == '(') return literal_string();
  if (c == '<') {
    if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
      TOVAN_TRY(auto d, dictionary(references, depth));
      return Object{std::move(d)};
    }
    return hex_string();
  }
  if (c == '[') {
    ++pos_;
    Array array;
    for (;;) {
      skip_space();
      if (at_end()) return std::unexpected("unterminated array");
      if (data_[pos_] == ']') {
        ++pos_;
        break;
      }
      auto item = object(references, depth + 1);
      if (!item) return item;
      array.items.push_back(std::move(*item));
    }
    return Object{std::move(array)};
  }
  if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    if (references && c >= '0' && c <= '9') {
      // "n g R" is a reference; anything else leaves the first number standing alone.
      std::size_t start = pos_;
      // "12 0 R" is consumed whole. For "12 0 7", 12 is returned and the position goes back to
      // just after it. "12.5" fails here and is left to number.
      auto num = unsigned_integer();
      if (num) {
        std::size_t after_num = pos_;
        skip_space();
        auto gen = unsigned_integer();
        if (gen) {
          skip_space();
          if (accept_keyword("R")) {
            // Checked before the casts, which would otherwise cut a large number down to the id of
            // some other object.
            if (*num > std::numeric_limits<std::uint32_t>::max() || *gen > std::numeric_limits<std::uint16_t>::max()) {
              return std::unexpected("invalid object reference");
            }
            return Object{Reference{ObjectId{static_cast<std::uint32_t>(*num), static_cast<std::uint16_t>(*gen)}}};
          }
        }
        pos_ = after_num;
        // A value above the int64 range rewinds to number, which returns it as a real.
        if (*num <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return Object{static_cast<std::int64_t>(*num)};
        }
      }
      pos_ = start;
    }
    return number();
  }
  if (c == ')' || c == '>' || c == ']' || c == '{' || c == '}') {
    return std::unexpected(fmt::format("unexpected character '{}'", c));
  }
  std::size_t start = pos_;
  auto word = keyword();
  if (word == "true") return Object{true};
  if (word == "false") return Object{false};
  if (word == "null") return Object{Null{}};
  // Rewound so that the word can still be read with keyword after this failure.
  pos_ = start;
  return std::unexpected(fmt::format("unexpected keyword \"{}\"", word.substr(0, 32)));
}

std::expected<Object, std::string> Lexer::number() {
  std::size_t start = pos_;
  if (pos_ < data_.size() && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
  bool digits = false, point = false;
  while (pos_ < data_.size()) {
    char c = data_[pos_];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++pos_;
  }
  // Consuming the rest of the run makes "--5" a single 0 instead of a 0 followed by another
  // number.
  if (!digits) {
    // A lone sign or point reads as zero, as readers commonly do.
    while (pos_ < data_.size() && is_regular(data_[pos_])) ++pos_;
    return Object{std::int64_t{0}};
  }
  // strtod needs a terminated string, which a view into the data does not give.
  std::string text(data_.substr(start, pos_ - start));
  if (!point) {
    std::int64_t v = 0;
    // from_chars takes a minus sign but not a plus. An integer too large for int64 fails here and
    // falls through to strtod.
    const char* b = text.data() + (text[0] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(b, text.data() + text.size(), v);
    if (ec == std::errc() && ptr == text.data() + text.size()) return Object{v};
  }
  return Object{std::strtod(text.c_str(), nullptr)};
}

// Balanced parentheses are part of the text: (a(b)c) gives a(b)c. An unescaped CR or CR LF is
// stored as one LF.
std::expected<Object, std::string> Lexer::literal_string() {
  ++pos_;  // (
  std::string out;
  int nesting = 1;
  while (pos_ < data_.size()) {
    char c = data_[pos_++];
    if (c == '(') {
      ++nesting;
      out += c;
    } else if (c == ')') {
      if (--nesting == 0) return Object{String{std::move(out)}};
      out += c;
    } else if (c == '\r') {
      out += '\n';
      if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
    } else if (c == '\\') {
      if (pos_ >= data_.size()) break;
      char e = data_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '\r':
          if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            // Up to three octal digits, kept to the low 8 bits: \53 gives 43, and \400 gives 256,
            // stored as 0.
            int v = e - '0';
            for (int i = 0; i < 2 && pos_ < data_.size() && data_[pos_] >= '0' && data_[pos_] <= '7'; ++i) {
              v = v * 8 + (data_[pos_++] - '0');
            }
            out += static_cast<char>(v & 0xff);
          } else {
            out += e;
          }
      }
    } else {
      out += c;
    }
  }
  return std::unexpected("unterminated string");
}

std::expected<Object, std::string> Lexer::hex_string() {
  ++pos_;  // <
  std::string out;
  int high = -1;
  while (pos_ < data_.size()) {
    char c = data_[pos_++];
    if (c == '>') {
      // An odd last digit is the high half of a byte: <ABC> gives AB C0.
      if (high >= 0) out += static_cast<char>(high << 4);
      return Object{String{std::move(out)}};
    }
    if (is_pdf_whitespace(c)) continue;
    int v = base::hex_digit_value(c);
    if (v < 0) return std::unexpected("invalid character in hexadecimal string");
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>((high << 4) | v);
      high = -1;
    }
  }
  return std::unexpected("unterminated hexadecimal string");
}

std::expected<Object, std::string> Lexer::name() {
  ++pos_;  // /
  std::string out;
  while (pos_ < data_.size() && is_regular(data_[pos_])) {
    char c = data_[pos_++];
    // A # needs two hex digits after it, so /A#20B reads as "A B" while /A#G1 keeps the # as text.
    const int high = c == '#' && pos_ + 1 < data_.size() ? base::hex_digit_value(data_[pos_]) : -1;
    const int low = high >= 0 ? base::hex_digit_value(data_[pos_ + 1]) : -1;
    if (low >= 0) {
      out += static_cast<char>((high << 4) | low);
      pos_ += 2;
    } else {
      out += c;
    }
  }
  return Object{Name{std::move(out)}};
}

std::expected<Dictionary, std::string> Lexer::dictionary(bool references, int depth) {
  pos_ += 2;  // <<
  Dictionary dict;
  for (;;) {
    skip_space();
    if (at_end()) return std::unexpected("unterminated dictionary");
    if (data_[pos_] == '>') {
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '>') {
        pos_ += 2;
        return dict;
      }
      return std::unexpected("invalid dictionary end");
    }
    if (data_[pos_] != '/') return std::unexpected("dictionary key is not a name");
    TOVAN_TRY(auto key, name());
    // A key followed directly by >> fails here, as object refuses a closing mark.
    TOVAN_TRY(auto value, object(references, depth + 1));
    // Entries keep file order, and a repeated key is stored again rather than replaced. name
    // yields a Name on success, so std::get cannot throw.
    dict.entries.emplace_back(std::move(std::get<Name>(key.value).bytes), std::move(value));
  }
}

}  // namespace tovan::computer_controller::pdf
