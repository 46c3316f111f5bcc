#pragma once
// What a command prints as its answer goes through here: written and flushed, and a
// failed or short write (a full disk, a closed pipe) is an error, so a truncated answer
// never passes for a whole one.

#include <string_view>

#include "tovan/base/error.hpp"

namespace tovan::cli::commands {

// The text on the console's standard output; on failure the errno of the write (EIO
// when it left none). The stream is usable again afterwards.
[[nodiscard]] std::expected<void, int> try_write_stdout(std::string_view text);
// "Failed to write to standard output" with the reason.
[[nodiscard]] Error stdout_write_error(int error);
[[nodiscard]] Result<void> write_stdout(std::string_view text);
// write_stdout of a text without styling whose lines may hold outside text: every control
// character but the line feed and the tab is shown in a visible form.
[[nodiscard]] Result<void> write_clean_stdout(std::string_view text);
// Flushes standard output and checks everything written to it so far, also by other
// printers.
[[nodiscard]] Result<void> check_stdout();

}  // namespace tovan::cli::commands
