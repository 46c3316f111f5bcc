#include "tovan/json/sized_dump.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "tovan/base/text.hpp"

namespace tovan::json {

namespace {

// The bytes of a quoted text past the byte itself: an escape of two or six bytes, U+FFFD
// for a byte of invalid UTF-8.
std::size_t extra_width(unsigned char c, std::size_t high) {
  if (c < 0x20) return (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') ? 1 : 5;
  if (c == '"' || c == '\\') return 1;
  return c >= 0x80 ? high : 0;
}

// Whether a word of eight bytes holds a control character, a quote or a backslash.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  const bool control = ((word - ones * 0x20) & ~word & highs) != 0;
  return control || has_zero(word ^ (ones * '"')) || has_zero(word ^ (ones * '\\'));
}

}  // namespace

// A byte of invalid UTF-8 becomes the three bytes of U+FFFD; a control character is a
// two-byte escape or a six-byte one. For valid UTF-8 the bound is the size itself, so a
// long text of many lines reserves no more than it takes. Runs without escapes, most of a
// long text, are taken eight bytes at a time.
std::size_t quoted_bound(std::string_view text) {
  const std::size_t high = base::is_valid_utf8(text) ? 0 : 2;
  std::size_t n = 2 + text.size();
  std::size_t i = 0;
  for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    if (!needs_escape(word)) {
      n += high * static_cast<std::size_t>(std::popcount(word & 0x8080808080808080ULL));
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) n += extra_width(static_cast<unsigned char>(text[k]), high);
  }
  for (; i < text.size(); ++i) n += extra_width(static_cast<unsigned char>(text[i]), high);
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
