#pragma once
// Still-image codecs: format detection by signature, decoding of PNG, JPEG, GIF and WebP
// into 8-bit samples in the source's channel layout under a memory cap, and PNG encoding.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tovan::image {

// A decoded picture may take at most this much memory.
inline constexpr std::uint64_t decoder_memory_cap = 536870912;

// A decoded still picture, 8 bits a sample, rows top to bottom. `channels` keeps the source's own
// layout: 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t channels = 4;
};

enum class ImageFormat { png, jpeg, gif, webp };

// The format of the leading bytes, or the unsupported-format message.
[[nodiscard]] std::expected<ImageFormat, std::string> detect_format(std::span<const std::uint8_t> bytes);
// "failed to decode image: ..." on damaged data or a picture past the memory cap.
[[nodiscard]] std::expected<Picture, std::string> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format);
// A picture cut to the rectangle, which lies inside it; the channel layout stays.
[[nodiscard]] Picture crop(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                           std::uint32_t height);
// A PNG of the picture's own channel layout.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Picture& picture);

}  // namespace tovan::image
