#pragma once
// The YAML values of the configuration files, held as a tree with typed scalars. Mappings
// keep the order of first appearance; setting a present key replaces its value in place,
// a new key is appended, and removing a key keeps the order of the rest. Tags are kept so
// that a value written back carries the tag it was read with.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tovan/base/json.hpp"

namespace tovan::config {

class YamlValue;

class YamlMapping {
public:
  using Entry = std::pair<YamlValue, YamlValue>;

  YamlMapping() = default;

  // Lookup by text key: only keys that are text (tags looked through) match.
  [[nodiscard]] const YamlValue* find(std::string_view key) const;
  [[nodiscard]] YamlValue* find(std::string_view key);
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Lookup by any key, compared as YAML values.
  [[nodiscard]] const YamlValue* find_key(const YamlValue& key) const;
  [[nodiscard]] YamlValue* find_key(const YamlValue& key);

  // Replaces the value of a present key in place, else appends the pair.
  void set(std::string_view key, YamlValue value);
  void set_key(YamlValue key, YamlValue value);
  // Removes the text key; the other keys keep their order. False when it was absent.
  bool remove(std::string_view key);

  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] const_iterator begin() const;
  [[nodiscard]] const_iterator end() const;
  [[nodiscard]] iterator begin();
  [[nodiscard]] iterator end();
  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

  // Appends without looking for the key; the parser checks duplicates itself.
  void append(YamlValue key, YamlValue value);

  friend bool operator==(const YamlMapping&, const YamlMapping&);

private:
  std::vector<Entry> entries_;
};

// A value with a tag such as !secret; `value` is never null.
struct YamlTagged {
  std::string tag;
  std::unique_ptr<YamlValue> value;

  YamlTagged(std::string t, YamlValue v);
  YamlTagged(const YamlTagged& other);
  YamlTagged& operator=(const YamlTagged& other);
  YamlTagged(YamlTagged&&) noexcept = default;
  YamlTagged& operator=(YamlTagged&&) noexcept = default;
  ~YamlTagged();
};

class YamlValue {
public:
  enum class Kind { Null, Bool, Int, Float, String, Sequence, Mapping, Tagged };
  using Sequence = std::vector<YamlValue>;

  YamlValue() = default;  // null
  YamlValue(bool b) : v_(b) {}
  YamlValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  YamlValue(std::int64_t i) : v_(i) {}
  YamlValue(std::uint64_t u);
  YamlValue(double d) : v_(d) {}
  YamlValue(std::string s) : v_(std::move(s)) {}
  YamlValue(const char* s) : v_(std::string(s)) {}
  YamlValue(std::string_view s) : v_(std::string(s)) {}
  YamlValue(Sequence s) : v_(std::move(s)) {}
  YamlValue(YamlMapping m) : v_(std::move(m)) {}
  YamlValue(YamlTagged t) : v_(std::move(t)) {}

  static YamlValue tagged(std::string tag, YamlValue value) {
    return YamlValue(YamlTagged(std::move(tag), std::move(value)));
  }

  [[nodiscard]] Kind kind() const;
  [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }

  // The value inside any tags.
  [[nodiscard]] const YamlValue& untagged() const;
  [[nodiscard]] YamlValue& untagged();

  // Direct access without looking through tags; nullptr for another kind.
  [[nodiscard]] const bool* as_bool() const { return std::get_if<bool>(&v_); }
  [[nodiscard]] const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  [[nodiscard]] const double* as_float() const { return std::get_if<double>(&v_); }
  [[nodiscard]] const Sequence* as_sequence() const { return std::get_if<Sequence>(&v_); }
  [[nodiscard]] Sequence* as_sequence() { return std::get_if<Sequence>(&v_); }
  [[nodiscard]] const YamlMapping* as_mapping() const { return std::get_if<YamlMapping>(&v_); }
  [[nodiscard]] YamlMapping* as_mapping() { return std::get_if<YamlMapping>(&v_); }
  [[nodiscard]] const YamlTagged* as_tagged() const { return std::get_if<YamlTagged>(&v_); }
  [[nodiscard]] const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&v_); }
  [[nodiscard]] const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&v_); }

  // A parsed plain scalar that is not text keeps its spelling ("1.10", "~", "" for no
  // value), for readers that take any scalar as written. Equality ignores it.
  [[nodiscard]] const std::string& written() const { return written_; }
  void set_written(std::string text) { written_ = std::move(text); }

  friend bool operator==(const YamlValue&, const YamlValue&);

private:
  // An unsigned alternative only holds values above the signed range.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Sequence,
               YamlMapping, YamlTagged>
      v_;
  std::string written_;
};

// Defined here, where the element type is complete.
inline std::size_t YamlMapping::size() const { return entries_.size(); }
inline bool YamlMapping::empty() const { return entries_.empty(); }
inline YamlMapping::const_iterator YamlMapping::begin() const { return entries_.begin(); }
inline YamlMapping::const_iterator YamlMapping::end() const { return entries_.end(); }
inline YamlMapping::iterator YamlMapping::begin() { return entries_.begin(); }
inline YamlMapping::iterator YamlMapping::end() { return entries_.end(); }

// What one YAML document of outside input may cost: its text, and what its aliases add
// (each a copy of its anchor's value, counted in the bytes of its texts and a share per node).
inline constexpr std::size_t kMaxYamlBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxYamlAliasBytes = 8 * 1024 * 1024;

// What a key given twice in one mapping does: fail the read, or stay as a second entry for a record
// reader that decides per key (YamlMapping::find then sees the first).
enum class RepeatedKeys { refuse, keep };

// Parses exactly one YAML document from UTF-8 text. No document (an empty text, only comments), several
// documents, a syntax error, a key given twice in one mapping (unless kept), a text over kMaxYamlBytes
// and aliases that would add more than kMaxYamlAliasBytes fail with the message.
[[nodiscard]] std::expected<YamlValue, std::string> parse_yaml(std::string_view text,
                                                               RepeatedKeys repeated = RepeatedKeys::refuse);

// As parse_yaml, and the document must be a mapping.
[[nodiscard]] std::expected<YamlMapping, std::string> parse_yaml_mapping(std::string_view text);

// How a text that would read back as another kind ("true", "12", the empty text) is quoted.
enum class LookalikeQuotes { double_quoted, single_quoted };
// How an absent value is written: "~" in our own files, the word in exported documents.
enum class NullWord { tilde, null };

// YAML text of the value; text that would read back as another kind is quoted.
[[nodiscard]] std::expected<std::string, std::string> emit_yaml(
    const YamlValue& value, LookalikeQuotes lookalikes = LookalikeQuotes::double_quoted,
    NullWord null_word = NullWord::tilde);

// How decoder messages name a value: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
[[nodiscard]] std::string describe_kind(const YamlValue& value);

// A short debug form for log fields, e.g. String("x"), Mapping {..}.
[[nodiscard]] std::string debug_form(const YamlValue& value);

// JSON form; tags are looked through, keys must be text, non-finite numbers become null.
[[nodiscard]] std::expected<Json, std::string> to_json(const YamlValue& value);
[[nodiscard]] YamlValue from_json(const Json& json);

}  // namespace tovan::config
