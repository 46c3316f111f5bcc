// One user turn: only the latest request goes to the agent (it keeps its own history),
// with a transcript of the earlier conversation on the first prompt of a fresh session.
#include <algorithm>

#include <tovan/acp_agent/log_target.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/log/log.hpp>
#include <tovan/tokens/context_limit.hpp>
#include <tovan/tokens/token_counter.hpp>

#include "acp_provider_impl.hpp"
#include "handoff_context.hpp"

#include "tovan/async/task.hpp"

namespace tovan::acp_agent {
namespace {

using conversation::Message;
using provider::ProviderError;

// Tokens charged for each image, which the text counter cannot measure.
constexpr std::uint64_t kImageCost = 1600;
// Upper bound, in tokens, on the share of the context that request and transcript may fill
// together.
constexpr std::uint64_t kHandoffCap = 64000;

// Turn context also travels as a user message but is not what the user asked, so it does not
// count.
bool is_request(const Message& m) {
  return m.role == conversation::Role::User && m.metadata.agent_visible && !m.metadata.turn_context;
}

// Searches from the end. The index runs from size down to 1 and is used as i - 1, because an
// unsigned counter could not step below 0; an empty list gives nullopt.
std::optional<std::size_t> current_request_index(const std::vector<Message>& messages) {
  for (std::size_t i = messages.size(); i > 0; --i) {
    if (is_request(messages[i - 1])) return i - 1;
  }
  return std::nullopt;
}

// An empty array means there is nothing to send: no request was found, or it held no text or image
// to pass on.
Json build_prompt_content(const std::vector<Message>& messages, std::optional<std::string> handoff) {
  Json items = Json::array();
  auto index = current_request_index(messages);
  if (!index) return items;
  for (const auto& item : conversation::agent_visible_copy(messages[*index]).content) {
    if (auto* text = std::get_if<conversation::TextContent>(&item)) {
      // The agent keeps its own context; the turn context merged into the request stays here.
      if (conversation::is_turn_context_text(text->text)) continue;
      items.push_back(Json{{"type", "text"}, {"text", text->text}});
    } else if (auto* image = std::get_if<conversation::ImageContent>(&item)) {
      items.push_back(Json{{"type", "image"}, {"data", image->data}, {"mimeType", image->mime_type}});
    }
  }
  // The transcript goes in front of the request, and never alone: without a request there would be
  // nothing to answer.
  if (handoff && !items.empty()) items.insert(items.begin(), Json{{"type", "text"}, {"text", std::move(*handoff)}});
  return items;
}

// Puts the flag back when this turn claimed the handoff and ends without it.
struct HandoffClaim {
  std::shared_ptr<std::atomic<bool>> flag;
  bool claimed = false;
  ~HandoffClaim() {
    if (claimed) flag->store(false);
  }
  // Hands the duty to put the flag back to the caller and disarms the destructor, so that only one
  // side holds it.
  bool release() { return std::exchange(claimed, false); }
};

}  // namespace

// Sets model and effort, builds the prompt, adds the transcript when this turn claims the handoff,
// sends, and wraps the updates in a reply stream. Failures up to the send are returned as errors
// here; later ones come out of the stream.
async::Task<provider::ProviderResult<provider::MessageStreamPtr>> prompt_turn(AcpProvider& self,
                                                                                 const provider::ModelConfig& config,
                                                                                 std::vector<Message> messages) {
  const std::string session_id = self.session_id();
  // Done before the handoff is claimed, so a failure here leaves first_prompt_sent as it was.
  if (auto applied = co_await self.apply_model(config.model_name); !applied) {
    co_return std::unexpected(ProviderError::request_failed("Failed to set ACP model option: " + applied.error().text));
  }
  if (auto state = self.cells_->read_effort()) {
    if (auto value = effort_value_for_model(*state, config)) {
      if (auto applied = co_await self.apply_effort_value(state->config_id, *value); !applied) {
        co_return std::unexpected(
            ProviderError::request_failed("Failed to set ACP effort option: " + applied.error().text));
      }
    }
  }
  // Built without the transcript first, since its size decides how much room the transcript gets.
  Json prompt = build_prompt_content(messages, std::nullopt);
  if (prompt.empty()) co_return provider::stream_of({});

  // The exchange sets the flag and reads its old value in one step, so of two turns starting
  // together only one sees false and claims the handoff.
  HandoffClaim claim{self.first_prompt_sent_, !self.first_prompt_sent_->exchange(true)};
  // Safe to dereference: a prompt that is not empty was built from this very request.
  const std::size_t index = *current_request_index(messages);
  // A transcript is worth making only if something the agent should see came before the request.
  const bool wanted = claim.claimed && std::any_of(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(index),
                                                   [](const Message& m) {
                                                     return m.metadata.agent_visible && !m.metadata.turn_context;
                                                   });
  std::optional<std::string> handoff;
  if (wanted) {
    auto counter = tokens::TokenCounter::create();
    // Without a counter or a known limit the transcript cannot be fitted, so the turn goes on
    // without one.
    if (!counter) {
      log::error(kLogTarget, "no token counter, dropping ACP handoff context", {{"error", counter.error().message()}});
    } else if (auto limit = co_await tokens::configured_context_limit(self, config.model_name)) {
      std::uint64_t cost = 0;
      for (const auto& item : prompt) {
        cost += item.value("type", "") == "image" ? kImageCost : counter->count_tokens(item.value("text", ""));
      }
      // Three tenths of the context, at most kHandoffCap: a limit of 200000 gives 60000, one of
      // 1000000 gives 64000 instead of 300000.
      const std::uint64_t share = std::min<std::uint64_t>(static_cast<std::uint64_t>(0.3 * static_cast<double>(*limit)), kHandoffCap);
      // The request is paid for first. With a share of 60000 and two images costing 3200, 56800
      // remain; the test keeps the unsigned difference from wrapping when the request alone
      // exceeds the share.
      const std::uint64_t budget = share > cost ? share - cost : 0;
      std::vector<Message> earlier(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(index));
      handoff = build_handoff_context(earlier, budget, *counter);
    }
    // The transcript was wanted but not made, so the flag goes back and a later turn can try
    // again. Releasing the claim also keeps the reply stream from changing the flag.
    if (!handoff) claim.release(), self.first_prompt_sent_->store(false);
  }

  std::optional<Json> fallback_items;
  if (handoff) {
    // The plain prompt is kept for a resend without the transcript.
    fallback_items = prompt;
    prompt = build_prompt_content(messages, std::move(handoff));
  }
  {
    std::lock_guard lock(self.cells_->tool_calls_mutex);
    // Cleared before sending, so output gathered for an unfinished call of an earlier prompt
    // cannot mix with a call that reuses its id.
    self.cells_->tool_calls.clear();
  }
  const CommandSender& commands = self.loop_.commands();
  auto updates = co_await AcpProvider::send_prompt(commands, prompt, session_id);
  // Sending failed, so the plain prompt is tried at once. The reset then leaves the stream with no
  // fallback, since what it would resend has just been sent.
  if (!updates && fallback_items) {
    updates = co_await AcpProvider::send_prompt(commands, *fallback_items, session_id);
    fallback_items.reset();
  }
  if (!updates) {
    // Leaving here with the claim still held makes its destructor put the flag back.
    co_return std::unexpected(ProviderError::request_failed("Failed to send ACP prompt: " + updates.error().text));
  }
  ReplyStreamInputs inputs;
  inputs.model_name = config.model_name;
  if (fallback_items) inputs.fallback = HandoffFallback{commands, session_id, std::move(*fallback_items)};
  inputs.first_prompt_sent = self.first_prompt_sent_;
  // From here the stream answers for the flag, and the destructor of `claim` does nothing.
  inputs.handoff_claimed = claim.release();
  inputs.updates = std::move(*updates);
  inputs.pending = self.pending_;
  // Read once, so the stream keeps this mode to its end even if the agent switches modes
  // meanwhile.
  inputs.mode = self.cells_->read_mode();
  inputs.agent_name = self.name_;
  inputs.cells = self.cells_;
  co_return prompt_reply_stream(std::move(inputs));
}

}  // namespace tovan::acp_agent
