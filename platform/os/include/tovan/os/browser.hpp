#pragma once
// Opening an address in the user's default browser.

#include <string>

namespace tovan::os {

// Hands `url` to the desktop's opener (xdg-open) as one argument, never through a shell;
// true when the opener started and reported success.
[[nodiscard]] bool open_in_browser(const std::string& url);

}  // namespace tovan::os
