#pragma once
// Outside text made safe for a terminal or a pipe. Models, tools, peers, stored sessions
// and imported files may hold escape sequences that clear the screen, set the window
// title or move the cursor, or a carriage return that writes over a line; only the
// printers' own styling may drive the terminal. Deleting such a sequence would hide what
// a command really runs, so every control character is shown instead: a line, a text of
// many lines, a JSON value or a whole message.

#include <functional>
#include <string>
#include <string_view>

#include "tovan/conversation/message.hpp"

namespace tovan::output {

// The text with every control character but the tab made visible: ESC as "\e", the other
// C0 controls and DEL in caret notation ("^G", "^M", "^J", "^?"), the C1 controls as
// "\u009b" and the like, so "\x1b]0;t\x07" shows as "\e]0;t^G". A byte that starts no
// valid UTF-8 sequence becomes U+FFFD.
[[nodiscard]] std::string clean_terminal_line(std::string_view text);
// clean_terminal_line, and bidirectional controls written as "\u202e" and the like so a
// line cannot reorder what the user reads.
[[nodiscard]] std::string clean_display_line(std::string_view text);

using LineCleaner = std::function<std::string(std::string_view)>;
// Each line through `clean` (clean_display_line when empty), the line feeds kept; a
// carriage return just before a line feed is taken as part of that line break.
[[nodiscard]] std::string clean_display_text(std::string_view text, const LineCleaner& clean = {});
// The value with every text in it, keys included, cleaned by clean_display_text.
[[nodiscard]] conversation::Json cleaned_json_for_display(const conversation::Json& value, const LineCleaner& clean = {});
// The message with every text a printer shows cleaned by clean_display_text: text and
// thinking, tool names and arguments, tool output, notices, errors and prompts.
[[nodiscard]] conversation::Message cleaned_for_display(conversation::Message message, const LineCleaner& clean = {});

}  // namespace tovan::output
