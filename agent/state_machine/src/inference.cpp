/*
 * Makes the model call of a reply and turns the provider's stream into step items. The check for
 * whether a call is due and the call itself apply the same gate: a kickoff message exists, the
 * last message has no error, and the view shown to the model ends with a user message. The call
 * then prepares the prompt, opens the stream and reads it until its end, an error or cancellation,
 * emitting messages as they arrive and collecting them for the step. After cancellation, tool
 * requests still open in the turn get error responses, so none is left unanswered in the history.
 */
#include "tovan/state_machine/inference.hpp"

#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include <tovan/async/first_of.hpp>
#include <tovan/base/text.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider/error_reports.hpp>
#include <tovan/reply_stream/empty_answer.hpp>
#include <tovan/reply_stream/provider_session.hpp>
#include <tovan/reply_stream/tool_definitions.hpp>
#include <tovan/session_context/session_context.hpp>
#include <tovan/state_machine/cancelled_tool_calls.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/state_machine/inference_span.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"
#include "tovan/state_machine/log_target.hpp"

namespace tovan::state_machine {
namespace {

namespace cv = tovan::conversation;
namespace sc = tovan::state_machine::conversation;
using cv::ErrorContent;
using cv::Role;
using cv::TextContent;
using cv::ThinkingContent;
using cv::ToolRequest;
using cv::ToolResponse;
using Clock = std::chrono::steady_clock;

bool has_error_item(const Message& message) {
  for (const auto& item : message.content) {
    if (std::holds_alternative<ErrorContent>(item)) {
      return true;
    }
  }
  return false;
}

bool holds_tool_request(const Message& message) {
  for (const auto& item : message.content) {
    if (std::holds_alternative<ToolRequest>(item)) {
      return true;
    }
  }
  return false;
}

bool is_blank(std::string_view text) { return base::trim_whitespace(text).empty(); }

std::string_view error_type(provider::ProviderErrorKind kind) {
  using K = provider::ProviderErrorKind;
  switch (kind) {
  case K::NotConfigured: return "not_configured";
  case K::Authentication: return "auth";
  case K::ContextLengthExceeded: return "context_length";
  case K::RateLimitExceeded: return "rate_limit";
  case K::ServerError: return "server";
  case K::NetworkError: return "network";
  case K::RequestFailed: return "request";
  case K::InvalidValue: return "invalid_value";
  case K::ExecutionError: return "execution";
  case K::UsageError: return "usage";
  case K::NotImplemented: return "not_implemented";
  case K::EndpointNotFound: return "endpoint_not_found";
  case K::CreditsExhausted: return "credits_exhausted";
  case K::Refusal: return "refusal";
  }
  // Reached only for a value outside the listed kinds. With no default label, compilers can warn
  // when a new kind is added but not handled above.
  return "execution";
}

// Zero and negative durations become 0, since a negative count cast to unsigned would turn huge.
// Fractions are cut off: 1999 microseconds give 1.
std::uint64_t whole_ms(Clock::duration d) {
  if (d <= Clock::duration::zero()) {
    return 0;
  }
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Values the provider reported stay; the rest are measured from the request's start.
void complete_timing(ModelCallUsage& usage, Clock::time_point started, std::optional<Clock::time_point> first_content) {
  if (!usage.timing) {
    usage.timing.emplace();
  }
  // Stays unset while no real content has arrived, so a usage report that comes ahead of the
  // content carries no time to first token.
  if (!usage.timing->time_to_first_token_ms && first_content) {
    usage.timing->time_to_first_token_ms = whole_ms(*first_content - started);
  }
  // Measured when the usage report arrives, which may be before the stream ends.
  if (!usage.timing->elapsed_ms) {
    usage.timing->elapsed_ms = whole_ms(Clock::now() - started);
  }
}

// Decides what counts as the first content for timing; a message made up of system notices alone,
// or with no content, does not stop that clock.
bool has_content_beyond_notices(const Message& message) {
  for (const auto& item : message.content) {
    if (!std::holds_alternative<cv::SystemNotificationContent>(item)) {
      return true;
    }
  }
  return false;
}

// Tool requests whose id this call already saw go; the first occurrence stays.
void drop_repeated_tool_requests(Message& message, std::unordered_set<std::string>& seen) {
  std::erase_if(message.content, [&](const cv::MessageContent& item) {
    const auto* request = std::get_if<ToolRequest>(&item);
    // The insert both tests and records the id. The set lives for the whole call, so if one
    // message brings requests a and b and the next b and c, the second keeps only c.
    return request && !seen.insert(request->id).second;
  });
}

// Thinking that a collected message of the same role already holds is not repeated
// alongside a tool request.
void drop_repeated_thinking(Message& message, const cv::Conversation& collected) {
  // Messages without a tool request are left alone, so equal pieces of thinking streamed one after
  // another all stay.
  if (!holds_tool_request(message)) {
    return;
  }
  std::erase_if(message.content, [&](const cv::MessageContent& item) {
    const bool thinking = std::holds_alternative<ThinkingContent>(item) ||
                          std::holds_alternative<cv::RedactedThinkingContent>(item);
    if (!thinking) {
      return false;
    }
    for (const auto& earlier : collected.messages()) {
      if (earlier.role != message.role) {
        continue;
      }
      for (const auto& other : earlier.content) {
        // Compares the whole item, not just its text. The message under test is not yet in the
        // collected list, so it cannot match itself.
        if (other == item) {
          return true;
        }
      }
    }
    return false;
  });
}

Step append_all(Step step, const std::vector<Message>& messages) {
  for (const auto& m : messages) {
    step.items.push_back(item::Conversation{edit::Append{m}});
  }
  return step;
}

}  // namespace

async::Task<Result<PreparedInference>> DefaultInferencePreparer::prepare(const Session&, const Conversation&,
                                                                         InferenceInputs inputs) {
  PreparedInference out;
  for (std::size_t i = 0; i < inputs.prompt_sections.size(); ++i) {
    // The separator depends on position, not on the text, so an empty section still adds its blank
    // line.
    if (i > 0) {
      out.system_prompt += "\n\n";
    }
    out.system_prompt += inputs.prompt_sections[i].second;
  }
  out.tools = std::move(inputs.tools);
  co_return out;
}

async::Task<provider::ProviderResult<provider::MessageStreamPtr>> InferenceProvider::stream_tools(
    const provider::ModelConfig& config, std::string system, std::vector<Message> messages,
    std::vector<mcp::Tool> tools) {
  co_return co_await stream(config, std::move(system), std::move(messages), reply_stream::tool_definitions(tools));
}

std::vector<Message> inference_view(const Conversation& conversation) {
  auto kickoff = sc::kickoff_index(conversation);
  if (!kickoff) {
    return {};
  }
  // The set holds views of ids stored in the conversation, which stays unchanged while the view is
  // built.
  std::unordered_set<std::string_view> answered;
  for (const auto& m : conversation) {
    for (const auto& item : m.content) {
      if (const auto* response = std::get_if<ToolResponse>(&item)) {
        answered.insert(response->id);
      }
    }
  }
  std::vector<Message> view;
  for (std::size_t i = 0; i < conversation.size(); ++i) {
    if (!conversation[i].metadata.agent_visible) {
      continue;
    }
    Message copy = cv::agent_visible_copy(conversation[i]);
    // From the kickoff message on, unanswered requests stay, as they belong to the turn in
    // progress. With an unanswered request at index 1 and the kickoff at index 2, the request is
    // removed; at index 3 it would be kept.
    if (i < *kickoff) {
      std::erase_if(copy.content, [&](const cv::MessageContent& item) {
        const auto* request = std::get_if<ToolRequest>(&item);
        return request && !answered.contains(request->id);
      });
    }
    if (!copy.content.empty()) {
      view.push_back(std::move(copy));
    }
  }
  return view;
}

// An empty list also counts as an empty answer. Content other than text and thinking, such as a
// tool request, makes the answer non-empty.
bool is_empty_answer(const std::vector<Message>& answer) {
  for (const auto& m : answer) {
    if (m.metadata.output_token_limit_reached) {
      return false;
    }
    for (const auto& item : m.content) {
      if (const auto* text = std::get_if<TextContent>(&item)) {
        if (!is_blank(text->text)) {
          return false;
        }
      } else if (const auto* thinking = std::get_if<ThinkingContent>(&item)) {
        // A signature makes even blank thinking count as content, so such an answer is stored and
        // not replaced by the empty-answer message.
        if (!is_blank(thinking->thinking) || !thinking->signature.empty()) {
          return false;
        }
      } else {
        return false;
      }
    }
  }
  return true;
}

// The cast reads the member, not the parameter, which has already been moved from. This relies on
// provider_ being declared before tool_records_ in the class; swapping them would cast an unset
// pointer. tool_records_ owns nothing and is valid as long as provider_ holds the provider.
LlmInferenceOperation::LlmInferenceOperation(provider::ModelConfig config, provider::ProviderPtr provider,
                                             InferencePreparerPtr preparer)
    : config_(std::move(config)),
      provider_(std::move(provider)),
      tool_records_(dynamic_cast<InferenceProvider*>(provider_.get())),
      preparer_(preparer ? std::move(preparer) : std::make_shared<DefaultInferencePreparer>()) {}

bool LlmInferenceOperation::wants_inference(const Conversation& conversation) const {
  if (!sc::kickoff_index(conversation)) {
    return false;
  }
  // back() is valid here because a kickoff index exists only in a non-empty conversation.
  if (has_error_item(conversation.back())) {
    return false;
  }
  auto view = inference_view(conversation);
  // A last user message may be the prompt or a set of tool responses; both call for a model reply.
  // After an assistant message there is nothing to send.
  return !view.empty() && view.back().role == Role::User;
}

async::Task<StepResult> LlmInferenceOperation::prepare(const Session&, const Conversation& conversation,
                                                       std::optional<Step> result, const StepContext& context) {
  // A step that already exists is passed on unchanged; open requests are answered here only when
  // there is none.
  if (result) {
    co_return result;
  }
  TOVAN_CO_TRY(auto turn, sc::kickoff_slice(conversation));
  auto answers = inference::cancelled_tool_responses(turn, {});
  if (!answers) {
    // Once the responses have been stored, a further pass finds no open request and declines, so
    // the same answers are not added twice.
    co_return std::nullopt;
  }
  Message shown = co_await context.emit_message(std::move(*answers));
  Step step;
  // Stores the message that emitting returned, since the original was moved away. ends_turn is
  // left alone because the machine sets it for a cancelled reply.
  step.items.push_back(item::Conversation{edit::Append{std::move(shown)}});
  co_return step;
}

async::Task<StepResult> LlmInferenceOperation::infer(const Session& session, const Conversation& conversation,
                                                     InferenceInputs inputs, const StepContext& context) {
  // Checks the gate again instead of relying on the caller having asked wants_inference first. The
  // index is also needed later to cut out the turn after a cancellation.
  auto kickoff = sc::kickoff_index(conversation);
  if (!kickoff) {
    co_return std::unexpected(Error(std::string(sc::kNoKickoffMessage)));
  }
  if (has_error_item(conversation.back())) {
    co_return std::nullopt;
  }
  std::vector<Message> view = inference_view(conversation);
  if (view.empty() || view.back().role != Role::User) {
    co_return std::nullopt;
  }

  const std::string provider_name(provider_->get_name());
  log::Span span = inference::chat_span(log::Context{}, provider_name, config_, session.id, "chat");

  TOVAN_CO_TRY(auto prepared, co_await preparer_->prepare(session, conversation, std::move(inputs)));
  Step step;
  for (const auto& m : prepared.messages) {
    // The extra messages go both to the model and into the step, ahead of usage and answer, so the
    // stored history keeps the order the model saw.
    view.push_back(m);
    step.items.push_back(item::Conversation{edit::Append{m}});
  }

  auto* agent = provider_->agent_session();
  auto resume_id = agent != nullptr ? reply_stream::latest_provider_session_id(conversation, provider_name) : std::nullopt;
  if (resume_id) {
    auto resumed = co_await agent->resume_session(std::move(*resume_id));
    // A failed resume is only logged; the request below carries the conversation anyway.
    if (!resumed) {
      log::warn(span.context(), kLogTarget, "Could not resume provider session; continuing with a handoff",
                {{"provider", provider_name}, {"error", resumed.error().display()}});
    }
  }

  // The visibility filter runs again because the prepared messages joined the view after
  // inference_view had filtered it.
  cv::Conversation visible(cv::Conversation(std::move(view)).agent_visible_messages());
  std::vector<Message> request =
      cv::merge_adjacent_messages(std::move(cv::fix_conversation(visible).conversation).take_messages());

  cv::Conversation collected;
  std::optional<ModelCallUsage> last_usage;
  std::optional<provider::ProviderError> failure;
  bool cancelled = false;

  const Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> first_content;
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> call =
      tool_records_ ? tool_records_->stream_tools(config_, prepared.system_prompt, std::move(request), prepared.tools)
                    : provider_->stream(config_, prepared.system_prompt, std::move(request),
                                        reply_stream::tool_definitions(prepared.tools));
  auto opened = co_await session_context::with_session_id(session.id, std::move(call));
  if (!opened) {
    failure = std::move(opened.error());
  } else {
    provider::MessageStreamPtr stream = std::move(*opened);
    cv::InferenceMetadata metadata;
    provider::ModelInfo info = co_await provider_->model_info(config_.model_name);
    metadata.resolved_model = info.resolved_model;
    if (agent != nullptr) metadata.provider_session_id = agent->provider_session_id();
    metadata.provider = std::string(provider_->get_name());
    metadata.requested_model = config_.model_name;

    std::unordered_set<std::string> seen_requests;
    while (true) {
      auto pull = stream->next();
      // Racing the pull against the cancel token lets a cancellation end the wait even while the
      // provider sends nothing.
      auto next = co_await async::first_of(context.cancel(), std::move(pull));
      if (std::holds_alternative<async::Cancelled>(next)) {
        cancelled = true;
        break;
      }
      auto& pulled = std::get<1>(next);
      // The pulled value has layers: no value means the stream ended, a value holding an error
      // means it failed, and otherwise it holds a piece with an optional message and optional
      // usage.
      if (!pulled) {
        break;
      }
      if (!*pulled) {
        failure = std::move(pulled->error());
        break;
      }
      provider::StreamItem piece = std::move(**pulled);
      // Runs before the usage is handled, so a piece that brings both the first content and the
      // usage still gets a time to first token.
      if (piece.message && !first_content && has_content_beyond_notices(*piece.message)) {
        first_content = Clock::now();
      }
      if (piece.usage) {
        complete_timing(*piece.usage, started, first_content);
        inference::record_response_attributes(span, *piece.usage);
        // A later report replaces an earlier one, so the step carries at most one usage item for
        // the call.
        last_usage = std::move(piece.usage);
      }
      if (!piece.message) {
        continue;
      }
      Message message = std::move(*piece.message);
      // Metadata the provider already attached is kept.
      if (message.role == Role::Assistant && !message.metadata.inference) {
        message = std::move(message).with_inference_metadata(metadata);
      }
      drop_repeated_tool_requests(message, seen_requests);
      drop_repeated_thinking(message, collected);
      // A message emptied by the two filters is not emitted, unless it carries the output-limit
      // flag. That flag must survive, as it keeps the answer from being treated as empty.
      if (!message.content.empty() || message.metadata.output_token_limit_reached) {
        message = co_await context.emit_message(std::move(message));
      }
      // Collected after emitting, so the step stores the message as the emit call returned it.
      collected.push(std::move(message));
    }
  }

  // Added before the failure and cancellation branches, so tokens already reported are recorded
  // even when the answer is cut short.
  if (last_usage) {
    step.items.push_back(item::Usage{std::move(*last_usage)});
  }
  if (failure) {
    span.record("error.type", error_type(failure->kind));
    log::error(span.context(), kLogTarget, fmt::format("LLM provider error: {}", failure->display()));
    // What arrived before the failure is kept, and the error report follows it as the last
    // message.
    step = append_all(std::move(step), collected.messages());
    Message report = co_await context.emit_message(provider::message_from_provider_error(*failure));
    step.items.push_back(item::Conversation{edit::Append{std::move(report)}});
    co_return step;
  }
  // The token is tested as well, because cancellation can be requested after the last pull has
  // finished. Open requests are looked for both in the stored turn and in what this call
  // collected.
  if (cancelled || context.cancel().is_cancelled()) {
    std::span<const Message> turn(conversation.data() + *kickoff, conversation.size() - *kickoff);
    if (auto answers = inference::cancelled_tool_responses(turn, collected.messages())) {
      collected.messages().push_back(co_await context.emit_message(std::move(*answers)));
    }
  }
  // A cancelled stream may have collected nothing, which is no empty answer, so it skips this
  // branch. Otherwise blank messages are left out of the step: pieces of "\n" and " " lead to the
  // notice alone, and the turn ends.
  if (!cancelled && is_empty_answer(collected.messages())) {
    Message empty = co_await context.emit_message(reply_stream::empty_answer_message());
    step.items.push_back(item::Conversation{edit::Append{std::move(empty)}});
    step.ends_turn = true;
    co_return step;
  }
  co_return append_all(std::move(step), collected.messages());
}

InferencePtr make_llm_inference_operation(provider::ModelConfig config, provider::ProviderPtr provider,
                                          InferencePreparerPtr preparer) {
  return std::make_shared<LlmInferenceOperation>(std::move(config), std::move(provider), std::move(preparer));
}

}  // namespace tovan::state_machine
