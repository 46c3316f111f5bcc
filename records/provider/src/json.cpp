#include "tovan/provider/json.hpp"
#include "tovan/provider/compact_taken.hpp"

#include <algorithm>

#include <tovan/base/text.hpp>
#include <tovan/json/sized_dump.hpp>
#include <tovan/json/writer.hpp>

namespace tovan::provider {

std::optional<Json> swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto it = object.find(key);
  if (it == object.end()) {
    return std::nullopt;
  }
  Json removed = std::move(*it);
  const std::string last_key = std::prev(object.end()).key();
  if (last_key == key) {
    object.erase(std::string(key));
    return removed;
  }
  Json last = std::move(object[last_key]);
  object.erase(last_key);
  // Rebuild in order with the last key standing where the removed key stood.
  Json rebuilt = Json::object();
  for (auto& [k, v] : object.items()) {
    if (k == key) {
      rebuilt[last_key] = std::move(last);
    } else {
      rebuilt[k] = std::move(v);
    }
  }
  object = std::move(rebuilt);
  return removed;
}

std::size_t quoted_bound(std::string_view text) { return json::quoted_bound(text); }

std::string compact(const Json& value) { return json::sized_dump(value); }

namespace {

using Writer = nlohmann::detail::serializer<Json>;

// Valid UTF-8 is escaped in runs, as the serializer escapes it (it goes a byte at a time,
// which a long history feels); invalid UTF-8 goes through the serializer, which replaces it.
void write_string(Writer& writer, std::string& out, const std::string& text) {
  const std::size_t at = out.size();
  out.push_back('"');
  if (json::append_escaped_utf8(out, text)) {
    out.push_back('"');
    return;
  }
  out.resize(at);
  writer.dump(Json(text), false, false, 0);
}

void write_consuming(Writer& writer, std::string& out, Json& value, const ArrayTail* tail = nullptr);

// The array `value` written, then the tail's text before its closing bracket.
void write_with_tail(Writer& writer, std::string& out, Json& value, const ArrayTail& tail) {
  const bool had_items = !value.empty();
  write_consuming(writer, out, value);
  out.pop_back();
  const std::size_t mark = out.size();
  if (had_items) out.push_back(',');
  const std::size_t before = out.size();
  tail.append(out);
  if (out.size() == before) out.resize(mark);
  out.push_back(']');
}

// Writes the value as `Writer::dump` would and frees each part once it is written, so
// the text and the value never both hold the whole body. The tail, when given, goes at
// the end of the array its key names among the value's own members.
void write_consuming(Writer& writer, std::string& out, Json& value, const ArrayTail* tail) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (auto& [key, member] : value.get_ref<Json::object_t&>()) {
      if (!first) out.push_back(',');
      first = false;
      write_string(writer, out, key);
      out.push_back(':');
      if (tail != nullptr && key == tail->key && member.is_array()) {
        write_with_tail(writer, out, member, *tail);
      } else {
        write_consuming(writer, out, member);
      }
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (auto& item : value.get_ref<Json::array_t&>()) {
      if (!first) out.push_back(',');
      first = false;
      write_consuming(writer, out, item);
    }
    out.push_back(']');
  } else if (value.is_string()) {
    write_string(writer, out, value.get_ref<const std::string&>());
  } else {
    writer.dump(value, false, false, 0);
  }
  value = Json();
}

}  // namespace

std::string compact_taken(Json&& value) {
  std::string out;
  out.reserve(json::compact_bound(value));
  Writer writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace);
  write_consuming(writer, out, value);
  return out;
}

std::string compact_taken(Json&& value, const ArrayTail& tail) {
  std::string out;
  out.reserve(json::compact_bound(value) + tail.bound + 1);
  Writer writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace);
  write_consuming(writer, out, value, &tail);
  return out;
}

namespace {

// Valid UTF-8 is escaped piece by piece where it lies; a text with any byte that is not is
// joined and goes through the serializer, whose replacement of such bytes the body keeps.
template <class Out>
void append_pieces_quoted(Out& out, std::span<const std::string_view> pieces) {
  const std::size_t at = out.size();
  out.push_back('"');
  for (const auto p : pieces) {
    if (!json::append_escaped_utf8(out, p)) {
      out.resize(at);
      std::string joined;
      for (const auto q : pieces) joined += q;
      out += compact(Json(std::move(joined)));
      return;
    }
  }
  out.push_back('"');
}

}  // namespace

void append_json_string(std::string& out, std::span<const std::string_view> pieces) {
  append_pieces_quoted(out, pieces);
}
void append_json_string(json::ByteCount& out, std::span<const std::string_view> pieces) {
  append_pieces_quoted(out, pieces);
}

namespace {
// Deeper values than this are refused before parsing: writing and comparing them later
// recurses once per level.
constexpr int kMaxDepth = 128;

// Builds the value in the same pass that watches the depth.
class DepthLimitedBuilder {
public:
  DepthLimitedBuilder(Json& result, bool exceptions) : dom_(result, exceptions) {}
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool key(string_t& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);
  }
  [[nodiscard]] bool too_deep() const { return too_deep_; }

private:
  bool deeper() {
    if (++depth_ > kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    return true;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

std::optional<Json> parse_strict(std::string_view text, std::string* error) {
  Json value;
  // Without a message wanted, a failed parse is a value rather than a thrown exception.
  DepthLimitedBuilder builder(value, error != nullptr);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
  if (builder.too_deep()) {
    if (error != nullptr) *error = "recursion limit exceeded";
    return std::nullopt;
  }
  if (!ok || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tovan::provider
