#pragma once
// Handing a sign-in address to the user: the desktop's opener, run off the runtime
// threads since it waits for the opener to finish, and the fallback text.

#include <string>
#include <string_view>

#include "tovan/async/task.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::oauth {

// True when the opener started and reported success.
async::Task<bool> open_in_browser(std::string url);

// Logs `text` at info level under `target`; also writes it to standard error when that
// is a terminal, or always with `always_stderr` (standard output may be a protocol stream).
void show_sign_in_text(std::string_view target, std::string_view text, bool always_stderr = false);

}  // namespace tovan::oauth
