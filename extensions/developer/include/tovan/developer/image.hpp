#pragma once
// The read_image tool: an image from a local file, a file URL or an http(s) URL,
// optionally cropped, returned as image content for the model.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/image/image_codecs.hpp>
#include <tovan/json/node.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::developer {

struct CropParams {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ImageReadParams {
  std::string source;
  std::optional<CropParams> crop;
  static json::Result<ImageReadParams> from_json(const json::Node& node);
};

inline constexpr std::uint64_t max_image_bytes = 20971520;
// The codecs live in the image library; the tool names them as its own.
using image::decoder_memory_cap;
using image::decode_image;
using image::detect_format;
using image::encode_png;
using image::ImageFormat;
using image::Picture;

[[nodiscard]] std::expected<void, std::string> validate_crop(const CropParams& crop, std::uint32_t width,
                                                            std::uint32_t height);
[[nodiscard]] std::expected<void, std::string> check_size(std::uint64_t bytes);

// The file's bytes, at most max_image_bytes of them.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_image_file(const std::filesystem::path& path);
async::Task<std::expected<std::vector<std::uint8_t>, std::string>> download_image(std::string url);

// The tool's answer: summary text, image item and structured description, or "Error: "
// and the message.
async::Task<mcp::CallToolResult> read_image(ImageReadParams params, std::optional<std::filesystem::path> working_dir);

}  // namespace tovan::developer
