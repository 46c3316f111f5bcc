// Arbitrary bytes as a downloaded image: detection and decoding never crash, a decoded
// picture holds exactly its pixels, and a crop inside it encodes.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "tovan/developer/image.hpp"

using namespace tovan::developer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto format = detect_format(bytes);
  if (!format) return 0;
  auto picture = decode_image(bytes, *format);
  if (!picture) return 0;
  if (picture->pixels.size() != std::size_t(picture->width) * picture->height * picture->channels) std::abort();
  CropParams crop{0, 0, picture->width, picture->height};
  if (!validate_crop(crop, picture->width, picture->height)) std::abort();
  if (picture->pixels.size() <= (1u << 20) && !encode_png(*picture)) std::abort();
  const Picture corner = tovan::image::crop(*picture, picture->width / 2, picture->height / 2, 1, 1);
  if (corner.pixels.size() != picture->channels || !encode_png(corner)) std::abort();
  return 0;
}
