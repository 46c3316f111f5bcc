#pragma once
// Outside text made safe for the terminal. Models, tools, stored sessions and imported
// files may hold escape sequences that clear the screen, set the window title or move
// the cursor; only the printers' own styling may reach the terminal, so everything
// outside is cleaned here first: a line, a text of many lines, or a whole message.

#include <functional>
#include <string>
#include <string_view>

#include "tovan/conversation/message.hpp"

namespace tovan::output {

// The text without escape sequences and control characters (the tab stays); a byte that
// starts no valid UTF-8 sequence becomes U+FFFD.
[[nodiscard]] std::string clean_terminal_line(std::string_view text);
// clean_terminal_line, and bidirectional controls written as "\u202e" and the like so a
// line cannot reorder what the user reads.
[[nodiscard]] std::string clean_display_line(std::string_view text);

using LineCleaner = std::function<std::string(std::string_view)>;
// Each line through `clean` (clean_display_line when empty), the line feeds kept.
[[nodiscard]] std::string clean_display_text(std::string_view text, const LineCleaner& clean = {});
// The message with every text a printer shows cleaned by clean_display_text: text and
// thinking, tool names and arguments, tool output, notices, errors and prompts.
[[nodiscard]] conversation::Message cleaned_for_display(conversation::Message message, const LineCleaner& clean = {});

}  // namespace tovan::output
