// `session diagnostics`: the full diagnostics report of one session as a JSON file. The
// file is opened without following a symbolic link at its last component, so a link
// planted at the output path is refused instead of writing through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "tovan/cli/commands/session.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/output/console.hpp"
#include "tovan/session/diagnostics.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::session {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

// The descriptor of the emptied regular file at `path`, or the reason there is none.
std::expected<int, std::string> open_regular_for_write(const std::filesystem::path& path) {
  // O_TRUNC is left out on purpose of order: the content must stay untouched until fstat has shown
  // that the descriptor is a regular file. O_NONBLOCK keeps the open from waiting on a FIFO that
  // has no reader; such an open fails at once instead. The mode 0644 applies to a newly created
  // file and is narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    // ELOOP: the last component is a symbolic link.
    if (errno == ELOOP) return std::unexpected("diagnostics output must be a regular file");
    return std::unexpected(errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is copied before close, which may overwrite it and so hide the reason fstat failed.
    const int e = errno;
    ::close(fd);
    return std::unexpected(errno_text(e));
  }
  // Opening without following a link still lets devices, or a FIFO with a reader, through; they
  // are turned away here, before anything is truncated or written.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected("diagnostics output must be a regular file");
  }
  if (::ftruncate(fd, 0) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(errno_text(e));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // O_NONBLOCK mattered for the open alone and has been cleared, so later writes use ordinary
  // blocking mode. The caller owns the descriptor and has to close it.
  return fd;
}

// Loops because write may accept fewer bytes than offered: if 4 of 10 bytes are taken, the next
// pass offers the remaining 6. Empty text succeeds without a write.
std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal that interrupts the call before any byte is written is no failure; the same
      // remainder is offered again.
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // A zero return would leave the text unchanged and the loop spinning, so it ends as an error.
    if (n == 0) return std::unexpected("failed to write whole buffer");
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> print(std::string_view text) { return write_stdout(std::string(text) + '\n'); }

}  // namespace

async::Task<Result<void>> diagnostics_command(const SessionManager& manager, output::TerminalPrompts& prompts,
                                              cli_definition::SessionCommand::Diagnostics options) {
  TOVAN_CO_TRY(auto target, co_await target_session(manager, prompts, std::move(options.identifier)));
  // No target means the chooser failed or was canceled and target_session has already printed the
  // reason, so the command ends without a second error.
  if (!target) co_return Result<void>{};
  const std::string id = std::move(*target);
  if (auto w = print("Generating diagnostics report for session '" + id + "'..."); !w) co_return w;
  auto report =
      co_await tovan::session::diagnostics::generate_diagnostics(manager, id, tovan::session::diagnostics::DiagnosticsLevel::full);
  if (!report) {
    co_return std::unexpected(Error::with_causes("Failed to generate diagnostics report for session '" + id + "'",
                                                 {report.error().message}));
  }
  std::string text;
  // Serialization finishes before the output file is opened, so an exception here becomes an error
  // result and leaves an existing report as it was.
  try {
    text = tovan::session::diagnostics::to_json(*report).dump(2);
  } catch (const std::exception& e) {
    co_return std::unexpected(Error::with_causes("Failed to serialize diagnostics report", {e.what()}));
  }
  const std::filesystem::path path = options.output ? *options.output : std::filesystem::path("diagnostics_" + id + ".json");
  auto fd = open_regular_for_write(path);
  if (!fd) co_return std::unexpected(Error::with_causes("Failed to create output file: " + path.string(), {fd.error()}));
  // The result is kept rather than returned at once, so the descriptor is closed on success and on
  // failure alike.
  auto written = write_all(*fd, text);
  ::close(*fd);
  if (!written) co_return std::unexpected(Error::with_causes("Failed to write diagnostics data", {written.error()}));
  co_return print("Diagnostics report saved to: " + path.string());
}

}  // namespace tovan::cli::commands::session
