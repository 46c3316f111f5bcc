// A recursive-descent reader of JSON text. It builds the ordered value directly, keeps a
// table of positions in document order when asked, and merges a repeated key into its
// first slot (the replaced value goes to the document's shadow list).

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/json/document.hpp"
#include "tovan/json/node.hpp"

namespace tovan::json {

namespace {

constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;
// The decoded length from which a string with escapes is given the room its source needs.
constexpr std::size_t kSizedFrom = 64 * 1024;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads one text in a single forward pass. A parse method that succeeds leaves p_ just past what
// it read. False means error_ is set, and the callers return at once without restoring depth_ or
// the scratch stacks, so a parser is good for one run. The text, options and document are held by
// pointer or reference and must outlive it.
class Parser {
public:
  Parser(std::string_view text, const ParseOptions& options, Document& doc)
      : p_(text.data()),
        end_(text.data() + text.size()),
        line_start_(text.data()),
        options_(options),
        doc_(doc) {}

  bool run() {
    if (options_.positions) {
      doc_.entries_.reserve(64);
    }
    if (!parse_value(doc_.root_)) return false;
    skip_ws();
    if (p_ != end_) {
      Error e("trailing characters", at(p_));
      // With defer_trailing the value already read is kept and the error goes into the document,
      // so run still succeeds.
      if (!options_.defer_trailing) {
        error_ = std::move(e);
        return false;
      }
      doc_.trailing_ = std::move(e);
    }
    return true;
  }

  Error take_error() { return std::move(*error_); }

private:
  struct MemberScratch {
    std::string key;
    Json value;
    std::uint32_t entry;  // entry of the latest occurrence, kNoEntry without positions
  };

  // Columns count bytes from 1, so a two-byte character moves the next one by two. `q` must lie on
  // the current line, since only the latest line start is kept.
  Position at(const char* q) const {
    return {line_, static_cast<std::uint32_t>(q - line_start_ + 1)};
  }
  // The column of the last byte, not one past it: the text `[1` ends at column 2, and a newline at
  // the very end gives column 0 of the next line.
  Position at_eof() const { return {line_, static_cast<std::uint32_t>(end_ - line_start_)}; }

  bool fail_at(const char* q, const char* message) {
    error_.emplace(message, at(q));
    return false;
  }
  bool fail_eof(const char* message) {
    error_.emplace(message, at_eof());
    return false;
  }

  void skip_ws() {
    while (p_ != end_) {
      const char c = *p_;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n') {
        ++p_;
        // Lines are counted only here: a raw newline inside a string is refused as a control
        // character, so no other code moves past one.
        ++line_;
        line_start_ = p_;
      } else {
        break;
      }
    }
  }

  bool parse_value(Json& out) {
    skip_ws();
    if (p_ == end_) return fail_eof("EOF while parsing a value");
    std::uint32_t entry = kNoEntry;
    // The entry is added before any child is read, which puts a parent ahead of its subtree in the
    // table. parse_object relies on this to know the index beforehand.
    if (options_.positions) {
      entry = static_cast<std::uint32_t>(doc_.entries_.size());
      doc_.entries_.emplace_back();
      doc_.entries_.back().start = at(p_);
    }
    bool ok;
    switch (*p_) {
      case 'n':
        ok = parse_ident("null");
        if (ok) out = Json(nullptr);
        break;
      case 't':
        ok = parse_ident("true");
        if (ok) out = Json(true);
        break;
      case 'f':
        ok = parse_ident("false");
        if (ok) out = Json(false);
        break;
      case '"': {
        std::string s;
        ok = parse_string(s);
        if (ok) out = Json(std::move(s));
        break;
      }
      case '[':
        ok = parse_array(out);
        break;
      case '{':
        ok = parse_object(out);
        break;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          ok = parse_number(out);
        } else {
          return fail_at(p_, "expected value");
        }
    }
    if (!ok) return false;
    if (entry != kNoEntry) {
      // Looked up anew by index, because the children may have made the vector reallocate. The
      // size counts the entry and its subtree: for [1,[2,3]] the outer entry gets 5 and the inner
      // array 3.
      SourceEntry& e = doc_.entries_[entry];
      e.end = at(p_ - 1);
      e.size = static_cast<std::uint32_t>(doc_.entries_.size() - entry);
    }
    return true;
  }

  bool parse_ident(const char* word) {
    // The caller has matched the first letter. What follows the word is not looked at, so `nullx`
    // fails later, at the `x`.
    ++p_;
    for (const char* w = word + 1; *w != '\0'; ++w) {
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (*p_ != *w) return fail_at(p_, "expected ident");
      ++p_;
    }
    return true;
  }

  // Checks the JSON grammar by hand first, as from_chars alone would take forms that JSON refuses,
  // such as a leading zero. Non-negative integers are stored unsigned and negative ones signed, a
  // difference the integer readers branch on.
  bool parse_number(Json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (p_ == end_) return fail_eof("EOF while parsing a value");
    }
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail_at(p_, "invalid number");
    } else if (is_digit(*p_)) {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return fail_at(p_, "invalid number");
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ != end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (!is_digit(*p_)) return fail_at(p_, "invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_eof("EOF while parsing a value");
      if (!is_digit(*p_)) return fail_at(p_, "invalid number");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (!is_float) {
      std::uint64_t magnitude = 0;
      const char* digits = negative ? start + 1 : start;
      // Digits beyond 64 bits set ec, so 18446744073709551616 goes on to the float path.
      auto [ptr, ec] = std::from_chars(digits, int_end, magnitude);
      if (ec == std::errc() && ptr == int_end) {
        if (!negative) {
          out = Json(magnitude);
          return true;
        }
        // The magnitude may reach 2^63, one more than the largest signed value. 0 - magnitude
        // wraps in unsigned arithmetic and casts to the right negative number, where negating a
        // signed one could overflow.
        if (magnitude <= (std::uint64_t{1} << 63)) {
          out = Json(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
      }
      // Too large for 64 bits: read as a float, like any other number.
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p_, d);
    // from_chars reports too large and too small alike, so the text decides: 1e400 is an error,
    // while 1e-400 becomes zero with its sign kept.
    if (ec == std::errc::result_out_of_range) {
      if (overflows(start, p_)) return fail_at(p_ - 1, "number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p_) {
      return fail_at(p_ - 1, "invalid number");
    }
    out = Json(d);
    return true;
  }

  // Whether an out-of-range decimal text is too large (rather than too small).
  static bool overflows(const char* s, const char* e) {
    if (*s == '-') ++s;
    // Decimal exponent of the leading non-zero digit, without the exponent part.
    long long lead = 0;
    bool found = false;
    long long int_digits = 0;
    const char* q = s;
    // For 1234e5, lead is -1 at the first digit, then -1 + 4 = 3, and the sum is 3 + 5 = 8. For
    // 0.0012 it is -3, as in 1.2e-3.
    for (; q != e && is_digit(*q); ++q) {
      ++int_digits;
      if (!found && *q != '0') {
        found = true;
        lead = -int_digits;  // completed below
      }
    }
    if (found) lead += int_digits;  // digits from the leading one to the point
    if (q != e && *q == '.') {
      ++q;
      long long pos = 0;
      for (; q != e && is_digit(*q); ++q) {
        ++pos;
        if (!found && *q != '0') {
          found = true;
          lead = -pos;
        }
      }
    }
    long long exp = 0;
    if (q != e && (*q == 'e' || *q == 'E')) {
      ++q;
      bool neg = false;
      if (q != e && (*q == '+' || *q == '-')) neg = *q++ == '-';
      for (; q != e; ++q) {
        // Digits stop counting once exp reaches a million, so a long exponent cannot overflow it.
        // The value need not be exact, as only the sign of the sum is used.
        if (exp < 1000000) exp = exp * 10 + (*q - '0');
      }
      if (neg) exp = -exp;
    }
    return found && lead + exp > 0;
  }

  // The end of the string whose text goes on at `p`: its closing quote, or the end of the
  // input when it has none.
  [[nodiscard]] const char* closing_quote(const char* p) const {
    while (p != end_ && *p != '"') {
      if (*p == '\\' && ++p == end_) break;
      ++p;
    }
    return p;
  }

  // Appends the decoded text to `out`, for values and object keys alike. Plain ASCII is copied in
  // whole runs; the scan stops at a byte that needs a decision, which is a quote, a backslash, a
  // control character or a non-ASCII byte.
  bool parse_string(std::string& out) {
    ++p_;  // opening quote
    bool sized = false;
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      // A decoded string is never longer than its source: a long text with escapes (a
      // stored prompt's lines) gets its room once instead of growing by doubling. Short
      // ones, most of a history, are not scanned twice.
      if (!sized && out.size() >= kSizedFrom) {
        sized = true;
        out.reserve(out.size() + static_cast<std::size_t>(closing_quote(p_) - p_));
      }
      if (c < 0x20) return fail_at(p_, "control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        const std::size_t n = base::utf8_sequence_length(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (n == 0) return fail_at(p_, "invalid unicode code point");
        out.append(p_, n);
        p_ += n;
        continue;
      }
      ++p_;  // backslash
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      switch (*p_) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          ++p_;
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p_ == end_) return fail_eof("EOF while parsing a string");
            if (*p_ != '\\') return fail_at(p_, "unexpected end of hex escape");
            ++p_;
            if (p_ == end_) return fail_eof("EOF while parsing a string");
            if (*p_ != 'u') return fail_at(p_, "unexpected end of hex escape");
            ++p_;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_at(p_ - 1, "lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          base::append_utf8(out, cp);
          continue;  // p_ already past the escape
        }
        default:
          return fail_at(p_, "invalid escape");
      }
      ++p_;
    }
  }

  // Leaves p_ past the four digits, which is why the surrogate errors point at p_ - 1, the last
  // digit.
  bool hex4(std::uint32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_eof("EOF while parsing a string");
      const int h = base::hex_digit_value(*p_);
      if (h < 0) return fail_at(p_, "invalid escape");
      cp = (cp << 4) | static_cast<std::uint32_t>(h);
      ++p_;
    }
    return true;
  }

  bool enter(const char* bracket) {
    // Bounds the recursion, and with it the call stack. The limit itself is refused: with
    // max_depth 3, two open containers pass and the third fails. Arrays and objects share the
    // count.
    if (++depth_ >= options_.max_depth) return fail_at(bracket, "recursion limit exceeded");
    return true;
  }

  bool parse_array(Json& out) {
    const char* open = p_;
    if (!enter(open)) return false;
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_eof("EOF while parsing a list");
    // elements_ is one stack shared by all nested arrays, and the part below `base` belongs to the
    // outer ones. An inner array cuts the stack back to its own base before it returns, so
    // whatever lies from `base` on is this array's.
    const std::size_t base = elements_.size();
    if (*p_ != ']') {
      for (;;) {
        Json v;
        if (!parse_value(v)) return false;
        elements_.push_back(std::move(v));
        skip_ws();
        if (p_ == end_) return fail_eof("EOF while parsing a list");
        if (*p_ == ',') {
          ++p_;
          skip_ws();
          if (p_ == end_) return fail_eof("EOF while parsing a value");
          if (*p_ == ']') return fail_at(p_, "trailing comma");
          continue;
        }
        if (*p_ == ']') break;
        return fail_at(p_, "expected `,` or `]`");
      }
    }
    ++p_;  // closing bracket
    --depth_;
    Json::array_t arr;
    arr.reserve(elements_.size() - base);
    for (std::size_t i = base; i < elements_.size(); ++i) arr.push_back(std::move(elements_[i]));
    elements_.resize(base);
    out = Json(std::move(arr));
    return true;
  }

  bool parse_object(Json& out) {
    const char* open = p_;
    if (!enter(open)) return false;
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_eof("EOF while parsing an object");
    // The same scheme as elements_. Slots are kept as offsets from `base`, since a nested object
    // may make members_ reallocate.
    const std::size_t base = members_.size();
    // Keys seen in this object, once it is too large for a linear search.
    std::unordered_multimap<std::size_t, std::size_t> index;
    constexpr std::size_t kLinear = 24;
    if (*p_ != '}') {
      for (;;) {
        if (*p_ != '"') return fail_at(p_, "key must be a string");
        std::string key;
        if (!parse_string(key)) return false;
        // The place of the closing quote, taken before skip_ws can move on to another line.
        const Position key_end = at(p_ - 1);
        skip_ws();
        if (p_ == end_) return fail_eof("EOF while parsing an object");
        if (*p_ != ':') return fail_at(p_, "expected `:`");
        ++p_;
        const auto entry = options_.positions ? static_cast<std::uint32_t>(doc_.entries_.size()) : kNoEntry;
        Json v;
        if (!parse_value(v)) return false;

        // Find an earlier slot with the same key.
        const std::size_t count = members_.size() - base;
        std::size_t slot = count;
        const std::size_t hash = std::hash<std::string>{}(key);
        if (count <= kLinear) {
          for (std::size_t i = base; i < members_.size(); ++i) {
            if (members_[i].key == key) {
              slot = i - base;
              break;
            }
          }
        } else {
          // Filled once, when 25 distinct keys are present; from then on a new key is added as it
          // is stored, so the index stays complete.
          if (index.empty()) {
            for (std::size_t i = base; i < members_.size(); ++i) {
              index.emplace(std::hash<std::string>{}(members_[i].key), i - base);
            }
          }
          auto [lo, hi] = index.equal_range(hash);
          for (auto it = lo; it != hi; ++it) {
            if (members_[base + it->second].key == key) {
              slot = it->second;
              break;
            }
          }
        }
        if (entry != kNoEntry) {
          SourceEntry& e = doc_.entries_[entry];
          e.key_end = key_end;
          e.slot = static_cast<std::uint32_t>(slot);
        }
        if (slot == count) {
          if (!index.empty()) index.emplace(hash, slot);
          members_.push_back(MemberScratch{std::move(key), std::move(v), entry});
        } else {
          MemberScratch& m = members_[base + slot];
          if (options_.positions) {
            // Links the entry that held the slot so far to its old value: in {"a":1,"a":2,"a":3}
            // the first entry gets shadow 0 and the second 1, while the value of the third stays
            // in the slot.
            doc_.entries_[m.entry].shadow = static_cast<std::int32_t>(doc_.shadowed_.size());
            doc_.shadowed_.push_back(std::move(m.value));
          }
          // The last value wins but keeps the first occurrence's place in the order.
          m.value = std::move(v);
          m.entry = entry;
        }

        skip_ws();
        if (p_ == end_) return fail_eof("EOF while parsing an object");
        if (*p_ == ',') {
          ++p_;
          skip_ws();
          if (p_ == end_) return fail_eof("EOF while parsing an object");
          if (*p_ == '}') return fail_at(p_, "trailing comma");
          continue;
        }
        if (*p_ == '}') break;
        return fail_at(p_, "expected `,` or `}`");
      }
    }
    ++p_;  // closing brace
    --depth_;
    out = Json::object();
    auto& obj = out.get_ref<Json::object_t&>();
    obj.reserve(members_.size() - base);
    for (std::size_t i = base; i < members_.size(); ++i) {
      obj.emplace_back(std::move(members_[i].key), std::move(members_[i].value));
    }
    members_.resize(base);
    return true;
  }

  const char* p_;
  const char* end_;
  std::uint32_t line_ = 1;
  const char* line_start_;
  std::size_t depth_ = 0;
  const ParseOptions& options_;
  Document& doc_;
  std::vector<Json> elements_;
  std::vector<MemberScratch> members_;
  std::optional<Error> error_;
};

Result<Document> Document::parse(std::string_view text, ParseOptions options) {
  Document doc;
  Parser parser(text, options, doc);
  if (!parser.run()) return std::unexpected(parser.take_error());
  return doc;
}

// Without positions nothing goes to the shadow list either, so of a repeated key only the last
// value is left.
Result<Json> parse(std::string_view text, std::size_t max_depth) {
  ParseOptions options;
  options.max_depth = max_depth;
  options.positions = false;
  TOVAN_TRY(auto doc, Document::parse(text, options));
  return std::move(doc).take();
}

Node Document::root(const DecodeOptions* options) const {
  // A document parsed with positions has at least the root's entry, at index 0, so an empty table
  // means there are none to give. Otherwise the node points to this document, which must stay
  // alive and in place while the node is used.
  if (entries_.empty()) return Node(root_, options);
  return Node(root_, this, 0, options);
}

}  // namespace tovan::json
