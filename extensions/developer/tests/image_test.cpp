/*
 * Runs read_image on files in a temporary folder and on replies from a loopback server, then
 * checks the text block, the image block and the structured content it returns. The helpers build
 * small pictures in memory with the PNG, JPEG, WebP and GIF encoders, so no sample files are
 * needed. Tests store such bytes under a name and read them back by name or URL. For crops they
 * also decode the returned base64 data to look at size, channels or pixels. Failures are told
 * apart by their message.
 */
#include "tovan/developer/image.hpp"

#include <gtest/gtest.h>
#include <cstdio>  // jpeglib.h uses FILE without including it

#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>

#include <fstream>

#include <tovan/async/runtime.hpp>
#include <tovan/base/base64.hpp>
#include <tovan/loopback/server.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::developer {
namespace {

namespace fs = std::filesystem;

std::string image_text(const mcp::CallToolResult& r) { return r.content.at(0).at("text").get<std::string>(); }

// Fills RGBA pixels with their own byte index modulo 256, except that each fourth byte, the alpha,
// is 255. The first two pixels are 0,1,2,255 and 4,5,6,255, so the picture is fully opaque.
Picture gradient(std::uint32_t w, std::uint32_t h) {
  Picture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i);
  return p;
}

std::string as_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Encodes a flat picture with all samples at 128; the tests using it look at size and channel
// count, not at pixel values. One component gives a grayscale JPEG, three give a colour one.
std::string jpeg_bytes(std::uint32_t w, std::uint32_t h, int components = 3) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before the compressor is created, because libjpeg reports
  // problems in that call through it too.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults are derived from in_color_space, so this must follow the assignments above.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(std::size_t(w) * components, 128);
  while (info.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  // The buffer pointer and size are final only after jpeg_finish_compress, so the copy is made
  // here and not earlier.
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&info);
  // jpeg_mem_dest allocates the output with malloc and leaves it to the caller; destroying the
  // compressor does not release it.
  std::free(out);
  return bytes;
}

std::string webp_bytes(int w, int h) {
  Picture p = gradient(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  std::uint8_t* out = nullptr;
  // The stride is in bytes, hence four times the width. The encoder allocates the result, which
  // goes back through WebPFree once it is copied.
  std::size_t size = WebPEncodeLosslessRGBA(p.pixels.data(), w, h, w * 4, &out);
  std::string bytes(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return bytes;
}

// Output callback for giflib: UserData is the string passed to EGifOpen. Returning fewer bytes
// than were offered would be taken as a write error.
int gif_write(GifFileType* gif, const GifByteType* data, int size) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), std::size_t(size));
  return size;
}

// A 3x2 GIF with a two-colour table, one frame.
std::string gif_bytes() {
  std::string out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &err);
  GifColorType colors[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifPutScreenDesc(gif, 3, 2, 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, 3, 2, false, nullptr);
  GifPixelType row[3] = {0, 1, 0};
  EGifPutLine(gif, row, 3);
  EGifPutLine(gif, row, 3);
  // Closing writes the GIF trailer through the callback, so the string is complete only after
  // this. The screen descriptor took its own copy of the colour map, which is why the map made
  // here is freed separately.
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// Gives each test a fresh folder, which is also the base that relative sources are resolved
// against. The member order matters: root is initialised from tmp, so tmp has to be declared
// first.
class ReadImage : public ::testing::Test {
protected:
  void put(const std::string& name, std::string_view bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // following read sees the whole file.
    std::ofstream(root / name, std::ios::binary) << bytes;
  }
  mcp::CallToolResult read(std::string source, std::optional<CropParams> crop = std::nullopt) {
    return runtime.block_on(read_image({std::move(source), crop}, root));
  }
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = tmp.path();
  async::Runtime runtime;
};

TEST_F(ReadImage, AWholePngIsReturnedAsItIs) {
  const std::string png = as_text(encode_png(gradient(4, 3)).value());
  put("a.png", png);
  // The blanks around the name are ignored when the file is looked up, but the message and the
  // source field repeat the text as it was given.
  auto r = read("  a.png ");
  // With value_or(true) a result that leaves is_error unset fails as well; success has to be
  // stated explicitly.
  ASSERT_FALSE(r.is_error.value_or(true)) << image_text(r);
  EXPECT_EQ(image_text(r), "Loaded image from   a.png  (" + std::to_string(png.size()) + " bytes, image/png, 4x3).");
  EXPECT_EQ(r.content.at(1), (Json{{"type", "image"}, {"data", tovan::base64_encode(png)}, {"mimeType", "image/png"}}));
  Json expected = Json::object();
  expected["source"] = "  a.png ";
  expected["mimeType"] = "image/png";
  expected["width"] = 4;
  expected["height"] = 3;
  expected["bytes"] = png.size();
  expected["originalWidth"] = 4;
  expected["originalHeight"] = 3;
  expected["crop"] = nullptr;
  EXPECT_EQ(*r.structured_content, expected);
  EXPECT_EQ(r.structured_content->dump(), expected.dump()) << "keys in their order";
}

TEST_F(ReadImage, ACropIsReencodedAsPng) {
  put("photo.jpg", jpeg_bytes(100, 50));
  // The rectangle ends exactly at the right edge, 90 + 10 = 100, and covers the full height, so it
  // is the last position that still fits.
  auto r = read("photo.jpg", CropParams{90, 0, 10, 50});
  ASSERT_FALSE(r.is_error.value_or(true)) << image_text(r);
  EXPECT_TRUE(image_text(r).ends_with(", image/png, 10x50). Cropped from 100x50 to 10x50.")) << image_text(r);
  EXPECT_EQ(r.content.at(1).at("mimeType"), "image/png");
  const auto& s = *r.structured_content;
  EXPECT_EQ(s.at("width"), 10);
  EXPECT_EQ(s.at("originalWidth"), 100);
  EXPECT_EQ(s.at("crop"), (Json{{"x", 90}, {"y", 0}, {"width", 10}, {"height", 50}}));
  auto png = tovan::base64_decode(r.content.at(1).at("data").get<std::string>()).value();
  std::vector<std::uint8_t> png_bytes(png.begin(), png.end());
  auto decoded = decode_image(png_bytes, ImageFormat::png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 10u);
  EXPECT_EQ(decoded->height, 50u);
}

// A crop keeps the source's channels: no alpha is added to an opaque picture, and alpha values
// come through unchanged.
TEST_F(ReadImage, ACropKeepsThePixelFormat) {
  auto samples = [](std::uint8_t channels) {
    Picture p{3, 2, std::vector<std::uint8_t>(std::size_t(3) * 2 * channels), channels};
    // Multiplying by the odd number 17 gives a different value to each of the at most 24 bytes, so
    // a shifted or swapped sample shows up. Alpha samples vary as well.
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(17 * i + 3);
    return p;
  };
  for (std::uint8_t channels = 1; channels <= 4; ++channels) put("c" + std::to_string(channels) + ".png",
                                                                  as_text(encode_png(samples(channels)).value()));
  put("gray.jpg", jpeg_bytes(8, 8, 1));
  put("rgb.jpg", jpeg_bytes(8, 8, 3));
  put("opaque.webp", webp_bytes(4, 4));
  const std::pair<std::string, std::uint8_t> cases[] = {
      {"c1.png", 1}, {"c2.png", 2}, {"c3.png", 3}, {"c4.png", 4}, {"gray.jpg", 1}, {"rgb.jpg", 3}, {"opaque.webp", 3},
  };
  // The WebP source was encoded from RGBA data but is expected to have three channels, as all its
  // alpha values are 255.
  for (const auto& [name, channels] : cases) {
    auto r = read(name, CropParams{1, 1, 2, 1});
    ASSERT_FALSE(r.is_error.value_or(true)) << name << ": " << image_text(r);
    auto png = tovan::base64_decode(r.content.at(1).at("data").get<std::string>()).value();
    auto decoded = decode_image(std::vector<std::uint8_t>(png.begin(), png.end()), ImageFormat::png);
    ASSERT_TRUE(decoded) << name;
    EXPECT_EQ(decoded->channels, channels) << name;
    // Only the PNG files were made by samples(), so only they have pixel values that can be
    // rebuilt here; the others are checked for their channel count.
    if (name.ends_with(".png")) {
      // The second and third pixels of the second row, samples and alpha alike.
      const Picture source = samples(channels);
      // Row 1 times width 3 plus column 1 skips 4 pixels. With four channels that is byte 16, and
      // the two pixels end at byte 24, the end of the picture.
      const auto from = source.pixels.begin() + std::ptrdiff_t(4 * channels);
      EXPECT_EQ(decoded->pixels, std::vector<std::uint8_t>(from, from + 2 * channels)) << name;
    }
  }
}

TEST_F(ReadImage, CropRectanglesAreChecked) {
  put("p.png", as_text(encode_png(gradient(100, 50)).value()));
  // The second case has 4294967295 + 1, which does not fit in 32 bits and gets its own message.
  // The last two are one pixel too far: 91 + 10 = 101 against 100, and 1 + 50 = 51 against 50.
  const std::pair<CropParams, std::string> cases[] = {
      {{0, 0, 0, 5}, "Error: crop width and height must be greater than zero"},
      {{4294967295u, 0, 1, 1}, "Error: crop rectangle is out of bounds"},
      {{91, 0, 10, 50}, "Error: crop rectangle 10x50 at 91,0 exceeds image bounds 100x50"},
      {{0, 1, 100, 50}, "Error: crop rectangle 100x50 at 0,1 exceeds image bounds 100x50"},
  };
  for (const auto& [crop, text] : cases) {
    auto r = read("p.png", crop);
    EXPECT_TRUE(r.is_error.value_or(false));
    EXPECT_EQ(image_text(r), text);
    EXPECT_FALSE(r.structured_content);
  }
}

TEST_F(ReadImage, FormatsAreKnownByTheirLeadingBytes) {
  put("g.gif", gif_bytes());
  put("w.webp", webp_bytes(5, 7));
  // An uncropped picture keeps its own type, while the cropped WebP below comes back as PNG.
  auto gif = read("g.gif");
  EXPECT_TRUE(image_text(gif).ends_with("image/gif, 3x2).")) << image_text(gif);
  auto webp = read("w.webp", CropParams{1, 1, 2, 3});
  EXPECT_TRUE(image_text(webp).ends_with("image/png, 2x3). Cropped from 5x7 to 2x3.")) << image_text(webp);

  // The length is passed because the text holds zero bytes, at which a plain C string would end.
  put("a.bmp", std::string("BM\x36\x00\x00\x00\x00\x00", 8));
  put("t.png", "just text");
  put("empty.png", "");
  // A .png name does not help text or an empty file: the content decides.
  for (const char* name : {"a.bmp", "t.png", "empty.png"}) {
    EXPECT_EQ(image_text(read(name)), "Error: unsupported image format; supported formats are png, jpeg, gif, and webp")
        << name;
  }
  // A RIFF start is enough to get past format detection, so this sound file fails later, in
  // decoding, with the other message.
  put("s.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
  EXPECT_TRUE(image_text(read("s.wav")).starts_with("Error: failed to decode image: "));
  std::string broken = as_text(encode_png(gradient(8, 8)).value());
  // Half the file still has the PNG signature but lacks picture data. It is refused even though no
  // crop asks for its pixels.
  broken.resize(broken.size() / 2);
  put("broken.png", broken);
  EXPECT_TRUE(image_text(read("broken.png")).starts_with("Error: failed to decode image: "));
}

TEST_F(ReadImage, SourcesAndTheirFailures) {
  put("with space.png", as_text(encode_png(gradient(2, 2)).value()));
  // The %20 has to be decoded to a space for the file to be found.
  auto url = read("file://" + (root / "with%20space.png").string());
  EXPECT_FALSE(url.is_error.value_or(true)) << image_text(url);

  EXPECT_EQ(image_text(read(" \t ")), "Error: source cannot be empty");
  // A file URL that names another host is refused instead of being read as a path.
  EXPECT_EQ(image_text(read("file://elsewhere/x.png")), "Error: invalid file URL");
  EXPECT_TRUE(image_text(read("missing.png")).starts_with("Error: failed to read image file: "));

  std::string big = as_text(encode_png(gradient(2, 2)).value());
  // resize appends zero bytes after the finished PNG, giving 20971520 + 1 bytes, one over the
  // limit.
  big.resize(max_image_bytes + 1);
  put("big.png", big);
  EXPECT_EQ(image_text(read("big.png")), "Error: image is too large: 20971521 bytes exceeds 20971520 byte limit");
  big.resize(max_image_bytes);
  put("big.png", big);
  // At the limit the size passes (the picture's trailing padding is not looked at).
  auto at_limit = read("big.png");
  EXPECT_FALSE(at_limit.is_error.value_or(true)) << image_text(at_limit);
  EXPECT_EQ(at_limit.structured_content->at("bytes"), max_image_bytes);
}

TEST_F(ReadImage, DownloadsAreBoundedAndStatusesReported) {
  // Replies are queued in the order in which the reads below ask for them, so the two sequences
  // must stay in step.
  loopback::Server server;
  const std::string png = as_text(encode_png(gradient(3, 3)).value());
  server.reply(loopback::Reply::text(200, png, "application/octet-stream"));
  server.reply(loopback::Reply::text(404, "nope"));
  // The announced size is far over the limit while the body is a single byte, so the number in the
  // message can only come from the header.
  server.reply(loopback::Reply(200).header("Content-Length", "30000000").body("x"));
  auto chunked = loopback::Reply(200);
  // 21 chunks of 1 MiB make 22020096 bytes, 1 MiB over the limit. A chunked reply announces no
  // length, so the excess is noticed only by counting.
  for (int i = 0; i < 21; ++i) chunked.chunk(std::string(1 << 20, 'a'));
  server.reply(std::move(chunked));

  auto ok = read(server.url("/a.png"));
  EXPECT_FALSE(ok.is_error.value_or(true)) << image_text(ok);
  EXPECT_EQ(ok.structured_content->at("bytes"), png.size());
  EXPECT_TRUE(server.request(0).header("User-Agent").value_or("").starts_with("tovan/1.51.0 (+"));

  EXPECT_TRUE(image_text(read(server.url("/missing"))).starts_with("Error: failed to download image: "));
  EXPECT_EQ(image_text(read(server.url("/huge"))),
            "Error: image is too large: 30000000 bytes exceeds 20971520 byte limit");
  const std::string streamed = image_text(read(server.url("/stream")));
  EXPECT_TRUE(streamed.starts_with("Error: image is too large: ")) << streamed;
  EXPECT_EQ(streamed.find("20971520 bytes exceeds"), std::string::npos) << "names the running total";
}

}  // namespace
}  // namespace tovan::developer
