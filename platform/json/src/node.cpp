/*
 * Gives a read view of a JSON value, with source positions when a document is attached, and words
 * the type and value errors. With a document, the entries table lists the values in document order
 * and an entry's size covers its whole subtree, so the iterators reach the next sibling by adding
 * it. Without one they walk the stored containers directly. The nodes they hand out carry the same
 * document and options.
 */
#include "tovan/json/node.hpp"

#include <fmt/format.h>

#include "tovan/json/writer.hpp"

namespace tovan::json {

namespace {

const DecodeOptions kDefaultOptions;

// A text in double quotes, with quotes, backslashes and control characters escaped.
void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (const char ch : s) {
    // Without the cast, a signed char would make UTF-8 bytes negative, and the test below 0x20
    // would escape them.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string describe(const Json& v, std::string_view null_word) {
  switch (v.type()) {
    case Json::value_t::null: return std::string(null_word);
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case Json::value_t::string: {
      std::string out = "string ";
      append_debug_string(out, v.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Stands for a null that a reader must not take as absent, such as a YAML null under a tag.
    case Json::value_t::discarded: return std::string(null_word);
    default: return "unknown value";
  }
}

const DecodeOptions& Node::options() const { return options_ ? *options_ : kDefaultOptions; }

std::optional<Position> Node::start() const {
  if (!doc_) return std::nullopt;
  return doc_->entries()[index_].start;
}

std::optional<Position> Node::end() const {
  if (!doc_) return std::nullopt;
  return doc_->entries()[index_].end;
}

std::optional<Position> Node::position() const {
  // A container is placed at its opening bracket, a scalar at its last byte: `12` starting in
  // column 5 is reported at column 6.
  return value_->is_structured() ? start() : end();
}

std::string Node::found() const { return describe(*value_, options().null_word); }

Error Node::invalid_type(std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", found(), expected));
}

Error Node::invalid_value(std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", found(), expected));
}

std::size_t Node::size() const {
  if (value_->is_array()) return value_->get_ref<const Json::array_t&>().size();
  if (!value_->is_object()) return 0;
  if (!doc_) return value_->get_ref<const Json::object_t&>().size();
  // A repeated key fills one slot of the stored object but has an entry per occurrence, so the
  // members are walked: {"a":1,"a":2} gives 2, not 1.
  std::size_t n = 0;
  for (auto it = members().begin(), e = members().end(); it != e; ++it) ++n;
  return n;
}

Node::Range<Node::MemberIterator> Node::members() const {
  MemberIterator b, e;
  if (value_->is_object()) {
    b.object_ = e.object_ = &value_->get_ref<const Json::object_t&>();
    b.doc_ = e.doc_ = doc_;
    b.options_ = e.options_ = options_;
    if (doc_) {
      // For {"a":[1,2],"b":3} at entry 0 the sizes are 5, 3, 1, 1, 1, so pos_ goes 1, 4 and ends
      // at 5.
      b.pos_ = index_ + 1;
      e.pos_ = index_ + doc_->entries()[index_].size;
    } else {
      b.pos_ = 0;
      e.pos_ = b.object_->size();
    }
  }
  return {b, e};
}

Node::Range<Node::ElementIterator> Node::elements() const {
  ElementIterator b, e;
  if (value_->is_array()) {
    b.array_ = e.array_ = &value_->get_ref<const Json::array_t&>();
    b.doc_ = e.doc_ = doc_;
    b.options_ = e.options_ = options_;
    b.i_ = 0;
    e.i_ = b.array_->size();
    b.entry_ = index_ + 1;
  }
  return {b, e};
}

// Returns the first occurrence in document order. For a repeated key under a document that is the
// replaced value, while the stored object holds the last one.
std::optional<Member> Node::find(std::string_view key) const {
  for (const Member& m : members()) {
    if (m.key == key) return m;
  }
  return std::nullopt;
}

Member Node::MemberIterator::operator*() const {
  if (!doc_) {
    const auto& kv = object_->begin()[pos_];
    return Member{kv.first, Node(kv.second, options_), std::nullopt};
  }
  const SourceEntry& e = doc_->entries()[pos_];
  const auto& kv = object_->begin()[e.slot];
  // The slot of a repeated key holds its last value, so an earlier occurrence takes its own from
  // the shadow list.
  const Json& v = e.shadow >= 0 ? doc_->shadowed()[static_cast<std::size_t>(e.shadow)] : kv.second;
  return Member{kv.first, Node(v, doc_, static_cast<std::uint32_t>(pos_), options_), e.key_end};
}

Node::MemberIterator& Node::MemberIterator::operator++() {
  pos_ += doc_ ? doc_->entries()[pos_].size : 1;
  return *this;
}

Node Node::ElementIterator::operator*() const {
  const Json& v = (*array_)[i_];
  if (!doc_) return Node(v, options_);
  return Node(v, doc_, entry_, options_);
}

Node::ElementIterator& Node::ElementIterator::operator++() {
  // Both counters must move together: in [[1,2],3] at entry 0, entry_ goes 1, 4 while i_ goes 0,
  // 1.
  if (doc_) entry_ += doc_->entries()[entry_].size;
  ++i_;
  return *this;
}

}  // namespace tovan::json
