/*
 * Finds an image path in a text and loads that file; no path and a failed load both give nullopt,
 * so callers cannot tell them apart.
 */
#include "tovan/conversation/images.hpp"
#include "tovan/provider/formats/openai.hpp"

namespace tovan::provider::formats::openai {

std::optional<conversation::ImageContent> image_from_text(std::string_view text) {
  auto path = conversation::detect_image_path(text);
  if (!path) return std::nullopt;
  auto image = conversation::load_image_file(*path);
  if (!image) return std::nullopt;  // the text goes without the image
  return std::move(*image);
}

}  // namespace tovan::provider::formats::openai
