#pragma once
// Terminal prompts: a yes/no question with a default answer, a single-choice list and a
// multiple-choice list.
// They report an interruption when the user aborts them (Escape, Ctrl+C, end of input).

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::output {

struct PromptError {
  bool interrupted = false;
  std::string message;
};

struct ChoiceEntry {
  std::optional<std::string> value;  // none for "Skip"
  std::string label;
  std::string hint;
};

class TerminalPrompts {
public:
  virtual ~TerminalPrompts() = default;
  [[nodiscard]] virtual std::expected<bool, PromptError> confirm(std::string_view question, bool default_yes) = 0;
  // The position of the chosen entry.
  [[nodiscard]] virtual std::expected<std::size_t, PromptError> select(std::string_view label,
                                                                       const std::vector<ChoiceEntry>& entries,
                                                                       std::size_t initial) = 0;
  // The positions of the chosen entries, ascending; none chosen is an empty list.
  [[nodiscard]] virtual std::expected<std::vector<std::size_t>, PromptError> multi_select(
      std::string_view label, const std::vector<ChoiceEntry>& entries) = 0;
};

// Prompts drawn on standard error and answered by a line of standard input: "y"/"n" (an
// empty line takes the default), the number of an entry (empty: the initial one), or the
// numbers of several entries separated by blanks or commas (empty: none).
class LinePrompts final : public TerminalPrompts {
public:
  std::expected<bool, PromptError> confirm(std::string_view question, bool default_yes) override;
  std::expected<std::size_t, PromptError> select(std::string_view label, const std::vector<ChoiceEntry>& entries,
                                                 std::size_t initial) override;
  std::expected<std::vector<std::size_t>, PromptError> multi_select(std::string_view label,
                                                                    const std::vector<ChoiceEntry>& entries) override;
};

// Prompts answered key by key on the terminal behind standard input, drawn on standard
// error: arrows move, Space ticks, Enter answers, y/n answer a question.
class KeyPrompts final : public TerminalPrompts {
public:
  std::expected<bool, PromptError> confirm(std::string_view question, bool default_yes) override;
  std::expected<std::size_t, PromptError> select(std::string_view label, const std::vector<ChoiceEntry>& entries,
                                                 std::size_t initial) override;
  std::expected<std::vector<std::size_t>, PromptError> multi_select(std::string_view label,
                                                                    const std::vector<ChoiceEntry>& entries) override;
};

// The key form when standard input is a terminal, else the line form.
[[nodiscard]] std::unique_ptr<TerminalPrompts> terminal_prompts();

}  // namespace tovan::output
