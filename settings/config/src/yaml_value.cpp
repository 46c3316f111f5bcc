/*
 * Parses YAML text into YamlValue trees, writes trees back as text and converts them to and from
 * JSON. parse_yaml checks the text and feeds it to yaml-cpp, whose events TreeBuilder collects on
 * a stack of open collections until a finished document is left. emit_yaml walks a tree through
 * yaml-cpp's emitter and then rearranges the lines in two passes, which depend on each scalar
 * taking a single line. Both directions share resolve_plain: the parser uses it to give plain text
 * a kind, the writer to find strings that need quotes to stay strings.
 */
#include "tovan/config/yaml_value.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/emitter.h>
#include <yaml-cpp/emittermanip.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "text_utils.hpp"

#include "tovan/base/try.hpp"

namespace tovan::config {

// ---- YamlMapping ----

namespace {

// Looks through tags, so a key written as `!x name` is found under "name". A key that is not text
// gives null and matches no name.
const std::string* text_key(const YamlValue& key) { return key.untagged().as_string(); }

}  // namespace

// Returns the first match in insertion order; append can leave several entries with the same key.
// The pointer goes into entries_, so adding or removing an entry may invalidate it.
const YamlValue* YamlMapping::find(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (const auto* s = text_key(k); s && *s == key) {
      return &v;
    }
  }
  return nullptr;
}

YamlValue* YamlMapping::find(std::string_view key) {
  return const_cast<YamlValue*>(std::as_const(*this).find(key));
}

// Compares whole keys, tags and kinds included: the number 1, the text "1" and a tagged "1" are
// three different keys here, unlike in find.
const YamlValue* YamlMapping::find_key(const YamlValue& key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

YamlValue* YamlMapping::find_key(const YamlValue& key) {
  return const_cast<YamlValue*>(std::as_const(*this).find_key(key));
}

// An existing entry keeps its position and its key, tag included; just the value changes. A new
// key goes to the end.
void YamlMapping::set(std::string_view key, YamlValue value) {
  if (auto* v = find(key)) {
    *v = std::move(value);
    return;
  }
  entries_.emplace_back(YamlValue(std::string(key)), std::move(value));
}

void YamlMapping::set_key(YamlValue key, YamlValue value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// Erases the first match and stops. If the key was appended twice, the second entry remains and
// find returns it from then on.
bool YamlMapping::remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (const auto* s = text_key(it->first); s && *s == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// Does not look for an equal key, so uniqueness is up to the caller. TreeBuilder::complete makes
// that check itself before it appends.
void YamlMapping::append(YamlValue key, YamlValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

bool operator==(const YamlMapping& a, const YamlMapping& b) { return a.entries_ == b.entries_; }

// ---- YamlTagged ----

YamlTagged::YamlTagged(std::string t, YamlValue v)
    : tag(std::move(t)), value(std::make_unique<YamlValue>(std::move(v))) {}
// Copies the whole subtree, so that the two objects share no nodes.
YamlTagged::YamlTagged(const YamlTagged& other)
    : tag(other.tag), value(std::make_unique<YamlValue>(*other.value)) {}
YamlTagged& YamlTagged::operator=(const YamlTagged& other) {
  if (this != &other) {
    tag = other.tag;
    // The copy is complete before the old value is released, so other may even lie inside the tree
    // that this assignment replaces.
    value = std::make_unique<YamlValue>(*other.value);
  }
  return *this;
}
// Destroying the unique_ptr needs YamlValue as a complete type, which it is here.
YamlTagged::~YamlTagged() = default;

// ---- YamlValue ----

YamlValue::YamlValue(std::uint64_t u) {
  // Every number that fits goes into the signed alternative, because operator== compares the
  // alternative first. An unsigned 5 thus equals a signed 5, and just values from
  // 9223372036854775808 up are held as unsigned.
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    v_ = static_cast<std::int64_t>(u);
  } else {
    v_ = u;
  }
}

// The indices follow the order of the alternatives in v_, so a change there must be made here too.
// Signed and unsigned integers share Kind::Int, which is why code handling an Int tries as_signed
// before as_unsigned.
YamlValue::Kind YamlValue::kind() const {
  switch (v_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2:
    case 3: return Kind::Int;
    case 4: return Kind::Float;
    case 5: return Kind::String;
    case 6: return Kind::Sequence;
    case 7: return Kind::Mapping;
    default: return Kind::Tagged;
  }
}

// Tags can nest, so the loop runs until it reaches a value that is not a tagged one. The result
// refers into this object's tree.
const YamlValue& YamlValue::untagged() const {
  const YamlValue* v = this;
  while (const auto* t = v->as_tagged()) {
    v = t->value.get();
  }
  return *v;
}

YamlValue& YamlValue::untagged() { return const_cast<YamlValue&>(std::as_const(*this).untagged()); }

bool operator==(const YamlValue& a, const YamlValue& b) {
  // Values of different kinds are unequal even when the numbers agree: 1 is not 1.0.
  if (a.v_.index() != b.v_.index()) {
    return false;
  }
  // Tagged values are compared by what they hold; comparing their unique_ptrs would compare
  // addresses.
  if (const auto* ta = a.as_tagged()) {
    const auto* tb = b.as_tagged();
    return ta->tag == tb->tag && *ta->value == *tb->value;
  }
  return a.v_ == b.v_;
}

// ---- scalar resolution ----

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// Empty text counts as null, which is how a key with nothing after its colon gets its value. The
// writer has to quote an empty string for the same reason.
bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> bool_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// A number with leading zeros ("007") stays text, so that it is not mistaken for octal.
bool digits_but_not_number(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // A lone "0", also with a sign, is a number. "00" and "-012" are caught, while "0.5" and "0x10"
  // fail the digit check below and stay numbers.
  if (s.size() < 2 || s[0] != '0') return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads the sign and the magnitude apart, so a sign may stand before a base prefix: "-0x10" gives
// -16. Text that is not wholly an integer, or does not fit, gives nullopt, and resolve_plain then
// tries it as a float.
std::optional<YamlValue> parse_integer(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  int base = 10;
  // At least one character must follow the prefix. A bare "0x" is therefore read in base 10, stops
  // at the x and is refused below.
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    body.remove_prefix(2);
  }
  if (body.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
  // The end check refuses text with a remainder, such as "12abc", where from_chars alone would
  // report success with 12.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  if (!negative) return YamlValue(magnitude);
  // The negative range reaches one further than the positive one: 9223372036854775808 is allowed
  // with a minus sign, a magnitude one larger is not.
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    return std::nullopt;
  }
  // The subtraction is done in unsigned arithmetic, where it wraps instead of overflowing. For the
  // magnitude 2^63 it yields 2^63 again, and the cast turns that into the smallest int64.
  return YamlValue(static_cast<std::int64_t>(0 - magnitude));
}

// Checks the form by hand before converting, because from_chars also accepts words such as "inf"
// and "nan", which are plain text in YAML without their leading point.
std::optional<double> parse_float(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Compares s and not body, so a signed "-.nan" is not a number and stays text.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // digits, one optional point, at least one digit, optional exponent
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // Refuses "." and ".e5", while "1." and ".5" pass with a digit on one side of the point.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    // An exponent needs digits, so "1e" and "1e+" stay text.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  if (ec == std::errc::result_out_of_range) {
    d = std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

// The value of an untagged plain scalar by the core schema.
YamlValue resolve_plain(const std::string& s) {
  // The order matters. Leading zeros are tested before parse_integer, which would read "007" as 7,
  // and integers come before floats, because parse_float accepts "12" too. An integer too large
  // for 64 bits, such as 18446744073709551616, ends up as a float.
  if (is_null_word(s)) return YamlValue();
  if (auto b = bool_word(s)) return YamlValue(*b);
  if (digits_but_not_number(s)) return YamlValue(s);
  if (auto i = parse_integer(s)) return *i;
  if (auto f = parse_float(s)) return YamlValue(*f);
  return YamlValue(s);
}

// Thrown from TreeBuilder's callbacks, which return void and so have no other way to stop the
// parser. parse_yaml catches it and returns the message.
struct ParseFailure {
  std::string message;
};

// yaml-cpp counts lines and columns from 0, while messages count from 1.
std::string at(const YAML::Mark& m) {
  return fmt::format(" at line {} column {}", m.line + 1, m.column + 1);
}

// What a value costs the budget: a share for each node and the bytes of its texts, near
// what it takes in memory.
constexpr std::size_t kNodeCost = 32;

// Builds YamlValues from the parser's events. An alias is a deep copy of its anchor's
// value, so a few lines of nested aliases would grow without bound: the copies are
// counted against a budget of their own.
class TreeBuilder final : public YAML::EventHandler {
public:
  // Keeps a view of the text and no copy, so the text must outlive the builder.
  TreeBuilder(std::string_view text, std::size_t alias_budget, RepeatedKeys repeated)
      : text_(text), alias_budget_(alias_budget), repeated_(repeated) {}

  std::vector<YamlValue> documents;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {
    // At the end of a document every collection must be closed and one root value must be waiting
    // in pending_. Clearing anchors_ below keeps an alias from reaching into the previous
    // document.
    if (!stack_.empty() || !pending_) throw ParseFailure{"incomplete document"};
    documents.push_back(std::move(*pending_));
    pending_.reset();
    anchors_.clear();
  }
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    YamlValue null;
    null.set_written(null_spelling(mark));
    complete(std::move(null), kNodeCost, mark, anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    // An anchor is recorded when its value is complete, so an alias inside its own anchored
    // collection, as in `&a [*a]`, also ends here and no value can contain itself.
    if (it == anchors_.end()) throw ParseFailure{"unknown anchor" + at(mark)};
    const std::size_t cost = it->second.cost;
    // alias_spent_ stays within alias_budget_, so this subtraction cannot wrap, whereas adding
    // cost first could. If an anchor costs 1,000 and a second anchored sequence uses it ten times,
    // that spends 10,000 and makes the sequence cost a little more than that; ten uses of the
    // sequence then spend over 100,000.
    if (cost > alias_budget_ - alias_spent_) {
      throw ParseFailure{fmt::format("aliases expand the document past the limit of {} bytes{}", alias_budget_, at(mark))};
    }
    alias_spent_ += cost;
    complete(it->second.value, cost, mark, YAML::NullAnchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    YamlValue v = scalar(mark, tag, value);
    // Nulls, booleans and numbers also keep the text they were written with, so 0x10 is the
    // integer 16 with the spelling "0x10". Strings and quoted scalars need no such record.
    if (tag != "!" && v.untagged().as_string() == nullptr) v.untagged().set_written(value);
    complete(std::move(v), kNodeCost + tag.size() + value.size(), mark, anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    // A collection has no finished value yet, so its tag, anchor and mark wait in the frame until
    // finish_collection. Its cost starts with its own share and grows with each item.
    stack_.push_back(Frame{YamlValue(YamlValue::Sequence{}), kNodeCost + tag.size(), tag, anchor, mark, {}, {}});
  }
  void OnSequenceEnd() override { finish_collection(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    stack_.push_back(Frame{YamlValue(YamlMapping{}), kNodeCost + tag.size(), tag, anchor, mark, {}, {}});
  }
  void OnMapEnd() override { finish_collection(); }

private:
  // A collection that is still open. In a mapping, key is empty while the next value to arrive is
  // a key, and set while that key waits for its value.
  struct Frame {
    YamlValue value;
    std::size_t cost;  // of the value and everything in it so far
    std::string tag;
    YAML::anchor_t anchor;
    YAML::Mark mark;
    std::optional<YamlValue> key;  // a mapping's key waiting for its value
    YAML::Mark key_mark;
  };

  // The reader gives an untagged null no text: its spelling is read back from the source
  // at its mark, past an anchor; an empty value's mark stands on whatever follows it.
  std::string null_spelling(const YAML::Mark& mark) const {
    std::size_t pos = static_cast<std::size_t>(mark.pos);
    if (text_.starts_with("\xEF\xBB\xBF")) pos += 3;  // the reader does not count a byte-order mark
    if (mark.pos < 0 || pos >= text_.size()) return {};
    std::string_view rest = text_.substr(pos);
    if (rest.starts_with('&')) {
      rest.remove_prefix(std::min(rest.size(), rest.find_first_of(" \t\r\n")));
      rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    }
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
      if (!rest.starts_with(word)) continue;
      // The word must end here, so that an empty value followed by a line such as "nullable: 1" or
      // "null: 1" does not take the start of the next key for its own spelling.
      if (rest.size() == word.size() || std::string_view(" \t\r\n,]}").find(rest[word.size()]) != std::string_view::npos) {
        return std::string(word);
      }
    }
    return {};
  }

  // yaml-cpp reports "?" for a plain node without a tag and "!" for a quoted one; neither is a tag
  // that the tree should keep.
  static bool user_tag(const std::string& tag) { return !tag.empty() && tag != "?" && tag != "!"; }

  // A core tag overrides the rules for plain text: `!!str 5` is text, and `!!int 007` is 7
  // although an untagged 007 stays text. Other tags wrap the resolved value.
  static YamlValue scalar(const YAML::Mark& mark, const std::string& tag, const std::string& v) {
    if (tag == "!") return YamlValue(v);  // quoted or block text
    if (tag.empty() || tag == "?") return resolve_plain(v);
    if (tag.starts_with(kCoreTagPrefix)) {
      std::string_view core = std::string_view(tag).substr(kCoreTagPrefix.size());
      if (core == "str") return YamlValue(v);
      if (core == "null" && is_null_word(v)) return YamlValue();
      if (core == "bool") {
        if (auto b = bool_word(v)) return YamlValue(*b);
      }
      if (core == "int") {
        if (auto i = parse_integer(v)) return *i;
      }
      if (core == "float") {
        // Integers are tried first so that forms parse_float does not know, such as 0x10, work
        // under !!float as well. The result is cast, so `!!float 3` is the float 3.0 and not an
        // Int.
        if (auto i = parse_integer(v)) {
          if (const auto* s = i->as_signed()) return YamlValue(static_cast<double>(*s));
          return YamlValue(static_cast<double>(*i->as_unsigned()));
        }
        if (auto f = parse_float(v)) return YamlValue(*f);
      }
      // Reaching this point with one of these four tags means that the text did not fit the tag.
      // Any other core tag, such as !!binary, falls through and is kept as a tagged value.
      if (core == "null" || core == "bool" || core == "int" || core == "float") {
        throw ParseFailure{fmt::format("invalid value for tag !!{}: {}{}", core, v, at(mark))};
      }
    }
    return YamlValue::tagged(tag, resolve_plain(v));
  }

  void finish_collection() {
    // The frame must leave the stack before complete runs, since complete adds the value to
    // whatever is on top, which has to be the parent. A core tag such as !!map is dropped from a
    // collection; other tags wrap it.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    YamlValue v = std::move(f.value);
    if (user_tag(f.tag) && !f.tag.starts_with(kCoreTagPrefix)) {
      v = YamlValue::tagged(f.tag, std::move(v));
    }
    complete(std::move(v), f.cost, f.mark, f.anchor);
  }

  // Every finished value passes through here, whether scalar, alias or closed collection. It
  // becomes the root if nothing is open, else an item of the innermost sequence, or by turns a key
  // and a value of the innermost mapping.
  void complete(YamlValue v, std::size_t cost, const YAML::Mark& mark, YAML::anchor_t anchor) {
    // The anchor takes its copy before v is moved away below.
    if (anchor != YAML::NullAnchor) anchors_[anchor] = Anchored{v, cost};
    if (stack_.empty()) {
      pending_ = std::move(v);
      return;
    }
    Frame& top = stack_.back();
    // The parent's cost takes in the child's, so by the time a collection closes, its cost covers
    // the whole subtree, and an alias to it is charged for all of that.
    top.cost += cost;
    if (auto* seq = top.value.as_sequence()) {
      seq->push_back(std::move(v));
      return;
    }
    YamlMapping* map = top.value.as_mapping();
    if (!top.key) {
      top.key = std::move(v);
      top.key_mark = mark;
      return;
    }
    for (const auto& [k, _] : *map) {
      // Keys are compared with their kind and tag, so 1 and "1" may stand side by side. Without
      // RepeatedKeys::refuse, equal keys are all appended.
      if (repeated_ == RepeatedKeys::refuse && k == *top.key) {
        throw ParseFailure{"duplicate entry with key " + key_text(*top.key) + at(top.key_mark)};
      }
    }
    map->append(std::move(*top.key), std::move(v));
    top.key.reset();
  }

  static std::string key_text(const YamlValue& key) {
    if (const auto* s = key.untagged().as_string()) return "\"" + *s + "\"";
    return debug_form(key);
  }

  struct Anchored {
    YamlValue value;
    std::size_t cost;
  };

  // The open collections, the innermost last.
  std::vector<Frame> stack_;
  std::optional<YamlValue> pending_;
  // Values and costs by anchor, for the current document.
  std::map<YAML::anchor_t, Anchored> anchors_;
  std::string_view text_;
  std::size_t alias_budget_;
  RepeatedKeys repeated_;
  std::size_t alias_spent_ = 0;
};

}  // namespace

// Returns the one document of the text, or a message. The size is checked first, so that no later
// step scans or copies an oversized text.
std::expected<YamlValue, std::string> parse_yaml(std::string_view text, RepeatedKeys repeated) {
  if (text.size() > kMaxYamlBytes) {
    return std::unexpected(fmt::format("the document is larger than the limit of {} bytes", kMaxYamlBytes));
  }
  if (!detail::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  // YAML allows no NUL; the reader would also take one as a sign of UTF-16 or UTF-32.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("control characters are not allowed"));
  }
  std::istringstream in{std::string(text)};
  TreeBuilder builder(text, kMaxYamlAliasBytes, repeated);
  try {
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(builder)) {
      // Checked after each document, so parsing stops at the second one and does not read the
      // rest.
      if (builder.documents.size() > 1) {
        return std::unexpected(
            std::string("deserializing from YAML containing more than one document is not supported"));
      }
    }
  } catch (const ParseFailure& f) {
    return std::unexpected(f.message);
  } catch (const YAML::Exception& e) {
    // Uses msg and not what(), which already contains a position in yaml-cpp's own wording. This
    // handler must precede the one for std::exception, from which YAML::Exception derives.
    return std::unexpected(std::string(e.msg) + at(e.mark));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Empty text, or text with nothing but comments, yields no document, which is an error here and
  // not a null value.
  if (builder.documents.empty()) {
    return std::unexpected(std::string("EOF while parsing a value"));
  }
  return std::move(builder.documents.front());
}

std::expected<YamlMapping, std::string> parse_yaml_mapping(std::string_view text) {
  TOVAN_TRY(auto doc, parse_yaml(text));
  if (auto* m = doc.as_mapping()) return std::move(*m);
  return std::unexpected("invalid type: " + describe_kind(doc) + ", expected a YAML mapping");
}

// ---- emitting ----

namespace {

std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::string s = fmt::format("{}", d);
  // Without a point or an exponent the text would read back as an integer: 3.0 must be written
  // "3.0" and not "3". A form such as "1e+20" is already recognized as a float.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Text that written plain would read back as another kind.
bool reads_as_other_kind(const std::string& s) {
  // The last test is needed because resolve_plain keeps "007" as text, so its kind alone would not
  // ask for quotes.
  return s.empty() || resolve_plain(s).kind() != YamlValue::Kind::String || digits_but_not_number(s);
}

// Text that would not read back as the same text when written plain.
bool needs_quotes(const std::string& s) {
  if (reads_as_other_kind(s)) return true;
  // Blanks at either end of a plain scalar are not part of its value and would be lost on reading.
  if (s.front() == ' ' || s.back() == ' ') return true;
  // Written plain at the start of a line these read as a document marker.
  if (s.starts_with("---") || s.starts_with("...")) return true;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Double quotes turn a line break or another control character into an escape. That keeps each
    // scalar on one line, as the line passes in emit_yaml require.
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

void emit_tag(YAML::Emitter& out, const std::string& tag) {
  auto word = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
  };
  // Uses the shorthand `!!name` or `!name` where the rest of the tag is a simple word; any other
  // tag, a lone "!" included, is written out in full as `!<...>`.
  if (tag.starts_with(kCoreTagPrefix) && word(std::string_view(tag).substr(kCoreTagPrefix.size()))) {
    out << YAML::SecondaryTag(tag.substr(kCoreTagPrefix.size()));
  } else if (tag.starts_with("!") && word(std::string_view(tag).substr(1))) {
    out << YAML::LocalTag(tag.substr(1));
  } else {
    out << YAML::VerbatimTag(tag);
  }
}

// A collection as a key, and a key that may be written longer than the 1024 characters an implicit
// key may have (an escape takes up to four per byte), need the explicit "? " form to read back.
bool needs_explicit_key(const YamlValue& key) {
  std::size_t bytes = 0;
  const YamlValue* v = &key;
  while (const auto* t = v->as_tagged()) {
    bytes += t->tag.size();
    v = t->value.get();
  }
  if (v->kind() == YamlValue::Kind::Sequence || v->kind() == YamlValue::Kind::Mapping) return true;
  if (const auto* s = v->as_string()) bytes += s->size();
  // The 32 leaves room for quotes and tag marks. With 248 bytes of text and tags the sum is
  // exactly 1024 and the short form is kept; with 249 it is 1028 and the key becomes explicit.
  return bytes * 4 + 32 > 1024;
}

void emit(YAML::Emitter& out, const YamlValue& v, LookalikeQuotes lookalikes) {
  switch (v.kind()) {
    case YamlValue::Kind::Null:
      out << YAML::Null;
      break;
    case YamlValue::Kind::Bool:
      out << (*v.as_bool() ? "true" : "false");
      break;
    case YamlValue::Kind::Int:
      if (const auto* s = v.as_signed()) {
        out << *s;
      } else {
        out << *v.as_unsigned();
      }
      break;
    case YamlValue::Kind::Float:
      out << float_text(*v.as_float());
      break;
    case YamlValue::Kind::String: {
      const std::string& s = *v.as_string();
      // A string that looks like another kind holds no control characters, so single quotes, which
      // have no escapes, can carry it on one line.
      if (lookalikes == LookalikeQuotes::single_quoted && reads_as_other_kind(s)) {
        out << YAML::SingleQuoted << s;
      } else if (needs_quotes(s)) {
        out << YAML::DoubleQuoted << s;
      } else {
        out << s;
      }
      break;
    }
    case YamlValue::Kind::Sequence:
      // Block form shows a collection by its items, so an empty one is written in flow form, as []
      // here and as {} for a mapping.
      if (v.as_sequence()->empty()) out << YAML::Flow;
      out << YAML::BeginSeq;
      for (const auto& item : *v.as_sequence()) emit(out, item, lookalikes);
      out << YAML::EndSeq;
      break;
    case YamlValue::Kind::Mapping:
      if (v.as_mapping()->empty()) out << YAML::Flow;
      out << YAML::BeginMap;
      for (const auto& [k, item] : *v.as_mapping()) {
        // Applies to the key that follows, so it has to reach the emitter before YAML::Key does.
        if (needs_explicit_key(k)) out << YAML::LongKey;
        out << YAML::Key;
        emit(out, k, lookalikes);
        out << YAML::Value;
        emit(out, item, lookalikes);
      }
      out << YAML::EndMap;
      break;
    case YamlValue::Kind::Tagged: {
      const auto* t = v.as_tagged();
      // The emitter attaches a tag to the next value, so the tag goes first.
      emit_tag(out, t->tag);
      emit(out, *t->value, lookalikes);
      break;
    }
  }
}

// A line of nothing but blanks counts with its full length, so callers can pass the result to
// substr.
std::size_t leading_blanks(std::string_view line) {
  const std::size_t n = line.find_first_not_of(' ');
  return n == std::string_view::npos ? line.size() : n;
}

// The lines are views into text, which must outlive them. A final line break adds no empty last
// line, while an empty line in the middle is kept.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The writer gives a sequence inside a sequence as a lone "-" with the inner items on the lines
// below; standard YAML text starts the inner sequence on the dash's own line ("- - 1"). The inner
// dash then stands where the writer put it, so the lines after it keep their columns.
std::string nested_dashes_on_one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string pending;  // a line of dashes only, waiting for the inner sequence's first item
  for (const std::string_view line : split_lines(text)) {
    const std::size_t indent = leading_blanks(line);
    // The inner dash must stand exactly one blank after the waiting one. "-" followed by "  - 1"
    // becomes "- - 1", and a next line "  - 2" already has the right column. In a deeper nest "-
    // -" is 3 long and takes a dash at column 4.
    if (!pending.empty() && indent == pending.size() + 1 && line.substr(indent).starts_with("-")) {
      pending += ' ';
      pending += line.substr(indent);
    } else {
      if (!pending.empty()) out += pending + '\n';
      pending = line;
    }
    // Just a line of dashes and blanks ending in a dash may still take another line; everything
    // else is finished and goes out.
    if (!pending.ends_with('-') || pending.find_first_not_of("- ") != std::string::npos) {
      out += pending + '\n';
      pending.clear();
    }
  }
  if (!pending.empty()) out += pending + '\n';
  return out;
}

// The writer indents a sequence two columns under its key; our files put its dashes at the
// key's own column. Every scalar the writer gives is one line, so each line is structure:
// a sequence under a key is the run of lines from the first dash line two columns right of
// the key to the next line left of those dashes, and each such enclosing run moves a line
// two columns left.
std::string dashes_at_key_column(std::string_view text) {
  // Worked example: the lines "a:", "  - b:", "      - 1", "    c: 2" become "a:", "- b:", "  -
  // 1", "  c: 2". Runs open at columns 2 and 6, so the third line moves four columns left; the
  // last one lies left of 6, which closes the inner run, and moves two.
  const std::vector<std::string_view> lines = split_lines(text);
  std::string out;
  out.reserve(text.size());
  std::vector<std::size_t> runs;  // the writer's column of each enclosing run's dashes
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t indent = leading_blanks(line);
    while (!runs.empty() && indent < runs.back()) runs.pop_back();
    // Two columns for each open run, but no more than the line has blanks, so text itself is not
    // cut off.
    out += line.substr(std::min(indent, 2 * runs.size()));
    out += '\n';
    // In an item such as "- - b:" the key stands after the dashes, here at column 4 from the start
    // of the line's text, and its sequence is looked for two columns right of that.
    std::size_t key = indent;
    while (line.substr(key).starts_with("- ")) key += 2;
    // A run can start just below a line that ends in a colon. Lines of blanks alone and the last
    // line have no sequence under them.
    if (key == line.size() || !line.ends_with(':') || i + 1 == lines.size()) continue;
    const std::string_view next = lines[i + 1];
    const std::size_t dash = leading_blanks(next);
    if (dash == key + 2 && (next.substr(dash).starts_with("- ") || next.substr(dash) == "-")) runs.push_back(dash);
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> emit_yaml(const YamlValue& value, LookalikeQuotes lookalikes,
                                                  NullWord null_word) {
  YAML::Emitter out;
  // Must be set before anything is emitted; otherwise yaml-cpp writes a null as "~".
  if (null_word == NullWord::null) out.SetNullFormat(YAML::LowerNull);
  emit(out, value, lookalikes);
  // The emitter records errors instead of throwing, so one check after the whole tree is enough.
  if (!out.good()) return std::unexpected(out.GetLastError());
  // Joining the dashes leaves the following lines in their columns, so the second pass still finds
  // a sequence by its distance from the key.
  return dashes_at_key_column(nested_dashes_on_one_line(out.c_str()));
}

std::string describe_kind(const YamlValue& value) {
  // The message names the kind of the value inside any tags, so the Tagged case below is not
  // reached.
  const YamlValue& v = value.untagged();
  switch (v.kind()) {
    case YamlValue::Kind::Null: return "null";
    case YamlValue::Kind::Bool: return fmt::format("boolean `{}`", *v.as_bool());
    case YamlValue::Kind::Int:
      if (const auto* s = v.as_signed()) return fmt::format("integer `{}`", *s);
      return fmt::format("integer `{}`", *v.as_unsigned());
    case YamlValue::Kind::Float: return fmt::format("floating point `{}`", float_text(*v.as_float()));
    case YamlValue::Kind::String: return fmt::format("string \"{}\"", *v.as_string());
    case YamlValue::Kind::Sequence: return "sequence";
    case YamlValue::Kind::Mapping: return "map";
    case YamlValue::Kind::Tagged: break;
  }
  return "tagged value";
}

// Unlike describe_kind, this keeps tags and writes out the contents of collections. TreeBuilder
// uses it to name a repeated key that is not text.
std::string debug_form(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::Null: return "Null";
    case YamlValue::Kind::Bool: return fmt::format("Bool({})", *v.as_bool());
    case YamlValue::Kind::Int:
      if (const auto* s = v.as_signed()) return fmt::format("Number({})", *s);
      return fmt::format("Number({})", *v.as_unsigned());
    case YamlValue::Kind::Float: return fmt::format("Number({})", float_text(*v.as_float()));
    case YamlValue::Kind::String: return fmt::format("String(\"{}\")", *v.as_string());
    case YamlValue::Kind::Sequence: {
      std::vector<std::string> items;
      for (const auto& i : *v.as_sequence()) items.push_back(debug_form(i));
      return fmt::format("Sequence [{}]", fmt::join(items, ", "));
    }
    case YamlValue::Kind::Mapping: {
      std::vector<std::string> items;
      for (const auto& [k, i] : *v.as_mapping()) items.push_back(debug_form(k) + ": " + debug_form(i));
      // The doubled braces are fmt's escape for literal ones, giving for instance `Mapping
      // {String("a"): Number(1)}`.
      return fmt::format("Mapping {{{}}}", fmt::join(items, ", "));
    }
    case YamlValue::Kind::Tagged:
      return fmt::format("TaggedValue({}, {})", v.as_tagged()->tag, debug_form(*v.as_tagged()->value));
  }
  return {};
}

// Tags are dropped at every level, since JSON has no place for them. The first item that cannot be
// converted ends the walk, and its message is returned as it is.
std::expected<Json, std::string> to_json(const YamlValue& value) {
  const YamlValue& v = value.untagged();
  switch (v.kind()) {
    case YamlValue::Kind::Null: return nullptr;
    case YamlValue::Kind::Bool: return *v.as_bool();
    case YamlValue::Kind::Int:
      if (const auto* s = v.as_signed()) return *s;
      return *v.as_unsigned();
    case YamlValue::Kind::Float:
      // JSON has no infinity or NaN, so they become null, and reading the result back does not
      // restore them.
      if (!std::isfinite(*v.as_float())) return nullptr;
      return *v.as_float();
    case YamlValue::Kind::String: return *v.as_string();
    case YamlValue::Kind::Sequence: {
      auto arr = Json::array();
      for (const auto& item : *v.as_sequence()) {
        auto j = to_json(item);
        if (!j) return j;
        arr.push_back(std::move(*j));
      }
      return arr;
    }
    case YamlValue::Kind::Mapping: {
      auto obj = Json::object();
      for (const auto& [k, item] : *v.as_mapping()) {
        const auto* key = k.untagged().as_string();
        // JSON keys are strings, so an entry such as `1: a` fails the whole conversion instead of
        // turning its key into "1".
        if (!key) return std::unexpected("invalid type: " + describe_kind(k) + ", expected a string");
        auto j = to_json(item);
        if (!j) return j;
        // If several entries share the same key text, also where just their tags differ, the last
        // one wins.
        obj[*key] = std::move(*j);
      }
      return obj;
    }
    case YamlValue::Kind::Tagged: break;
  }
  return nullptr;
}

// Cannot fail: JSON binary data and discarded values, which have no counterpart here, become null.
YamlValue from_json(const Json& j) {
  using T = Json::value_t;
  switch (j.type()) {
    case T::null:
    case T::discarded: return YamlValue();
    case T::boolean: return YamlValue(j.get<bool>());
    case T::number_integer: return YamlValue(j.get<std::int64_t>());
    // The constructor moves small values into the signed alternative, so a JSON 5 equals the 5
    // read from YAML.
    case T::number_unsigned: return YamlValue(j.get<std::uint64_t>());
    case T::number_float: return YamlValue(j.get<double>());
    case T::string: return YamlValue(j.get<std::string>());
    case T::binary: return YamlValue();
    case T::array: {
      YamlValue::Sequence seq;
      for (const auto& item : j) seq.push_back(from_json(item));
      return YamlValue(std::move(seq));
    }
    case T::object: {
      YamlMapping m;
      for (const auto& [k, item] : j.items()) m.set(k, from_json(item));
      return YamlValue(std::move(m));
    }
  }
  return YamlValue();
}

}  // namespace tovan::config
