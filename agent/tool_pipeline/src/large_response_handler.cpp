/*
 * Moves oversized text items of a tool result into files and leaves a short message with the path
 * in their place. Sizes are counted in code points, not bytes, and an item is moved only when it
 * exceeds the limit. The files go to a folder named after the process id, made on first need and
 * registered for removal at exit; making it also clears folders of processes that no longer exist.
 * If a file cannot be stored, the full text stays in the answer behind a warning.
 */
#include "tovan/tool_pipeline/large_response_handler.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/os/exit_removal.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/os/random.hpp"

namespace tovan::tool_pipeline::large_response_handler {
namespace {

// Bounds the retries after name collisions; any other open error ends store() at once.
constexpr int kMaxNameAttempts = 65536;
constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Code points, counting each lead byte; a stray continuation byte counts as nothing.
std::uint64_t count_characters(std::string_view text) {
  std::uint64_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for them
    // alone. The two bytes C3 A9 therefore count as one character.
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
    // The remainder keeps the index inside the 62-character alphabet: byte 65 gives index 3, which
    // is 'D'.
    part.push_back(kNameChars[b % kNameChars.size()]);
  }
  return part;
}

struct StoreError {
  std::string text;
};

using Folder = std::expected<std::filesystem::path, std::string>;

// Writes the text to a new owner-only file and gives its path.
std::expected<std::filesystem::path, StoreError> store(const Folder& where, std::string_view text) {
  // A folder that could not be made arrives here as an error and takes the same path as a failed
  // write, so the caller has one failure case to handle.
  if (!where) return std::unexpected(StoreError{where.error()});
  const std::filesystem::path& folder = *where;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    auto path = folder / ("tovan_mcp_response_" + random_part() + ".txt");
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so no earlier
    // response is overwritten. Mode 0600 applies from the moment of creation, leaving no time when
    // others could read the file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return std::unexpected(StoreError{fmt::format("{} (os error {})", std::strerror(errno), errno)});
    }
    std::size_t written = 0;
    // write() may accept fewer bytes than asked, so the loop continues from the offset reached; an
    // interrupted call is repeated without moving it.
    while (written < text.size()) {
      ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        // errno is copied before the cleanup calls, which may change it. The partial file is
        // removed so that a reported path always refers to a complete text.
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(StoreError{fmt::format("{} (os error {})", std::strerror(err), err)});
      }
      written += static_cast<std::size_t>(n);
    }
    // Some file systems report a write error only at close, so a failure here also counts as a
    // failed store.
    if (::close(fd) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return std::unexpected(StoreError{fmt::format("{} (os error {})", std::strerror(err), err)});
    }
    return path;
  }
  return std::unexpected(StoreError{"too many temporary files exist"});
}

bool has_text_over(const conversation::CallToolResult& result, std::uint64_t limit) {
  for (const auto& item : result.content) {
    const auto* text = std::get_if<conversation::TextContent>(&item);
    if (text != nullptr && count_characters(text->text) > limit) return true;
  }
  return false;
}

// The folders of processes that have ended (a server stopped by a signal leaves its own).
void remove_left_behind(const std::filesystem::path& parent) {
  // With the error code overload, a parent that cannot be opened gives an end iterator and the
  // loop body is skipped instead of an exception being thrown.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    // Only names made wholly of one to nine digits are considered. The largest, 999999999, fits a
    // 32-bit pid_t, so neither stol nor the cast can overflow.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    // Signal 0 sends nothing and only tests for the process. Only ESRCH proves that it is gone;
    // EPERM means it exists under another user, so its folder is kept.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

// The path as text, with anything that is not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path) {
  // Dumping with the replace handler puts U+FFFD in place of invalid bytes, and parsing the result
  // undoes the JSON quoting. The returned text may thus differ from the real path and is meant for
  // display.
  auto quoted = conversation::Json(path.string()).dump(-1, ' ', false, conversation::Json::error_handler_t::replace);
  return conversation::Json::parse(quoted).get<std::string>();
}

ToolOutcome replace_large_items(ToolOutcome outcome, std::uint64_t limit, const Folder& folder) {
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
    // The new item replaces the old one at the same position, so the order of the content is kept,
    // but the old item's meta and annotations are dropped.
    item = conversation::TextContent{.text = std::move(replacement), .meta = std::nullopt, .annotations = std::nullopt};
  }
  return outcome;
}

}  // namespace

std::uint64_t max_tool_response_size(const config::Config& config) {
  auto value = config.get_param<std::uint64_t>("TOVAN_MAX_TOOL_RESPONSE_SIZE");
  return value ? *value : kDefaultMaxToolResponseSize;
}

// This overload uses the given limit and folder as they are; it neither reads the configuration
// nor creates the folder.
ToolOutcome process_tool_response(ToolOutcome outcome, std::uint64_t limit, const std::filesystem::path& folder) {
  return replace_large_items(std::move(outcome), limit, Folder(folder));
}

// The mutex covers both the check and the creation, so concurrent first callers make the folder
// once. Only success is remembered, so after a failure the next call tries again.
Result<std::filesystem::path> run_folder() {
  static std::mutex made_mutex;
  static std::optional<std::filesystem::path> made;
  std::lock_guard lock(made_mutex);
  if (made) return *made;
  TOVAN_TRY(auto state, config::paths::Paths::dir(config::paths::DirType::State));
  const auto parent = state / "tool_responses";
  auto folder = parent / std::to_string(::getpid());
  if (auto created = os::create_private_folders(folder); !created) return std::unexpected(Error(created.error().display()));
  os::remove_at_exit(folder);
  remove_left_behind(parent);
  made = folder;
  return folder;
}

ToolOutcome process_tool_response(ToolOutcome outcome) {
  const std::uint64_t limit = max_tool_response_size(config::Config::global());
  // Tested before run_folder() so that a process whose responses all stay within the limit does
  // not create a folder.
  if (!outcome || !has_text_over(*outcome, limit)) return outcome;
  auto made = run_folder();
  // Without the folder the text is stored nowhere: the failure shows in the answer.
  const Folder folder = made ? Folder(*made) : Folder(std::unexpected(made.error().message()));
  return replace_large_items(std::move(outcome), limit, folder);
}

}  // namespace tovan::tool_pipeline::large_response_handler
