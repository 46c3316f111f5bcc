/*
 * Hands text to a clipboard command over its stdin, choosing wl-copy when WAYLAND_DISPLAY is set
 * and not empty, otherwise xclip. The command's exit status decides success.
 */
#include "tovan/os/clipboard.hpp"

#include <cerrno>
#include <cstdlib>

#include "tovan/base/try.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/os/pipe_io.hpp"

namespace tovan::os {

Result<> copy_to_clipboard(std::string_view text) {
  SpawnOptions options;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') {
    options.argv = {"wl-copy"};
  } else {
    options.argv = {"xclip", "-selection", "clipboard"};
  }
  // The tools leave a process behind that keeps the selection; it must not hold our pipes.
  options.stdin_mode = Stdio::Pipe;
  options.stdout_mode = options.stderr_mode = Stdio::Null;
  TOVAN_TRY(auto child, ChildProcess::spawn(options));
  {
    // This scope closes the pipe before the wait; the tool reads until end of file, so both sides
    // would otherwise wait forever.
    UniqueFd input = child.take_stdin();
    while (!text.empty()) {
      const ssize_t n = write_no_sigpipe(input.get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      // A failed write only ends the feeding; the child is still reaped below.
      if (n <= 0) break;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  TOVAN_TRY(auto status, child.wait());
  if (!status.success()) {
    return std::unexpected(Error{options.argv[0] + " could not take the text", {}, status.describe()});
  }
  return {};
}

}  // namespace tovan::os
