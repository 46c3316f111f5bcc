#include "tovan/json/sized_dump.hpp"

#include "tovan/base/text.hpp"

namespace tovan::json {

// A byte of invalid UTF-8 becomes the three bytes of U+FFFD; a control character is a
// two-byte escape or a six-byte one. For valid UTF-8 the bound is the size itself, so a
// long text of many lines reserves no more than it takes.
std::size_t quoted_bound(std::string_view text) {
  const std::size_t other = base::is_valid_utf8(text) ? 1 : 3;
  std::size_t n = 2;
  for (const unsigned char c : text) {
    if (c < 0x20) {
      n += (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') ? 2 : 6;
    } else {
      n += (c == '"' || c == '\\') ? 2 : c >= 0x80 ? other : 1;
    }
  }
  return n;
}

std::size_t compact_bound(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::size_t n = 2;
      for (auto it = value.begin(); it != value.end(); ++it) n += quoted_bound(it.key()) + 2 + compact_bound(*it);
      return n;
    }
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const auto& item : value) n += compact_bound(item) + 1;
      return n;
    }
    case Json::value_t::string: return quoted_bound(value.get_ref<const std::string&>());
    case Json::value_t::binary: return 40 + 4 * value.get_binary().size();
    default: return 32;
  }
}

std::string sized_dump(const Json& value) {
  std::string out;
  out.reserve(compact_bound(value));
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return out;
}

}  // namespace tovan::json
