#pragma once
// Putting a text on the desktop's clipboard.

#include <string_view>

#include "tovan/os/error.hpp"

namespace tovan::os {

// Hands `text` to the desktop's clipboard tool on its standard input: wl-copy under
// Wayland, else xclip. Fails when the tool cannot be started or does not succeed.
[[nodiscard]] Result<> copy_to_clipboard(std::string_view text);

}  // namespace tovan::os
