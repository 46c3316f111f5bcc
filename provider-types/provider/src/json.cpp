/*
 * Removes keys from JSON objects, writes values as compact text and parses text under a nesting
 * limit. The parser feeds its events to a builder that counts open objects and arrays and passes
 * the events on to the library's own DOM builder.
 */
#include "tovan/provider/json.hpp"

namespace tovan::provider {

// Fills the gap with the last entry instead of shifting the others. In an object that keeps
// insertion order, removing "a" from {"a":1,"b":2,"c":3} leaves {"c":3,"b":2}. A missing key or a
// value that is no object gives nullopt and changes nothing.
std::optional<Json> swap_remove(Json& object, std::string_view key) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  auto it = object.find(key);
  if (it == object.end()) {
    return std::nullopt;
  }
  // Only the value is moved out; the key stays behind to mark its place for the rebuilding loop.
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

// Invalid UTF-8 is written as the replacement character, where the default handler would throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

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
  // The depth is checked first, so a level too many never reaches the DOM builder; returning false
  // stops the parse.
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
  // Objects and arrays share one counter: 128 open levels pass and the 129th stops the parse.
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

// Strict also means that text after the value fails the parse, which is the default of sax_parse.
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
  // This has to come before the check of `ok`, which is false here too; otherwise the caller would
  // get no message for a value nested too deeply.
  if (builder.too_deep()) {
    if (error != nullptr) *error = "recursion limit exceeded";
    return std::nullopt;
  }
  if (!ok || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tovan::provider
