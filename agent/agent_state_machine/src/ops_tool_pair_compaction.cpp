/*
 * Shrinks what the agent sees of a conversation by replacing older tool request/response pairs
 * with summaries. A run picks tool call ids, checks that the two messages behind an id stand on
 * their own, has the provider summarize them, and then returns edits that hide both messages from
 * the agent and append the summary. The conversation itself is read but not modified; the changes
 * take effect through the returned step. A pair that fails a check or a summary is logged and
 * skipped, so the others still go through.
 */
#include "tovan/agent_state_machine/ops_tool_pair_compaction.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include <tovan/agent_state_machine/log_target.hpp>
#include <tovan/context_mgmt/tool_pair_summarization.hpp>
#include <tovan/log/log.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/state_machine/inference_span.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::Message;

bool mentions(const conversation::Message& message, const std::string& id) {
  return conversation::tool_request_ids(message.content).contains(id) ||
         conversation::tool_response_ids(message.content).contains(id);
}

// Counts request items, not messages: one assistant message holding three calls adds 3.
std::uint64_t count_tool_requests(std::span<const conversation::Message> messages) {
  std::uint64_t count = 0;
  for (const auto& m : messages) {
    count += static_cast<std::uint64_t>(std::ranges::count_if(m.content, [](const conversation::MessageContent& c) {
      return std::holds_alternative<conversation::ToolRequest>(c);
    }));
  }
  return count;
}

// Carries configuration alone and keeps nothing between runs, so progress shows up only in the
// conversation once the edits have been applied.
class ToolPairCompactionOperation final : public sm::Operation {
public:
  ToolPairCompactionOperation(provider::ModelConfig model_config, provider::ProviderPtr provider,
                              std::size_t tool_call_cutoff, bool enabled)
      : model_config_(std::move(model_config)),
        provider_(std::move(provider)),
        tool_call_cutoff_(tool_call_cutoff),
        enabled_(enabled) {}

  [[nodiscard]] std::string_view name() const override { return "tool_pair_compaction"; }

  async::Task<sm::StepResult> run(const sm::Session& session, const sm::Conversation& conversation,
                                  const sm::StepContext&) override {
    if (!enabled_) {
      co_return std::nullopt;
    }
    TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
    // The ids are chosen from the whole conversation, while the request count covers just the
    // slice of the current turn.
    const std::vector<std::string> ids =
        context_mgmt::tool_ids_to_summarize(conversation, tool_call_cutoff_, count_tool_requests(turn));
    if (ids.empty()) {
      co_return std::nullopt;
    }

    std::vector<sm::StepItem> items;
    // Holds message ids, not tool call ids, because one message can carry several calls and must
    // be hidden and summarized once.
    std::set<std::string, std::less<>> handled;
    for (const auto& id : ids) {
      std::vector<const conversation::Message*> pair;
      for (const auto& m : conversation) {
        // The visibility edit below addresses a message by its id, so one without an id can't take
        // part. Its pair then comes out short and is skipped by the size check.
        if (m.id && mentions(m, id)) {
          pair.push_back(&m);
        }
      }
      // An unanswered request gives 1 message here, and so does a single message holding both
      // request and response; an id seen in a third message gives 3. In these cases there are no
      // two messages to swap for one summary.
      if (pair.size() != 2) {
        TOVAN_LOG_WARN(kToolPairCompactionLogTarget,
                       fmt::format("Expected a tool request/response pair for '{}', found {} messages", id, pair.size()),
                       {"tool_id", id});
        continue;
      }
      if (handled.contains(*pair[0]->id) || handled.contains(*pair[1]->id)) {
        continue;  // a message holding several calls goes with the first of its pairs
      }
      std::set<std::string_view> requests;
      std::set<std::string_view> responses;
      for (const conversation::Message* m : pair) {
        for (auto r : conversation::tool_request_ids(m->content)) requests.insert(r);
        for (auto r : conversation::tool_response_ids(m->content)) responses.insert(r);
      }
      // Both messages are hidden whole, so they must ask for and answer the same calls. If the
      // request message holds A and B but the response message answers just A, the sets {A, B} and
      // {A} differ; hiding the pair would leave B's response visible without its request.
      if (requests != responses) {
        TOVAN_LOG_WARN(kToolPairCompactionLogTarget, fmt::format("Tool pair for '{}' has siblings answered elsewhere; skipping", id),
                       {"tool_id", id});
        continue;
      }
      // The lookup result is passed on unchecked; summarise turns a failed lookup into the same
      // error path as a failed summary.
      auto found = context_mgmt::find_tool_pair(conversation, id);
      auto summary = co_await summarise(session.id, std::move(found));
      if (!summary) {
        TOVAN_LOG_WARN(kToolPairCompactionLogTarget, fmt::format("Failed to summarize tool pair: {}", summary.error().message()),
                       {"tool_id", id});
        continue;
      }
      for (const conversation::Message* m : pair) {
        // Marked after the summary has succeeded. If calls A and B share both messages and the
        // attempt for A fails, B still gets its own try.
        handled.insert(*m->id);
        // The user's view keeps its present setting; the agent's view alone is switched off.
        items.push_back(sm::item::Conversation{sm::edit::SetVisibility{*m->id, m->metadata.user_visible, false}});
      }
      // Follows the two hiding edits, so a summarized pair contributes three items: two pairs make
      // six.
      items.push_back(sm::item::Conversation{sm::edit::Append{std::move(*summary)}});
    }
    // Reached with nothing when the ids were all skipped; the result is then the same as having
    // had no ids.
    if (items.empty()) {
      co_return std::nullopt;
    }
    sm::Step step;
    step.items = std::move(items);
    co_return step;
  }

private:
  // The pair alone goes to the summary call, not the history it was found in.
  async::Task<Result<conversation::Message>> summarise(std::string session_id, Result<std::vector<conversation::Message>> pair) const {
    // Opened before the pair is checked so that a failed lookup is recorded on the span too.
    log::Span span =
        sm::inference::chat_span(log::Context{}, *provider_, model_config_, session_id, "tool_pair_compaction");
    if (!pair) {
      span.record("error.type", "tool_pair_compaction_error");
      co_return std::unexpected(std::move(pair.error()));
    }
    // Copies, since the call below consumes its arguments and the members are needed again for the
    // next pair in the same run.
    provider::ProviderPtr provider = provider_;
    provider::ModelConfig config = model_config_;
    auto summary = co_await context_mgmt::summarize_tool_pair(std::move(provider), std::move(session_id),
                                                              std::move(config), std::move(*pair));
    if (!summary) {
      span.record("error.type", "tool_pair_compaction_error");
    }
    co_return summary;
  }

  provider::ModelConfig model_config_;
  provider::ProviderPtr provider_;
  std::size_t tool_call_cutoff_;
  bool enabled_;
};

}  // namespace

sm::OperationPtr make_tool_pair_compaction_operation(provider::ModelConfig model_config,
                                                     provider::ProviderPtr provider, std::size_t tool_call_cutoff,
                                                     bool enabled) {
  return std::make_shared<ToolPairCompactionOperation>(std::move(model_config), std::move(provider),
                                                       tool_call_cutoff, enabled);
}

}  // namespace tovan::agent_state_machine
