#pragma once
// Opening an address in the user's default browser.

#include <string>

#include "tovan/os/error.hpp"

namespace tovan::os {

// Hands `url` to the desktop's opener (xdg-open) as one argument, never through a shell;
// true when the opener started and reported success.
[[nodiscard]] bool open_in_browser(const std::string& url);

// The same, with why it failed: the opener could not be started, or it ended without
// success ("xdg-open could not open the address: exit code 3").
[[nodiscard]] Result<> open_url(const std::string& url);

}  // namespace tovan::os
