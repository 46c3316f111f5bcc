#pragma once
// Summaries of old tool calls: the oldest ten visible tool calls beyond the cutoff are
// each replaced, for the model only, by a short summary the model writes of the
// assistant message that made the call and the user message that carried its result.
// The work runs as one background task; the caller applies its output.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovan/async/oneshot.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::context_mgmt {

using conversation::Message;

inline constexpr std::size_t kToolPairBatch = 10;
inline constexpr std::string_view kToolPairPrompt =
    "Your task is to summarize a tool call & response pair to save tokens.\n"
    "\n"
    "Reply with a single message that describes what happened. Typically a tool call\n"
    "asks for something using a bunch of parameters and then the result is also some\n"
    "structured output. So the tool might ask to look up something on github and the\n"
    "reply might be a json document. So you could reply with something like:\n"
    "\n"
    "\"A call to github was made to get the project status\"\n"
    "\n"
    "if that is what it was.\n";

// A summary and the tool call it stands for.
using ToolPairSummary = std::pair<Message, std::string>;

// The running pass: abort it, then wait for whatever it produced (nothing when aborted).
class ToolPairTask {
public:
  ToolPairTask(async::TaskHandle task, async::OneshotReceiver<std::vector<ToolPairSummary>> output)
      : task_(std::move(task)), output_(std::move(output)) {}
  void abort() { task_.cancel(); }
  async::Task<std::vector<ToolPairSummary>> wait();

private:
  async::TaskHandle task_;
  async::OneshotReceiver<std::vector<ToolPairSummary>> output_;
};

// The oldest (up to ten) tool-request ids of the agent-visible messages, when more than
// cutoff + 10 calls were made before the recent ones; otherwise none.
[[nodiscard]] std::vector<std::string> tool_ids_to_summarize(const std::vector<Message>& messages,
                                                             std::uint64_t cutoff, std::uint64_t recent);
// The agent-visible copies of the messages holding a request or a response of the call;
// "No agent-visible tool pair found for tool id: {id}" unless both halves are there.
[[nodiscard]] Result<std::vector<Message>> find_tool_pair(const std::vector<Message>& messages,
                                                          const std::string& tool_id);
// One summary request for a pair `find_tool_pair` found; the reply becomes an agent-only
// user message with a new id and the creation time of the pair's last message.
async::Task<Result<Message>> summarize_tool_pair(provider::ProviderPtr provider, std::string session_id,
                                                 provider::ModelConfig config, std::vector<Message> pair);
// Starts a pass unless TOVAN_TOOL_PAIR_SUMMARIZATION reads false, the provider skips
// stream retries or nothing qualifies. The pass keeps only the pairs it summarises, not
// the history. Must run on the runtime.
[[nodiscard]] std::optional<ToolPairTask> maybe_summarize_tool_pairs(
    const async::Executor& executor, const config::Config& config, provider::ProviderPtr provider,
    provider::ModelConfig model_config, std::string session_id, const std::vector<Message>& messages,
    std::uint64_t cutoff, std::uint64_t recent);

}  // namespace tovan::context_mgmt
