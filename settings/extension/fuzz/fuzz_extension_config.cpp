// The extension record reader on arbitrary bytes: no crash, and a record that reads
// writes a value that reads back to the same record, in both tag modes and in the
// recipe forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/extension/extension_config.hpp"
#include "tovan/extension/recipe_extension.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto source : {extension::TagSource::text_only, extension::TagSource::config_file}) {
    auto config = extension::decode_extension_config_text(text, source);
    if (!config) continue;
    auto again = extension::decode_extension_config(config->to_value());
    if (!again || !(*again == *config)) std::abort();
  }
  (void)extension::decode_recipe_extensions_text(text);
  (void)json::from_text<extension::RecipeExtensionDto>(text, &extension::extension_decode_options());
  return 0;
}
