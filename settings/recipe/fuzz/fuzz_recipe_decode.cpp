// Reads arbitrary text as a recipe on every road: JSON text, the same text as a JSON
// value, YAML with template preparation, the content check, the transfer form and the
// review check frontmatter, recipe links and titles as file names. Nothing may crash, the text and value readers must agree, and
// what the writer gives must read back.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/recipe/check_frontmatter.hpp"
#include "tovan/recipe/recipe_content.hpp"
#include "tovan/recipe/recipe_decode.hpp"
#include "tovan/recipe/recipe_encode.hpp"
#include "tovan/recipe/recipe_library_save.hpp"
#include "tovan/recipe/recipe_link.hpp"
#include "tovan/recipe/template_recipe.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto from_text = recipe::recipe_from_json(text);
  if (auto value = json::parse(text)) {
    auto from_value = recipe::recipe_from_value(*value);
    // A repeated key is refused only by the text reader; otherwise both agree.
    if (from_text && (!from_value || !(*from_value == *from_text))) std::abort();
    (void)recipe::decode_save_recipe_request(*value);
  }
  // What the writer gives reads back as the same recipe.
  if (from_text) {
    auto again = recipe::recipe_from_json(recipe::serialize(*from_text));
    if (!again || !(*again == *from_text)) std::abort();
  }

  (void)recipe::recipe_from_content(text);
  (void)recipe::validate_recipe_content(text, std::nullopt, recipe::RecipeFormat::yaml);
  (void)recipe::decode_check_frontmatter(text);
  // A link a client sends, in any of its accepted forms; one we make reads back.
  if (auto linked = recipe::decode_recipe_link(text)) {
    auto again = recipe::decode_recipe_link(recipe::encode_recipe_link(*linked));
    if (!again || !(*again == *linked)) std::abort();
  }
  // A title as a file name: never a separator, a dot-only name or empty.
  const std::string stem = recipe::recipe_file_stem(text);
  if (stem.empty() || stem.find('/') != std::string::npos || stem.find('.') != std::string::npos) std::abort();
  if (auto prepared = recipe::prepare_recipe_template(text, std::nullopt)) {
    (void)recipe::recipe_from_content(prepared->text);
  }
  return 0;
}
