/*
 * Loads an image for a tool call from a local path, a file URL or an http(s) URL and answers with
 * base64 data, a line of text and structured fields. read_image passes its parameters to load,
 * which picks a reader by scheme, detects the format, decodes the picture, and then either keeps
 * the original bytes or cuts out a rectangle and encodes it as PNG. Failures travel up as strings
 * in std::expected and become an error result at the top. One limit, max_image_bytes, binds both
 * the input and the encoded crop.
 */
#include "tovan/developer/image.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>

#include <tovan/base/base64.hpp>
#include <tovan/base/text.hpp>
#include <tovan/http/http_client.hpp>
#include <tovan/json/object_reader.hpp>

#include "tovan/base/try.hpp"
#include "tovan/developer/tool_args.hpp"

namespace tovan::developer {

namespace fs = std::filesystem;

namespace {

// Checks only the shape of the object; a zero width or a rectangle outside the picture gets
// through here and is refused by validate_crop once the picture's size is known.
json::Result<CropParams> read_crop(const json::Node& node) {
  json::ObjectReader r(node, "struct CropParams");
  CropParams out;
  out.x = r.required<std::uint32_t>("x");
  out.y = r.required<std::uint32_t>("y");
  out.width = r.required<std::uint32_t>("width");
  out.height = r.required<std::uint32_t>("height");
  return r.finish(out);
}

std::string too_large(std::uint64_t n) {
  return fmt::format("image is too large: {} bytes exceeds {} byte limit", n, max_image_bytes);
}

constexpr const char* user_agent = "tovan/1.51.0 (+https://github.com/tovan-agent/tovan)";
// Used twice in download_image: as the request's own timeout and as the deadline for reading the
// body.
constexpr auto download_timeout = std::chrono::seconds(30);

const char* mime_type(ImageFormat f) {
  switch (f) {
    case ImageFormat::png:
      return "image/png";
    case ImageFormat::jpeg:
      return "image/jpeg";
    case ImageFormat::gif:
      return "image/gif";
    case ImageFormat::webp:
      return "image/webp";
  }
  // Reached only by a value that is none of the enumerators; a new format needs its own case above
  // or it is reported with this generic type.
  return "application/octet-stream";
}

// What load hands to read_image. The data is base64 text while bytes counts the image before that
// encoding, and the source sizes are those of the decoded picture, equal to width and height when
// nothing was cropped.
struct LoadedImage {
  std::string data;
  std::string mime;
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  bool cropped = false;
};

enum class SourceKind { local, web, file_url };

// The local path of a file URL: no host but "localhost", percent-escapes resolved.
std::optional<fs::path> file_url_path(const boost::urls::url_view& url) {
  if (url.has_authority() && !url.host().empty() && url.host() != "localhost") return std::nullopt;
  std::string path = url.path();
  if (path.empty() || path.front() != '/') return std::nullopt;
  // The escape %00 decodes to a NUL, at which C calls such as stat would end the path, so a
  // different file could be opened than the one written.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return fs::path(path);
}

// Both parameters are references kept across suspensions, so the caller must keep the objects
// alive until the task ends; read_image does so by owning them in its own frame.
async::Task<std::expected<LoadedImage, std::string>> load(const ImageReadParams& params,
                                                          const std::optional<fs::path>& working_dir) {
  const std::string_view source = base::trim_whitespace(params.source);
  if (source.empty()) co_return std::unexpected(std::string("source cannot be empty"));

  std::expected<std::vector<std::uint8_t>, std::string> bytes;
  // A plain path such as img/a.png does not parse as an absolute URI and leaves the scheme empty.
  // It then goes to the last branch, as does any scheme other than http, https and file.
  auto parsed = boost::urls::parse_absolute_uri(source);
  const std::string scheme = parsed ? base::ascii_lower(parsed->scheme()) : std::string();
  if (scheme == "http" || scheme == "https") {
    bytes = co_await download_image(std::string(source));
  } else if (scheme == "file") {
    auto path = file_url_path(*parsed);
    if (!path) co_return std::unexpected(std::string("invalid file URL"));
    bytes = read_image_file(*path);
  } else {
    bytes = read_image_file(resolve_path(source, working_dir));
  }
  TOVAN_CO_TRY_VOID(bytes);
  if (bytes->size() > max_image_bytes) co_return std::unexpected(too_large(bytes->size()));

  TOVAN_CO_TRY(auto format, detect_format(*bytes));
  // The picture is decoded even without a crop, since its dimensions are reported and bytes that
  // do not decode must fail here.
  TOVAN_CO_TRY(auto picture, decode_image(*bytes, format));

  LoadedImage out;
  out.source_width = picture.width;
  out.source_height = picture.height;
  if (!params.crop) {
    // Without a crop the original bytes are sent on as they came, so nothing is lost to a second
    // encoding.
    out.data = tovan::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    out.mime = mime_type(format);
    out.bytes = bytes->size();
    out.width = picture.width;
    out.height = picture.height;
    co_return out;
  }
  const CropParams& crop = *params.crop;
  // Must come before image::crop, which receives the rectangle exactly as the caller gave it.
  TOVAN_CO_TRY_VOID(validate_crop(crop, picture.width, picture.height));
  const Picture cut = image::crop(picture, crop.x, crop.y, crop.width, crop.height);
  TOVAN_CO_TRY(auto png, encode_png(cut));
  // A PNG of a cropped JPEG can be larger than the whole source file, so the limit is applied
  // again to the encoded result.
  TOVAN_CO_TRY_VOID(check_size(png.size()));
  out.data = tovan::base64_encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  out.mime = "image/png";
  out.bytes = png.size();
  out.width = crop.width;
  out.height = crop.height;
  out.cropped = true;
  co_return out;
}

}  // namespace

json::Result<ImageReadParams> ImageReadParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ImageReadParams");
  ImageReadParams out;
  out.source = r.required<std::string>("source");
  // An absent crop leaves the optional empty, which load takes as a request for the whole picture.
  out.crop = r.optional("crop", read_crop);
  return r.finish(std::move(out));
}

// The right and bottom edges are exclusive: in a picture 100 wide, x 90 with width 10 gives 100
// and passes, while x 91 gives 101 and fails.
std::expected<void, std::string> validate_crop(const CropParams& crop, std::uint32_t width, std::uint32_t height) {
  if (crop.width == 0 || crop.height == 0) {
    return std::unexpected(std::string("crop width and height must be greater than zero"));
  }
  // Added in 64 bits, because in 32 bits x 4294967295 with width 1 would wrap to 0 and look as if
  // it were inside.
  const std::uint64_t right = std::uint64_t(crop.x) + crop.width;
  const std::uint64_t bottom = std::uint64_t(crop.y) + crop.height;
  constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  if (right > limit || bottom > limit) return std::unexpected(std::string("crop rectangle is out of bounds"));
  if (right > width || bottom > height) {
    return std::unexpected(fmt::format("crop rectangle {}x{} at {},{} exceeds image bounds {}x{}", crop.width,
                                       crop.height, crop.x, crop.y, width, height));
  }
  return {};
}

std::expected<void, std::string> check_size(std::uint64_t bytes) {
  if (bytes > max_image_bytes) return std::unexpected(too_large(bytes));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> read_image_file(const fs::path& path) {
  auto failed = [](int err) { return std::unexpected("failed to read image file: " + std::string(std::strerror(err))); };
  std::ifstream in(path, std::ios::binary);
  // A stream is not bound to set errno when it fails to open, so a zero is reported as ENOENT
  // rather than as success.
  if (!in) return failed(errno ? errno : ENOENT);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  // Opening a directory for reading can succeed on POSIX systems, so it is refused by its type.
  if (S_ISDIR(st.st_mode)) return failed(EISDIR);
  if (static_cast<std::uint64_t>(st.st_size) > max_image_bytes) return std::unexpected(too_large(st.st_size));
  // One byte more than the limit, so that a file of exactly the limit can be told from a longer
  // one. The size from stat is not enough, since a file can grow after it and a device may report
  // 0.
  std::vector<std::uint8_t> bytes(max_image_bytes + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends the read with the eof and fail bits set, which is the
  // normal case; only the bad bit means an input error.
  if (in.bad()) return failed(errno ? errno : EIO);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > max_image_bytes) return std::unexpected(too_large(bytes.size()));
  return bytes;
}

async::Task<std::expected<std::vector<std::uint8_t>, std::string>> download_image(std::string url) {
  http::ClientOptions options;
  options.default_headers.set("User-Agent", user_agent);
  auto client = http::HttpClient::create(std::move(options));
  if (!client) co_return std::unexpected("failed to create HTTP client: " + client.error());
  http::HttpRequest request;
  request.url = std::move(url);
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(download_timeout);
  // Taken before the request is sent, so the wait for the headers counts against the time left for
  // the body.
  const auto deadline = http::Clock::now() + download_timeout;
  auto response = co_await (*client)->send(std::move(request));
  if (!response) co_return std::unexpected("failed to download image: " + response.error().display());
  if (response->status >= 400 && response->status <= 599) {
    co_return std::unexpected(
        fmt::format("failed to download image: HTTP status {} for url ({})", response->status, response->url));
  }
  // Refuses an oversized image before its body is read. A header that is not entirely a number is
  // ignored, because the running total below enforces the limit anyway.
  if (auto length = response->headers.get("Content-Length")) {
    std::uint64_t announced = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (ec == std::errc() && end == length->data() + length->size() && announced > max_image_bytes) {
      co_return std::unexpected(too_large(announced));
    }
  }
  std::vector<std::uint8_t> bytes;
  std::uint64_t total = 0;
  while (true) {
    auto piece = co_await response->body->next(deadline);
    if (!piece) co_return std::unexpected("failed to read image response: " + piece.error().display());
    // A result without a piece marks the end of the body, as distinct from an error.
    if (!*piece) break;
    const std::uint64_t n = (*piece)->size();
    // The sum stops at the largest 64-bit value instead of wrapping, since a wrapped total would
    // pass the limit check. The check comes before the insert, so the buffer never grows past the
    // limit.
    total = total > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max()
                                                                  : total + n;
    if (total > max_image_bytes) co_return std::unexpected(too_large(total));
    bytes.insert(bytes.end(), (*piece)->begin(), (*piece)->end());
  }
  co_return bytes;
}

// Takes its parameters by value so that they live in the coroutine's frame while load refers to
// them.
async::Task<mcp::CallToolResult> read_image(ImageReadParams params, std::optional<fs::path> working_dir) {
  auto loaded = co_await load(params, working_dir);
  if (!loaded) co_return error_text_result(loaded.error());
  std::string note;
  if (loaded->cropped) {
    note = fmt::format(" Cropped from {}x{} to {}x{}.", loaded->source_width, loaded->source_height, loaded->width,
                       loaded->height);
  }
  mcp::CallToolResult result;
  result.content.push_back(
      {{"type", "text"},
       {"text", fmt::format("Loaded image from {} ({} bytes, {}, {}x{}).{}", params.source, loaded->bytes, loaded->mime,
                            loaded->width, loaded->height, note)}});
  result.content.push_back({{"type", "image"}, {"data", loaded->data}, {"mimeType", loaded->mime}});
  Json structured = Json::object();
  structured["source"] = params.source;
  structured["mimeType"] = loaded->mime;
  structured["width"] = loaded->width;
  structured["height"] = loaded->height;
  structured["bytes"] = loaded->bytes;
  structured["originalWidth"] = loaded->source_width;
  structured["originalHeight"] = loaded->source_height;
  // The crop key is present in either case, with null for the whole picture, so the structured
  // result keeps one set of keys.
  if (params.crop) {
    structured["crop"] = {{"x", params.crop->x}, {"y", params.crop->y}, {"width", params.crop->width},
                          {"height", params.crop->height}};
  } else {
    structured["crop"] = nullptr;
  }
  result.structured_content = std::move(structured);
  result.is_error = false;
  co_return result;
}

}  // namespace tovan::developer
