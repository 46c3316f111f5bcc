#pragma once
// Short plain-word labels of tool calls made by the session's own model: a title for one
// call and a summary for a finished chain of calls. Each is stored with its tool request
// (under "tovan.toolSummary.title" and "tovan.toolChain.summary" of the request's
// tool_meta) so that a loaded session shows it again.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>

namespace tovan::agent {
class Agent;
}
namespace tovan::session {
class SessionManager;
}

namespace tovan::acp::tool_call_labels {

inline constexpr std::string_view kToolCallTitlePrompt =
    "Summarize this tool call in a short lowercase phrase (3-8 words). No punctuation. No quotes. Examples: reading "
    "project configuration, checking network connectivity, listing files in src directory";
inline constexpr std::string_view kToolChainSummaryPrompt =
    "Summarize this sequence of tool calls in a short lowercase phrase (3-8 words). No punctuation. No quotes. "
    "Examples: applied dark mode polish, scanned for security issues, refactored config loading";

inline constexpr std::string_view kTitleKey = "tovan.toolSummary.title";
inline constexpr std::string_view kChainKey = "tovan.toolChain.summary";

struct ToolChainSummary {
  std::string summary;
  std::uint64_t count = 0;  // requests in the chain, unparsed ones included

  // {"summary", "count"}
  [[nodiscard]] Json to_value() const;
  // The record stored under kChainKey: "summary" a text and "count" a whole number above 0.
  [[nodiscard]] static std::optional<ToolChainSummary> from_value(const Json& value);
};

// The call's arguments as compact JSON (empty without arguments), cut to `limit` bytes:
// a longer text keeps its first characters and ends in "..." and "…".
[[nodiscard]] std::string arguments_text(const conversation::ToolRequest& request, std::size_t limit);

// "Tool: <name>\nArguments: <arguments>"; none for a call that did not parse.
[[nodiscard]] std::optional<std::string> title_request_text(const conversation::ToolRequest& request);
// "Tool call sequence:\n" and one "Step <n>: <name> <arguments>\n" per parsed call; none
// with fewer than two parsed calls.
[[nodiscard]] std::optional<std::string> chain_request_text(const std::vector<conversation::ToolRequest>& chain);

// The model's trimmed answer to one user text under `system`, thinking off and no tools,
// with one more try 150 ms after a failure or a blank answer.
async::Task<std::optional<std::string>> complete_label(provider::ProviderPtr provider, provider::ModelConfig config,
                                                       std::string session_id, std::string_view system,
                                                       std::string user_text);

// The title of one call, stored with its request. None when the agent has no provider,
// the provider streams without retries, the settings cannot be resolved, the call did
// not parse or the model gave nothing.
async::Task<std::optional<std::string>> label_tool_call(std::shared_ptr<agent::Agent> agent,
                                                        std::shared_ptr<session::SessionManager> store,
                                                        std::string session_id, conversation::ToolRequest request);

// The summary of a chain, stored with its first request; none as for a title, or when
// fewer than two of its calls parsed.
async::Task<std::optional<ToolChainSummary>> summarize_tool_chain(std::shared_ptr<agent::Agent> agent,
                                                                  std::shared_ptr<session::SessionManager> store,
                                                                  std::string session_id,
                                                                  std::vector<conversation::ToolRequest> chain);

}  // namespace tovan::acp::tool_call_labels
