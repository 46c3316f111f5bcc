/*
 * Holds the file reading and error wording shared by the store's files. Reading collects the whole
 * file in chunks, then checks it as UTF-8; system failures become file errors that carry both text
 * and code.
 */
#include "file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "text_utils.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/os/unique_fd.hpp"

namespace tovan::config::detail {

// status reports a missing file through ec as well, so any failure to reach the file gives false.
bool has_metadata(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec;
}

std::string io_error_text(std::error_code code) {
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

ConfigError file_error(const os::Error& e) {
  // The code is kept beside the text so that callers can still test it; errors without one have
  // only their display text.
  if (e.code) return ConfigError::file(io_error_text(e.code), e.code);
  return ConfigError::file(e.display());
}

ConfigResult<std::string> read_text_file(const std::filesystem::path& path) {
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    std::error_code code(errno, std::system_category());
    return fail(ConfigError::file(io_error_text(code), code));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code code(errno, std::system_category());
      return fail(ConfigError::file(io_error_text(code), code));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Past what the parser takes, the rest need not be read to be refused.
    if (text.size() > kMaxYamlBytes) {
      return fail(ConfigError::file(fmt::format("the file is larger than the limit of {} bytes", kMaxYamlBytes)));
    }
  }
  // Checked on the whole text, since a multi-byte character may be split between two reads.
  if (!is_valid_utf8(text)) {
    return fail(ConfigError::file("stream did not contain valid UTF-8"));
  }
  return text;
}

}  // namespace tovan::config::detail
