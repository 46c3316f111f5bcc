#include "tovan/provider/json.hpp"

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

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {
// Deeper values than this are refused before parsing: writing and comparing them later
// recurses once per level.
constexpr int kMaxDepth = 128;

bool too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false, escape = false;
  for (char c : text) {
    if (in_string) {
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}
}  // namespace

std::optional<Json> parse_strict(std::string_view text, std::string* error) {
  if (too_deep(text)) {
    if (error != nullptr) *error = "recursion limit exceeded";
    return std::nullopt;
  }
  if (error == nullptr) {
    // Without a message wanted, a failed parse is a value rather than a thrown exception.
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    if (error != nullptr) {
      *error = e.what();
    }
    return std::nullopt;
  }
}

}  // namespace tovan::provider
