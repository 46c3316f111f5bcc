/*
 * Loads an image file through the conversation library and recasts a failure as a request-failed
 * provider error that keeps only the message.
 */
#include "tovan/provider/image_loading.hpp"

#include "tovan/conversation/images.hpp"

namespace tovan::provider {

std::expected<conversation::ImageContent, ProviderError> load_image_file(const std::filesystem::path& path) {
  auto image = conversation::load_image_file(path);
  if (!image) {
    return std::unexpected(ProviderError::request_failed(std::move(image.error().message)));
  }
  return std::move(*image);
}

}  // namespace tovan::provider
