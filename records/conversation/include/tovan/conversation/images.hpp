#pragma once
// Images named by absolute path in user text: finding such a path and loading the file
// as MCP image content.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovan/conversation/mcp.hpp"

namespace tovan::conversation {

inline constexpr std::uint64_t kImageSizeLimit = 20 * 1024 * 1024;

// The path of an existing image file named in the text, or none.
std::optional<std::string> detect_image_path(std::string_view text);
// An existing regular file (not a link, not a folder) that starts with a GIF, JPEG or
// PNG signature.
bool is_image_file(const std::filesystem::path& path);
// More than 3 bytes starting with an image signature.
bool has_image_signature(std::span<const unsigned char> bytes);

// Why an image could not be loaded; the provider framework reports it as a failed
// request.
struct ImageLoadError {
  std::string message;
  friend bool operator==(const ImageLoadError&, const ImageLoadError&) = default;
};

std::expected<ImageContent, ImageLoadError> load_image_file(const std::filesystem::path& path);

}  // namespace tovan::conversation
