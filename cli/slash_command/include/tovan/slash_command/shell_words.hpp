#pragma once
// Splitting typed text into words by the quoting and escaping rules of the POSIX shell,
// without any expansion: blanks separate words outside quotes, single quotes keep every
// character, double quotes keep all but a backslash before $ ` " \ or a line break, and a
// backslash outside quotes makes the next character plain. Nothing else is special.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::slash_command {

// None when the quoting is broken: a quote left open or a backslash at the very end.
[[nodiscard]] std::optional<std::vector<std::string>> posix_words(std::string_view text);

// Pieces of the text between runs of white space (Unicode white space included), empty
// pieces dropped.
[[nodiscard]] std::vector<std::string> whitespace_words(std::string_view text);

}  // namespace tovan::slash_command
