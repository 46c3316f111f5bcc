#include "tovan/cli/commands/stdout_writer.hpp"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "tovan/output/console.hpp"
#include "tovan/output/terminal_text.hpp"

namespace tovan::cli::commands {

namespace {

// The stream's state after a flush; a failed stream is cleared so later text (the
// error report goes to standard error) is not swallowed with it.
std::expected<void, int> settle(std::ostream& out) {
  out.flush();
  if (out) return {};
  const int error = errno != 0 ? errno : EIO;
  out.clear();
  return std::unexpected(error);
}

}  // namespace

std::expected<void, int> try_write_stdout(std::string_view text) {
  auto& out = *output::console().out;
  if (!out) return settle(out);
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return settle(out);
}

Error stdout_write_error(int error) {
  return Error::with_causes("Failed to write to standard output", {std::strerror(error)});
}

Result<void> write_stdout(std::string_view text) {
  if (auto written = try_write_stdout(text); !written) return std::unexpected(stdout_write_error(written.error()));
  return {};
}

Result<void> write_clean_stdout(std::string_view text) { return write_stdout(output::clean_display_text(text)); }

Result<void> check_stdout() { return write_stdout({}); }

}  // namespace tovan::cli::commands
