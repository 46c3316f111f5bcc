#pragma once
// Opening an address in the user's default browser.

#include <string>
#include <string_view>

#include "tovan/os/error.hpp"

namespace tovan::os {

// Hands `url` to the desktop's opener (xdg-open) as one argument, never through a shell;
// true when the opener started and reported success.
[[nodiscard]] bool open_in_browser(const std::string& url);

// The same, with why it failed: the opener could not be started, or it ended without
// success ("xdg-open could not open the address: exit code 3").
[[nodiscard]] Result<> open_url(const std::string& url);

// An "http" or "https" address (either case) with a host, holding no space or control
// character: what an address a peer sent must be before it is opened, since the opener
// would hand a file or another scheme to its own handler.
[[nodiscard]] bool is_web_url(std::string_view text);

// open_url for an address a peer sent: anything but a web address fails with "not an
// http or https address: <the address, controls visible>" and is never opened.
[[nodiscard]] Result<> open_web_url(const std::string& url);

}  // namespace tovan::os
