// Decoding the four accepted formats into 8-bit samples of the source's channel layout, and PNG encoding.
#include <cstdio>  // jpeglib.h uses FILE without including it

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/image/image_codecs.hpp"

namespace tovan::image {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view sig) {
  // The size test comes first so that memcmp never reads past a short input.
  return bytes.size() >= sig.size() && std::memcmp(bytes.data(), sig.data(), sig.size()) == 0;
}

std::expected<void, std::string> within_cap(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return std::unexpected(std::string("failed to decode image: image has no pixels"));
  // Counts four bytes a pixel whatever the layout, so gray and RGB pictures meet the same limit as
  // RGBA: 134217728 pixels, for example 16384 by 8192, just fit. The 64-bit operands keep the
  // product from wrapping at 32 bits.
  if (width * height * 4 > decoder_memory_cap) {
    return std::unexpected(std::string("failed to decode image: Memory limit exceeded"));
  }
  return {};
}

std::expected<Picture, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return std::unexpected(fmt::format("failed to decode image: {}", image.message));
  }
  // Only the header has been read so far, so an oversized picture is refused before its pixels are
  // allocated. The unfinished read must then be freed by hand.
  if (auto ok = within_cap(image.width, image.height); !ok) {
    png_image_free(&image);
    return std::unexpected(ok.error());
  }
  // The file's own gray or colour, with or without alpha; a palette is expanded and 16-bit samples
  // come as 8-bit ones.
  image.format &= PNG_FORMAT_FLAG_ALPHA | PNG_FORMAT_FLAG_COLOR;
  // The size and channel count both follow from the format just reduced, so that step must come
  // first. A palette file without alpha, for instance, becomes RGB with 3 channels.
  Picture out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image)),
              static_cast<std::uint8_t>(PNG_IMAGE_PIXEL_CHANNELS(image.format))};
  // The row stride of 0 means rows packed without padding, which is the layout crop and encode_png
  // expect.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(fmt::format("failed to decode image: {}", message));
  }
  return out;
}

struct JpegError {
  // Must stay the first member: jpeg_fail turns a pointer to it back into a pointer to the whole
  // struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  // libjpeg requires that error_exit does not return, and its default ends the process. The jump
  // goes back to the setjmp in decode_jpeg, with the text already saved in the struct.
  std::longjmp(err->jump, 1);
}

std::expected<Picture, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct info{};
  JpegError err{};
  // The error manager is set before jpeg_create_decompress, since creating the decoder can already
  // report an error.
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  Picture out;
  // No C++ object with a destructor lives across the jump points below except `out`,
  // which is only resized before the first of them can fire again.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(fmt::format("failed to decode image: {}", err.message));
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Checked between the header and jpeg_start_decompress, before the decoder sets up its working
  // buffers and `out` is resized.
  if (auto ok = within_cap(info.image_width, info.image_height); !ok) {
    jpeg_destroy_decompress(&info);
    return std::unexpected(ok.error());
  }
  // Gray files stay at one channel; the others are asked for as RGB. The choice must be made
  // before jpeg_start_decompress, which fixes the output format.
  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  info.out_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_RGB;
  out.channels = gray ? 1 : 3;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  const std::size_t stride = std::size_t(out.width) * out.channels;
  out.pixels.resize(stride * out.height);
  while (info.output_scanline < info.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew each
    // time and the loop needs no counter.
    JSAMPROW row = out.pixels.data() + std::size_t(info.output_scanline) * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

struct GifSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* buffer, int size) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // `at` never passes the end, so the subtraction cannot wrap. At the end of the data the count
  // falls short of `size`, down to 0, which giflib takes as a failed read.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), src->bytes.size() - src->at);
  std::memcpy(buffer, src->bytes.data() + src->at, n);
  src->at += n;
  return static_cast<int>(n);
}

// The first frame, composed onto a transparent canvas of the screen's size.
std::expected<Picture, std::string> decode_gif(std::span<const std::uint8_t> bytes) {
  GifSource src{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &error);
  if (!gif) return std::unexpected(fmt::format("failed to decode image: {}", GifErrorString(error)));
  // giflib's handle has no destructor here, so every return after this point must call this first.
  auto close = [&] {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  };
  if (auto ok = within_cap(static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight)); !ok) {
    close();
    return std::unexpected(ok.error());
  }
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    // A file that reads without error but holds no frame has no giflib error text, hence the
    // fallback.
    std::string message = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "no image";
    close();
    return std::unexpected(fmt::format("failed to decode image: {}", message));
  }
  Picture out{static_cast<std::uint32_t>(gif->SWidth), static_cast<std::uint32_t>(gif->SHeight), {}};
  // All zeros is transparent black, which stays wherever the frame does not reach or draws
  // nothing.
  out.pixels.assign(std::size_t(out.width) * out.height * 4, 0);
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own colour table wins over the one shared by the whole file; both may be absent.
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  // Raster indexes run from 0 to 255, so -1 matches none when the frame names no transparent
  // colour.
  int transparent = -1;
  GraphicsControlBlock gcb;
  if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
  for (int row = 0; row < frame.ImageDesc.Height; ++row) {
    for (int col = 0; col < frame.ImageDesc.Width; ++col) {
      const long x = frame.ImageDesc.Left + col;
      const long y = frame.ImageDesc.Top + row;
      // A frame may stick out of the screen; those pixels are dropped, or the write below would
      // land outside the canvas.
      if (x < 0 || y < 0 || x >= long(out.width) || y >= long(out.height)) continue;
      const int index = frame.RasterBits[std::size_t(row) * frame.ImageDesc.Width + col];
      // Pixels with no colour in the table are left transparent like those of the transparent
      // index.
      if (index == transparent || !map || index >= map->ColorCount) continue;
      std::uint8_t* px = out.pixels.data() + (std::size_t(y) * out.width + std::size_t(x)) * 4;
      px[0] = map->Colors[index].Red;
      px[1] = map->Colors[index].Green;
      px[2] = map->Colors[index].Blue;
      px[3] = 255;
    }
  }
  close();
  return out;
}

std::expected<Picture, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return std::unexpected(std::string("failed to decode image: not a valid WebP image"));
  }
  const int width = features.width;
  const int height = features.height;
  // The features come from the header alone, so the cap applies before any pixel is allocated or
  // decoded.
  TOVAN_TRY_VOID(within_cap(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
  const std::uint8_t channels = features.has_alpha ? 4 : 3;
  Picture out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}, channels};
  const int stride = width * channels;
  out.pixels.resize(std::size_t(stride) * height);
  // Both decoders share one signature, so a single call serves either layout; this choice must
  // agree with `channels`, from which the stride and buffer size are made.
  auto* decode = features.has_alpha ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
  if (!decode(bytes.data(), bytes.size(), out.pixels.data(), out.pixels.size(), stride)) {
    return std::unexpected(std::string("failed to decode image: WebP data could not be decoded"));
  }
  return out;
}

}  // namespace

std::expected<ImageFormat, std::string> detect_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::jpeg;
  if (starts_with(bytes, "GIF89a") || starts_with(bytes, "GIF87a")) return ImageFormat::gif;
  // The container's first four bytes are enough here; WebPGetFeatures turns down a RIFF file of
  // another kind later.
  if (starts_with(bytes, "RIFF")) return ImageFormat::webp;
  return std::unexpected(std::string("unsupported image format; supported formats are png, jpeg, gif, and webp"));
}

std::expected<Picture, std::string> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return decode_png(bytes);
    case ImageFormat::jpeg:
      return decode_jpeg(bytes);
    case ImageFormat::gif:
      return decode_gif(bytes);
    case ImageFormat::webp:
      return decode_webp(bytes);
  }
  // Reached only by a value outside the enum, as each named format returns above.
  return std::unexpected(std::string("failed to decode image: unknown format"));
}

Picture crop(const Picture& picture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const std::size_t px = picture.channels;
  Picture out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * px), picture.channels};
  for (std::uint32_t row = 0; row < height; ++row) {
    // The rectangle is not checked here, so the caller must keep it inside the picture. For x 2, y
    // 1 in an RGB picture 10 wide, the first row starts at byte (1 * 10 + 2) * 3 = 36.
    const std::uint8_t* from = picture.pixels.data() + (std::size_t(y + row) * picture.width + x) * px;
    std::copy_n(from, std::size_t(width) * px, out.pixels.data() + std::size_t(row) * width * px);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Picture& picture) {
  static constexpr png_uint_32 kFormats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
  // Guards the table lookup below, where channels 1 to 4 map to entries 0 to 3.
  if (picture.channels < 1 || picture.channels > 4) {
    return std::unexpected(fmt::format("failed to encode cropped image: {} channels", picture.channels));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = kFormats[picture.channels - 1];
  png_alloc_size_t size = 0;
  // With no buffer given, this pass only works out the size of the PNG; the second pass writes it.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr)) {
    return std::unexpected(fmt::format("failed to encode cropped image: {}", image.message));
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, picture.pixels.data(), 0, nullptr)) {
    return std::unexpected(fmt::format("failed to encode cropped image: {}", image.message));
  }
  // The second pass sets `size` to the bytes it wrote, so the vector is cut to that.
  out.resize(size);
  return out;
}

}  // namespace tovan::image
