// Reads arbitrary text as a recipe on every road: JSON text, the same text as a JSON
// value, and YAML with template preparation. Nothing may crash, and the text and value
// readers must agree.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/recipe/recipe_decode.hpp"
#include "tovan/recipe/template_recipe.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto from_text = recipe::recipe_from_json(text);
  if (auto value = json::parse(text)) {
    auto from_value = recipe::recipe_from_value(*value);
    // A repeated key is refused only by the text reader; otherwise both agree.
    if (from_text && (!from_value || !(*from_value == *from_text))) std::abort();
  }

  (void)recipe::recipe_from_content(text);
  if (auto prepared = recipe::prepare_recipe_template(text, std::nullopt)) {
    (void)recipe::recipe_from_content(prepared->text);
  }
  return 0;
}
