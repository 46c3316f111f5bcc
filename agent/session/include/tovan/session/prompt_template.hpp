#pragma once
// The prompt templates: built-in texts that a user may replace by a file of the same
// name in the folder "prompts" of the configuration folder. Each rendering looks for
// the user's copy again (parsed anew each time; a built-in text is parsed once a
// process), renders it (statement tags trim their newline and leading blanks, the
// code_fence filter registered) and trims the result.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/context_management/structured.hpp"
#include "tovan/templating/environment.hpp"

namespace tovan::session::prompt_template {

// The built-in text of that name, or nothing.
[[nodiscard]] std::optional<std::string> get_template(std::string_view name);

// A fence of backticks longer than any run inside the text, around the text with its
// trailing line feeds removed: the one the summaries use.
using context_management::structured::code_fence;
// Registers code_fence as the filter "code_fence"; arguments given to it are ignored.
void register_code_fence_filter(templating::Environment& env);

// The source text of a template: the user's copy in `prompts_dir` when anything stands
// there under the name (a folder or an unreadable file fails), else the built-in text.
[[nodiscard]] templating::Result<std::string> load_template(const std::filesystem::path& prompts_dir,
                                                            std::string_view name);
// Renders the template with user copies looked up in `prompts_dir`.
[[nodiscard]] templating::Result<std::string> render_template_in(const std::filesystem::path& prompts_dir,
                                                                 std::string_view name,
                                                                 const templating::Json& context);
// The same with the user's configuration folder.
[[nodiscard]] templating::Result<std::string> render_template(std::string_view name,
                                                              const templating::Json& context);

// A template that the user may replace with a copy of their own.
struct TemplateEntry {
  std::string name;
  std::string description;
  std::string builtin_text;
  std::optional<std::string> user_text;  // the user's copy, when one reads as text
};
// Every replaceable template in the order they are listed, with the user's copy from
// `prompts_dir`.
[[nodiscard]] std::vector<TemplateEntry> list_templates(const std::optional<std::filesystem::path>& prompts_dir);
// The replaceable template of that exact file name, or nothing.
[[nodiscard]] std::optional<TemplateEntry> template_info(const std::optional<std::filesystem::path>& prompts_dir,
                                                         std::string_view name);

// The configuration folder joined with "prompts"; nothing is created.
[[nodiscard]] std::optional<std::filesystem::path> prompts_dir();

}  // namespace tovan::session::prompt_template
