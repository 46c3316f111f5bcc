#include "tovan/tool_pipeline/large_response_handler.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "tovan/config/config.hpp"
#include "tovan/os/random.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::tool_pipeline::large_response_handler {
namespace {

constexpr int kMaxNameAttempts = 65536;
constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Code points, counting each lead byte; a stray continuation byte counts as nothing.
std::uint64_t count_characters(std::string_view text) {
  std::uint64_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

std::string random_part() {
  std::uint8_t bytes[6];
  if (!os::fill_random(bytes)) {
    // The kernel's source does not fail on a working system; a name collision is
    // retried anyway, so fall back to the clock.
    auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(seed);
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string part;
  for (auto b : bytes) {
    part.push_back(kNameChars[b % kNameChars.size()]);
  }
  return part;
}

struct StoreError {
  std::string text;
};

// Writes the text to a new owner-only file and gives its path.
std::expected<std::filesystem::path, StoreError> store(const std::filesystem::path& folder, std::string_view text) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    auto path = folder / ("tovan_mcp_response_" + random_part() + ".txt");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return std::unexpected(StoreError{fmt::format("{} (os error {})", std::strerror(errno), errno)});
    }
    std::size_t written = 0;
    while (written < text.size()) {
      ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(StoreError{fmt::format("{} (os error {})", std::strerror(err), err)});
      }
      written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return std::unexpected(StoreError{fmt::format("{} (os error {})", std::strerror(err), err)});
    }
    return path;
  }
  return std::unexpected(StoreError{"too many temporary files exist"});
}

// The path as text, with anything that is not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path) {
  auto quoted = conversation::Json(path.string()).dump(-1, ' ', false, conversation::Json::error_handler_t::replace);
  return conversation::Json::parse(quoted).get<std::string>();
}

}  // namespace

std::uint64_t max_tool_response_size(const config::Config& config) {
  auto value = config.get_param<std::uint64_t>("TOVAN_MAX_TOOL_RESPONSE_SIZE");
  return value ? *value : kDefaultMaxToolResponseSize;
}

ToolOutcome process_tool_response(ToolOutcome outcome, std::uint64_t limit, const std::filesystem::path& folder) {
  if (!outcome) {
    return outcome;
  }
  for (auto& item : outcome->content) {
    auto* text = std::get_if<conversation::TextContent>(&item);
    if (text == nullptr) {
      continue;
    }
    std::uint64_t characters = count_characters(text->text);
    if (characters <= limit) {
      continue;
    }
    auto stored = store(folder, text->text);
    std::string replacement;
    if (stored) {
      replacement = fmt::format(
          "The response returned from the tool call was larger ({} characters) and is stored in the file which "
          "you can use other tools to examine or search in: {}",
          characters, display_path(*stored));
    } else {
      replacement = fmt::format("Warning: Failed to write large response to file: {}. Showing full content instead.\n\n{}",
                                stored.error().text, text->text);
    }
    item = conversation::TextContent{.text = std::move(replacement), .meta = std::nullopt, .annotations = std::nullopt};
  }
  return outcome;
}

ToolOutcome process_tool_response(ToolOutcome outcome) {
  return process_tool_response(std::move(outcome), max_tool_response_size(config::Config::global()), os::temp_folder());
}

}  // namespace tovan::tool_pipeline::large_response_handler
