/*
 * Turns the text of a recipe link into a Recipe by trying two base64 forms in turn, and gives one
 * fixed error message when neither yields valid UTF-8 JSON that decodes as a recipe.
 */
#include "tovan/recipe/recipe_link.hpp"

#include <optional>

#include "tovan/base/base64.hpp"
#include "tovan/base/percent_encoding.hpp"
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

}  // namespace

std::expected<Recipe, std::string> decode_recipe_link(std::string_view text) {
  const auto fail = [] { return std::unexpected(std::string(kDeeplinkDecodeError)); };
  if (auto recipe = recipe_of_bytes(base64_decode(text, Base64Alphabet::url, Base64Padding::forbidden))) {
    return std::move(*recipe);
  }
  std::string standard(text);
  // Neither base64 alphabet contains '%', so percent-encoded text cannot pass the first attempt;
  // here "%3D" becomes "=", which the padded form may need.
  if (text.find('%') != std::string_view::npos) {
    standard = *base::percent_decode(text, {.keep_broken = true});
    if (!base::is_valid_utf8(standard)) return fail();
  }
  if (auto recipe = recipe_of_bytes(base64_decode(standard, Base64Alphabet::standard, Base64Padding::required))) {
    return std::move(*recipe);
  }
  return fail();
}

}  // namespace tovan::recipe
