#pragma once
// What the command-line-agent providers share: the prompt without its extension section,
// an agent's error and usage records, and how their children are described.

#include "tovan/base/text.hpp"
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/conversation/usage.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/provider_error.hpp"

namespace tovan::cli_agents {

// The program a provider runs and what its children get. The settings readers are given
// by whoever builds the provider, so this library reads no configuration itself.
struct AgentCommand {
  std::filesystem::path path;
  // The PATH value of the children; none leaves the inherited one.
  std::function<std::optional<std::string>()> child_path;
  // The agent session the running task serves; "" when none.
  std::function<std::string()> session_id;
};

// The prompt without its "# Extensions" section: the agent runs its own tools.
[[nodiscard]] std::string strip_extensions_section(std::string_view prompt);

// An agent's error record: ContextLengthExceeded for "context window exceeded", else
// RequestFailed "<label> error: <message>".
[[nodiscard]] provider::ProviderError error_from_json(std::string_view label, const provider::Json& record);

// Token counts of an agent's usage record; cache counts are part of the input.
[[nodiscard]] conversation::Usage usage_from_json(const provider::Json& record);

// The index of the last user message that the user wrote (turn context the agent adds
// after it does not count); the message count when there is none.
[[nodiscard]] std::size_t last_user_message(const std::vector<conversation::Message>& messages);

// That message's text, followed by the turn context added after it, joined by blank lines.
[[nodiscard]] std::string last_user_text(const std::vector<conversation::Message>& messages);


// Output cut into trimmed, non-empty lines; a line that is not UTF-8 fails with the text
// of the read error.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> output_lines(std::string_view output);

using base::debug_quoted;

// The text items of a tool result, one a line.
[[nodiscard]] std::string result_texts(const conversation::CallToolResult& result);

// "Some(2)": how an exit code is shown in messages.
[[nodiscard]] std::string exit_code_text(std::optional<int> code);

// Whether a debug switch variable is set (to any value, the empty one included).
[[nodiscard]] bool switch_set(const char* name);

}  // namespace tovan::cli_agents
