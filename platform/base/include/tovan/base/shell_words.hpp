#pragma once
// Splitting text into words by the quoting and escaping rules of the POSIX shell, without
// any expansion: blanks (space, tab, line feed) separate words outside quotes, single
// quotes keep every character, double quotes keep all but a backslash before $ ` " \ or
// a line break, and a backslash outside quotes makes the next character plain (before a
// line break it joins the lines). Pieces that touch form one word.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::base {

// Where callers' rules part: a typed slash command knows no comments and refuses a
// trailing backslash; a command a tool runs has comments and keeps it.
struct ShellWordRules {
  // "#" at the start of a word begins a comment to the end of the line.
  bool comments = false;
  // A backslash at the very end is a word's last character rather than broken quoting.
  bool keep_trailing_backslash = false;
};

// None when the quoting is broken: a quote left open, a backslash at the end inside
// double quotes, or (unless kept) at the very end.
[[nodiscard]] std::optional<std::vector<std::string>> shell_words(std::string_view text, ShellWordRules rules = {});

// The other way: one word in single quotes, each quote written '\'' (close, escaped quote,
// reopen), which POSIX shells, zsh and fish all read back as the word itself.
[[nodiscard]] std::string shell_quoted(std::string_view word);

}  // namespace tovan::base
