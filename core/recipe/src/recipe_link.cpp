/*
 * Turns the text of a recipe link into a Recipe by trying two encodings in turn. The text is first
 * read as unpadded base64 in the URL alphabet; if that gives no recipe, it is percent-decoded
 * where needed and read as padded standard base64. Both attempts go through the same check of the
 * bytes, so a failed first attempt is not yet an error, and one fixed error text answers when both
 * fail.
 */
#include "tovan/recipe/recipe_link.hpp"

#include <optional>

#include "tovan/base/base64.hpp"
#include "tovan/base/text.hpp"
#include "tovan/recipe/recipe_decode.hpp"

namespace tovan::recipe {

namespace {

std::optional<Recipe> recipe_of_bytes(const Result<std::string>& bytes) {
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  auto recipe = recipe_from_json(*bytes);
  if (!recipe) return std::nullopt;
  return std::move(*recipe);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" becomes the byte XY; a "%" without two hexadecimal digits stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound keeps both digits inside the text: "%4" at the very end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own step this passes three characters: "%2B" gives 2 * 16 + 11
        // = 43, the byte '+'.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::expected<Recipe, std::string> decode_recipe_link(std::string_view text) {
  const auto fail = [] { return std::unexpected(std::string(kDeeplinkDecodeError)); };
  if (auto recipe = recipe_of_bytes(base64_decode(text, Base64Alphabet::url, Base64Padding::forbidden))) {
    return std::move(*recipe);
  }
  std::string standard(text);
  if (text.find('%') != std::string_view::npos) {
    standard = percent_decoded(text);
    if (!base::is_valid_utf8(standard)) return fail();
  }
  if (auto recipe = recipe_of_bytes(base64_decode(standard, Base64Alphabet::standard, Base64Padding::required))) {
    return std::move(*recipe);
  }
  return fail();
}

}  // namespace tovan::recipe
