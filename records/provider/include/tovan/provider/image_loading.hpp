#pragma once
// Loading an image file for a request: the conversation model's loader, its failures as
// failed requests.

#include <expected>
#include <filesystem>

#include "tovan/conversation/mcp.hpp"
#include "tovan/provider/provider_error.hpp"

namespace tovan::provider {

// RequestFailed with the loader's text ("Unsupported image format", ...) on failure.
std::expected<conversation::ImageContent, ProviderError> load_image_file(const std::filesystem::path& path);

}  // namespace tovan::provider
