#pragma once
// The temporary Markdown file in which a prompt is composed in an external editor: its
// template, the prompt read back from what the editor saved, and one editing pass.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"

namespace tovan::cli_definition {

// Runs the editor command on the file and waits for it to exit.
using RunEditor = std::function<Result<void>(std::string_view command, const std::filesystem::path& file)>;

struct EditedPrompt {
  std::string prompt;
  bool non_empty = false;
};

// The headings, the initial text when it is not empty, then the recent conversation
// (given oldest first) newest first.
[[nodiscard]] std::string prompt_template(std::span<const std::string> recent_conversation,
                                          std::optional<std::string_view> initial_text);

// The text between "# Your prompt:" and "# Recent conversation for context" (all of it
// without the first heading), trimmed.
[[nodiscard]] std::string prompt_from_content(std::string_view content);

// Creates "tovan_prompt_XXXXXX.md" in `folder`, runs the editor on it, reads the prompt
// back and removes the file, whatever the outcome.
[[nodiscard]] Result<EditedPrompt> edit_prompt(std::string_view editor_command,
                                               std::span<const std::string> recent_conversation,
                                               std::optional<std::string_view> initial_text,
                                               const RunEditor& run_editor, const std::filesystem::path& folder);

}  // namespace tovan::cli_definition
