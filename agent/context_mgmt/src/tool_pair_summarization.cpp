/*
 * Shortens old tool calls by having the model summarise each call together with its result.
 * maybe_summarize_tool_pairs picks the oldest ids, looks up and filters their messages, and starts
 * run_pass in the background with copies of just those. run_pass asks for one summary at a time
 * and sends them all at once through a oneshot channel, whose other end ToolPairTask::wait reads.
 * Nothing here changes the history; each summary comes back with its call id so the caller can
 * apply it.
 */
#include "tovan/context_mgmt/tool_pair_summarization.hpp"

#include <set>

#include "tovan/config/config.hpp"
#include "tovan/context_management/summarize.hpp"
#include "tovan/context_mgmt/model_call.hpp"
#include "tovan/session/thinking_off_completion.hpp"
#include "tovan/conversation/conversation.hpp"

namespace tovan::context_mgmt {
namespace {

// Ignores visibility; find_tool_pair filters for that afterwards.
bool mentions(const Message& m, const std::string& id) {
  for (const auto& c : m.content) {
    if (const auto* r = std::get_if<conversation::ToolRequest>(&c); r && r->id == id) return true;
    if (const auto* r = std::get_if<conversation::ToolResponse>(&c); r && r->id == id) return true;
  }
  return false;
}

// Each entry: the tool call id and its pair.
using FoundPairs = std::vector<std::pair<std::string, std::vector<Message>>>;

// Takes everything by value because it runs on after the function that started it has returned.
async::Task<void> run_pass(provider::ProviderPtr provider, provider::ModelConfig config, std::string session_id,
                           FoundPairs pairs, async::OneshotSender<std::vector<ToolPairSummary>> out) {
  std::vector<ToolPairSummary> summaries;
  for (auto& [id, pair] : pairs) {
    auto summary = co_await summarize_tool_pair(provider, session_id, config, std::move(pair));
    // A failed summary is dropped and the loop goes on, so the output may be shorter than the
    // input, or empty.
    if (summary) {
      summaries.emplace_back(std::move(*summary), std::move(id));
    }
  }
  (void)std::move(out).send(std::move(summaries));
}

}  // namespace

async::Task<std::vector<ToolPairSummary>> ToolPairTask::wait() {
  auto output = co_await output_.receive();
  // No value arrives if the pass ended before its single send; the caller then gets an empty list,
  // just as when every summary failed.
  if (!output) {
    co_return std::vector<ToolPairSummary>{};
  }
  co_return std::move(*output);
}

std::vector<std::string> tool_ids_to_summarize(const std::vector<Message>& messages, std::uint64_t cutoff,
                                               std::uint64_t recent) {
  std::vector<std::string> ids;
  for (const auto& m : messages) {
    if (!m.metadata.agent_visible) {
      continue;
    }
    for (const auto& c : m.content) {
      if (const auto* r = std::get_if<conversation::ToolRequest>(&c)) {
        ids.push_back(r->id);
      }
    }
  }
  const std::uint64_t n = ids.size();
  // The guard keeps the unsigned subtraction from wrapping when fewer calls exist than count as
  // recent.
  const std::uint64_t eligible = recent > n ? 0 : n - recent;
  // With cutoff 10 and recent 4, 25 calls leave 21 eligible, which is over 20, so the first 10 ids
  // are returned; 24 calls leave exactly 20 and return none.
  if (eligible <= cutoff + kToolPairBatch) {
    return {};
  }
  ids.resize(std::min<std::size_t>(ids.size(), kToolPairBatch));
  return ids;
}

Result<std::vector<Message>> find_tool_pair(const std::vector<Message>& messages, const std::string& tool_id) {
  std::vector<Message> pair;
  for (const auto& m : messages) {
    if (mentions(m, tool_id)) {
      pair.push_back(m);
    }
  }
  // The halves are checked on the visible copies, so a request or response hidden from the model
  // does not count. The result can still hold one message or more than two; the caller checks the
  // size.
  pair = conversation::Conversation(std::move(pair)).agent_visible_messages();
  bool request = false;
  bool response = false;
  for (const auto& m : pair) {
    request = request || conversation::tool_request_ids(m.content).contains(tool_id);
    response = response || conversation::tool_response_ids(m.content).contains(tool_id);
  }
  if (!request || !response) {
    return std::unexpected(Error("No agent-visible tool pair found for tool id: " + tool_id));
  }
  return pair;
}

// The pair must not be empty, as its last message is read for the time; a successful
// find_tool_pair ensures that.
async::Task<Result<Message>> summarize_tool_pair(provider::ProviderPtr provider, std::string session_id,
                                                 provider::ModelConfig config, std::vector<Message> pair) {
  std::string transcript;
  for (std::size_t i = 0; i < pair.size(); ++i) {
    if (i > 0) transcript += "\n";
    transcript += context_management::summarize::format_message_for_summary(pair[i]);
  }
  std::vector<Message> request{Message::user().with_text(std::move(transcript))};
  auto asking = session::complete_without_thinking(std::move(provider), std::move(config), std::move(session_id),
                                                   std::string(kToolPairPrompt), std::move(request), {});
  auto answer = co_await std::move(asking);
  if (!answer) {
    co_return std::unexpected(Error(answer.error().display()));
  }
  Message summary = std::move(answer->message);
  // The model's reply arrives as its own message, so role, time and metadata are overwritten.
  // Taking the pair's time keeps the summary at the pair's place when messages are ordered by
  // creation time.
  summary.role = conversation::Role::User;
  summary.created = pair.back().created;
  summary.metadata = agent_only_metadata();
  co_return std::move(summary).with_generated_id();
}

std::optional<ToolPairTask> maybe_summarize_tool_pairs(const async::Executor& executor, const config::Config& config,
                                                       provider::ProviderPtr provider,
                                                       provider::ModelConfig model_config, std::string session_id,
                                                       const std::vector<Message>& messages, std::uint64_t cutoff,
                                                       std::uint64_t recent) {
  auto enabled = config.get_param<bool>("TOVAN_TOOL_PAIR_SUMMARIZATION");
  // Only a setting that was read and is false turns this off; a missing or unreadable one leaves
  // it on.
  if ((enabled && !*enabled) || provider::skips_stream_retry(*provider)) {
    return std::nullopt;
  }
  FoundPairs kept;
  // Message id pairs already taken. Two calls made in one message and answered in one message give
  // two tool ids but the same pair, which is summarised once, under the first id.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& id : tool_ids_to_summarize(messages, cutoff, recent)) {
    auto pair = find_tool_pair(messages, id);
    if (!pair || pair->size() != 2) {
      continue;
    }
    std::set<std::string_view> requests;
    std::set<std::string_view> responses;
    for (const auto& m : *pair) {
      for (auto r : conversation::tool_request_ids(m.content)) requests.insert(r);
      for (auto r : conversation::tool_response_ids(m.content)) responses.insert(r);
    }
    // Every call in the two messages must have its answer there too: if calls A and B were made
    // but only A is answered, the summary would stand in for an unfinished B. The message ids are
    // needed for the key below.
    if (requests != responses || !(*pair)[0].id || !(*pair)[1].id) {
      continue;
    }
    auto key = std::minmax(*(*pair)[0].id, *(*pair)[1].id);
    // The key refers to strings inside the pair, so it has to be copied into the set before the
    // pair is moved away.
    if (seen.emplace(key.first, key.second).second) {
      kept.emplace_back(id, std::move(*pair));
    }
  }
  if (kept.empty()) {
    return std::nullopt;
  }
  auto [tx, rx] = async::make_oneshot<std::vector<ToolPairSummary>>();
  auto handle = async::spawn(executor,
                             run_pass(std::move(provider), std::move(model_config), std::move(session_id),
                                      std::move(kept), std::move(tx)),
                             "tool_pair_summarization");
  return ToolPairTask(std::move(handle), std::move(rx));
}

}  // namespace tovan::context_mgmt
