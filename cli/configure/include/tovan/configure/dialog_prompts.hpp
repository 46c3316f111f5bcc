#pragma once
// The terminal-prompt toolkit the configure dialogs talk through: an intro and closing
// lines, marked lines, select and multi-select lists of choice items, text and masked
// input, a yes/no question and a spinner. Everything is drawn on standard error. A
// cancelled prompt answers with the interruption error, which the dialogs return at once.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/base/error.hpp>

namespace tovan::configure {

inline constexpr std::string_view kInterrupted = "operation interrupted";
inline constexpr std::string_view kNoItems = "No items added to the list";
inline constexpr std::string_view kMask = "▪";

// The interruption error of a cancelled prompt.
[[nodiscard]] Error interrupted_error();
[[nodiscard]] bool is_interrupted(const Error& error);

// What a list shows: the label; the hint beside the highlighted item (empty: nothing);
// the value the prompt answers with.
struct ChoiceItem {
  std::string value;
  std::string label;
  std::string hint;
};

struct SelectPrompt {
  std::string title;
  std::vector<ChoiceItem> items;
  std::optional<std::string> initial;  // the first item of that value is highlighted
  bool filter = false;                 // typed text narrows the items
  std::optional<std::size_t> max_rows;
};

struct MultiSelectPrompt {
  std::string title;
  std::vector<ChoiceItem> items;
  std::vector<std::string> initial;  // ticked at the start
  bool required = false;
  bool filter = false;
};

struct TextPrompt {
  std::string title;
  std::optional<std::string> placeholder;
  std::optional<std::string> default_answer;  // the empty text counts as set
  bool required = true;
  // None for an accepted text, else the message shown before asking again.
  std::function<std::optional<std::string>(std::string_view)> validate;
};

class Spinner {
public:
  virtual ~Spinner() = default;
  // Shows the text in the spinner's place.
  virtual void stop(std::string_view text) = 0;
};

class DialogPrompts {
public:
  virtual ~DialogPrompts() = default;

  virtual Result<void> intro(std::string_view title) = 0;
  virtual Result<void> outro(std::string_view text) = 0;
  // Marked lines; their write errors are the callers' to ignore.
  virtual Result<void> info(std::string_view text) = 0;
  virtual Result<void> warning(std::string_view text) = 0;
  virtual Result<void> error(std::string_view text) = 0;
  virtual Result<void> success(std::string_view text) = 0;

  // The chosen item's value.
  virtual Result<std::string> select(const SelectPrompt& prompt) = 0;
  // The ticked items' values in list order.
  virtual Result<std::vector<std::string>> multi_select(const MultiSelectPrompt& prompt) = 0;
  // The text as typed, not trimmed.
  virtual Result<std::string> text(const TextPrompt& prompt) = 0;
  // Shown as kMask per character where the terminal allows; the empty text is an answer.
  virtual Result<std::string> masked(std::string_view title) = 0;
  virtual Result<bool> confirm(std::string_view title, bool initial_yes = false) = 0;
  virtual std::unique_ptr<Spinner> spinner(std::string_view text) = 0;
};

// The toolkit over the current console: lists are numbered and answered by a line of
// standard input (a number, several for a multi-select, or text that narrows a filtered
// list); the end of input cancels.
[[nodiscard]] std::unique_ptr<DialogPrompts> line_dialog_prompts();

// The toolkit answered key by key on the terminal behind standard input: arrows move the
// highlight, Space ticks, Enter answers, typed text narrows a filtered list; Escape and
// Ctrl+C cancel.
[[nodiscard]] std::unique_ptr<DialogPrompts> key_dialog_prompts();

// The key form when standard input is a terminal, else the line form.
[[nodiscard]] std::unique_ptr<DialogPrompts> terminal_dialog_prompts();

}  // namespace tovan::configure
