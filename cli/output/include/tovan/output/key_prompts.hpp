#pragma once
// Prompts answered key by key on a terminal: a list moved through with the arrows (Space
// ticks in a multiple-choice list, typed text narrows a filtered one), a text field
// (masked or not) and a yes/no question. Each prompt takes the terminal in raw mode while
// it waits and redraws itself in place; Escape, Ctrl+C and the end of input cancel it.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/output/terminal_prompts.hpp"

namespace tovan::output::keys {

struct ListRow {
  std::string label;
  std::string hint;  // shown beside the highlighted row
};

struct ListPrompt {
  std::string title;
  std::vector<ListRow> rows;
  std::size_t initial = 0;  // the highlighted row at the start
  bool multi = false;
  std::vector<std::size_t> ticked;  // multiple choice: ticked at the start
  bool required = false;            // multiple choice: Enter with nothing ticked is refused
  // Typed text narrows the rows: the positions shown for it, in order. Unset: no filter.
  std::function<std::vector<std::size_t>(std::string_view)> filter;
  std::optional<std::size_t> max_rows;  // rows visible at once; the list scrolls
};

struct TextEntry {
  std::string title;
  std::optional<std::string> placeholder;
  std::optional<std::string> default_answer;  // the empty text counts as set
  bool required = true;
  std::optional<std::string> mask;  // shown per typed character
  // None for an accepted text, else the message shown under the field.
  std::function<std::optional<std::string>(std::string_view)> validate;
};

// Reads keys from `in` and draws on `out`; both are terminals.
class KeyTerminal {
public:
  KeyTerminal(int in, int out) : in_(in), out_(out) {}

  // The chosen row (one for a single choice; the ticked ones ascending for a multiple one).
  [[nodiscard]] std::expected<std::vector<std::size_t>, PromptError> list(const ListPrompt& prompt);
  [[nodiscard]] std::expected<std::string, PromptError> text(const TextEntry& entry);
  [[nodiscard]] std::expected<bool, PromptError> confirm(std::string_view title, bool initial_yes);

private:
  int in_;
  int out_;
};

// The error of a cancelled prompt.
[[nodiscard]] PromptError cancelled();

}  // namespace tovan::output::keys
