/*
 * Looks for an image path in a text and loads that file, giving nothing when no path is found or
 * the file cannot be loaded.
 */
#include "tovan/conversation/images.hpp"
#include "tovan/wire_formats/openai.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

std::optional<conversation::ImageContent> image_from_text(std::string_view text) {
  auto path = conversation::detect_image_path(text);
  if (!path) return std::nullopt;
  auto image = conversation::load_image_file(*path);
  if (!image) return std::nullopt;  // the text goes without the image
  return std::move(*image);
}

}  // namespace tovan::wire_formats::openai
