#pragma once
// The fixed-format lines of the terminal session outside message rendering: the session
// header, the mode line, error lines, a prompt's listing, extension lines and the
// context-usage bar.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::output {

struct PromptArgumentInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<bool> required;
};

struct PromptInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::vector<PromptArgumentInfo>> arguments;
  std::optional<std::string> extension;
};

// The standard stream a line goes to. Output that programs read keeps standard output to
// itself, so the lines around it go to standard error.
enum class Channel { Out, Err };

void display_session_info(bool resume, std::string_view provider, std::string_view model,
                          const std::optional<std::string>& session_id, Channel channel = Channel::Out);
void display_mode(std::string_view text);
void render_error(std::string_view message, Channel channel = Channel::Out);
void render_prompt_info(const PromptInfo& info);
void render_extension_added(std::string_view name);
void render_builtin_added(std::string_view names);
void render_extension_failed(std::string_view name, std::string_view error);
void display_context_usage(std::uint64_t used, std::uint64_t limit);
// "950", "12k", "1.2M".
[[nodiscard]] std::string format_token_count(std::uint64_t count);

}  // namespace tovan::output
