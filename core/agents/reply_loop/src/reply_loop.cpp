/*
 * Produces one reply by going round a loop: ask the provider, stream its answer to the sink, run
 * the requested tools, store the turn's messages, then decide whether another pass is needed. The
 * state lives in one object whose conversation_ is what the provider reads; it grows as messages
 * are stored and is replaced by compaction or a retry. Events go out while a turn runs, but most
 * of its messages are stored after the stream has ended. Orderly endings pass through close(),
 * while storage and setup errors leave at once.
 */
#include "reply_loop.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <tovan/async/first_of.hpp>
#include <tovan/config/config.hpp>
#include <tovan/context_mgmt/tool_pair_summarization.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/state_machine/inference.hpp>

#include <tovan/agent/project_context.hpp>
#include <tovan/agent/stream_response.hpp>
#include <tovan/agent/tool_pair_summaries.hpp>
#include <tovan/agent/reply_telemetry.hpp>
#include <tovan/agent/response_dispatch.hpp>
#include <tovan/agent/toolshim_augmentation.hpp>

#include <tovan/agent/turn_tools.hpp>

#include "agent_messages.hpp"
#include "final_output_steps.hpp"
#include "goal_continuation.hpp"
#include "recipe_retry.hpp"
#include "tool_round.hpp"
#include "turn_context.hpp"
#include "usage_recording.hpp"

namespace tovan::agent {
namespace {

using conversation::Conversation;
using provider::ProviderError;
using provider::ProviderErrorKind;

constexpr std::string_view kReplyLoopTarget = "tovan::agents::agent";
constexpr std::uint32_t kEmptyRetryLimit = 3;

// An absent count means unknown, not zero: one known side is returned as it is, and two unknown
// sides stay unknown. The sum is formed in 64 bits and clamped, so 2147483647 + 1 stays 2147483647
// instead of overflowing.
std::optional<std::int32_t> add_counts(std::optional<std::int32_t> a, std::optional<std::int32_t> b) {
  if (a && b) {
    std::int64_t sum = std::int64_t{*a} + *b;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  }
  return a ? a : b;
}

std::optional<std::uint32_t> u32_setting(std::string_view key) {
  auto value = config::Config::global().get_param<std::uint32_t>(key);
  // Any failed read becomes nullopt, so the caller's default applies.
  if (!value) {
    return std::nullopt;
  }
  return *value;
}

// The provider-failure answers of a turn; the user reads them, the model never does. A
// failure is answered with an error item, so a run without a terminal ends as failed.
// Each kind logs from its own branch so the log line tells where it came from.
Message provider_failure_answer(const log::Context& ctx, const ProviderError& e, bool& exit_requested) {
  std::string text = e.display();
  switch (e.kind) {
  case ProviderErrorKind::NetworkError:
    log::error(ctx, kReplyLoopTarget, "Error: " + text);
    return conversation::provider_error_message(conversation::ProviderErrorClass::NetworkError, text);
  case ProviderErrorKind::CreditsExhausted: {
    log::error(ctx, kReplyLoopTarget, "Error: " + text);
    conversation::SystemNotificationContent item;
    item.notification_type = conversation::SystemNotificationType::CreditsExhausted;
    item.msg = e.top_up_url ? "Please add credits to your account, then resend your message to continue."
                            : "Please check your account with your provider to add more credits, then resend your "
                              "message to continue.";
    conversation::Json data = conversation::Json::object();
    // The key is present even without a URL, as null, so a reader of the data can rely on it.
    data["top_up_url"] = e.top_up_url ? conversation::Json(*e.top_up_url) : conversation::Json(nullptr);
    item.data = std::move(data);
    return Message::assistant().with_content(std::move(item)).with_metadata(conversation::MessageMetadata::user_only());
  }
  case ProviderErrorKind::Refusal: {
    log::error(ctx, kReplyLoopTarget, "Error: " + text);
    // A refusal is the one kind here that asks the loop to exit. The turn then bypasses goals, the
    // Stop gate and recipe retries, which would send the refused conversation again.
    exit_requested = true;
    std::string category = e.category ? fmt::format("\n\nCategory: {}", *e.category) : std::string();
    return assistant_text(fmt::format("The provider refused this request.\n\n{}{}\n\nPlease start a new session to "
                                      "continue \u2014 resending this conversation is likely to be refused again.",
                                      e.details, category));
  }
  default:
    log::error(ctx, kReplyLoopTarget, "Error: " + text);
    return conversation::provider_error_message(conversation::ProviderErrorClass::Other, text);
  }
}

// A provider that keeps its own sessions picks up the one the conversation last used.
// When it cannot, the reply goes on and such a provider hands the conversation over
// to its fresh session itself.
async::Task<void> resume_provider_session(provider::Provider& provider, const std::vector<Message>& messages,
                                          const log::Context& ctx) {
  std::string name(provider.get_name());
  auto id = tovan::state_machine::conversation::latest_provider_session_id(messages, name);
  // Without an earlier session of this provider in the history there is nothing to resume.
  if (!id) {
    co_return;
  }
  auto resumed = co_await provider.resume_session(std::move(*id));
  if (!resumed) {
    log::warn(ctx, kReplyLoopTarget, "Could not resume provider session; continuing with a handoff",
              {{"provider", name}, {"error", resumed.error().display()}});
  }
}

// Who answers this reply, recorded on its answers so a later reply can resume the
// provider's own session.
async::Task<conversation::InferenceMetadata> reply_inference(provider::Provider& provider, std::string model) {
  conversation::InferenceMetadata out;
  out.provider = std::string(provider.get_name());
  // Copied before the name is moved into the model_info call below.
  out.requested_model = model;
  provider::ModelInfo info = co_await provider.model_info(std::move(model));
  out.resolved_model = std::move(info.resolved_model);
  out.provider_session_id = provider.provider_session_id();
  co_return out;
}

// Fills in what is missing and overwrites nothing, so a message may be stamped when shown and
// again before it is stored.
void stamp_inference(Message& m, const std::optional<conversation::InferenceMetadata>& inference) {
  if (inference && m.role == conversation::Role::Assistant && !m.metadata.inference) {
    m.metadata.inference = *inference;
  }
}

// Good for a single reply: run() moves the input conversation out and the counters cover the
// entire reply, so each reply needs a new object.
class ReplyLoop {
public:
  ReplyLoop(ReplySink out, ReplyLoopInput in) : out_(std::move(out)), in_(std::move(in)) {}

  async::Task<Result<void>> run();

private:
  async::Task<void> emit(AgentEvent event) {
    // A message without an id gets one before it reaches the sink, so a front end can refer to it.
    if (auto* m = std::get_if<MessageEvent>(&event); m && !m->message.id) {
      m->message = std::move(m->message).ensure_id();
    }
    co_await out_.yield(std::move(event));
  }
  async::Task<void> emit_message(Message m) {
    AgentEvent event = MessageEvent{std::move(m)};
    co_await emit(std::move(event));
  }

  // Stores the message and adds it to the conversation.
  async::Task<Result<Message>> record(Message m) {
    // The conversation receives the stored form, and only after storing worked, so it does not run
    // ahead of the session.
    auto stored = co_await agent().persist_message(std::move(m), in_.config.id);
    if (stored) {
      conversation_.push(*stored);
    }
    co_return stored;
  }

  Agent& agent() { return *in_.agent; }
  [[nodiscard]] bool cancelled() const { return in_.cancel.is_cancelled(); }

  async::Task<Result<bool>> compact_on_overflow(const provider::ProviderPtr& provider);
  async::Task<Result<void>> close();
  // The Stop hooks on ending the reply: they let it end, block it once more (feedback
  // stored for the model), or have blocked too often (the cap notice is shown).
  enum class StopGate { Passed, Blocked, Capped };
  async::Task<Result<StopGate>> stop_gate();

  ReplySink out_;
  ReplyLoopInput in_;
  Conversation conversation_;
  std::vector<Message> initial_messages_;
  std::uint32_t turns_taken_ = 0;
  std::uint32_t max_turns_ = 0;
  // Counts overflows since the last good stream item, not over the entire reply.
  std::uint32_t compaction_attempts_ = 0;
  std::uint32_t empty_retries_ = 0;
  // This flag and the next are one-shot: each lets a single following pass go uncounted against
  // the turn limit.
  bool skip_count_after_retry_ = false;
  bool skip_count_after_stop_block_ = false;
  // Kept over recipe retries too, so the cap holds for the entire reply.
  std::uint32_t stop_hook_blocks_ = 0;
  std::uint32_t stop_hook_cap_ = 0;
  // Set once the Stop hooks have let the reply end or were capped, so that close() does not run
  // them a second time.
  bool stop_hooks_ran_ = false;
  // The user-visible text of the current turn, which goes to the Stop hooks and the trace.
  std::string turn_text_;
  conversation::Usage accumulated_;
  std::chrono::steady_clock::time_point started_;
  RetryTracker retry_;
  // False until a first provider turn has ended, so steering messages are not collected before it.
  bool provider_turn_done_ = false;
  bool goal_checked_ = false;
  bool summary_task_consumed_ = false;
  std::uint64_t tool_call_cutoff_ = 0;
  // The number of tool requests already in the history at the start, so that those made during
  // this reply can be told apart.
  std::uint64_t tool_requests_at_start_ = 0;
  std::optional<conversation::InferenceMetadata> turn_inference_;
  std::optional<std::string> project_context_;
  log::Span stream_span_;
};

// Returns true if the history was replaced and the request can be tried again, and false if the
// user has been told why it cannot. An error is returned only when storing fails.
async::Task<Result<bool>> ReplyLoop::compact_on_overflow(const provider::ProviderPtr& provider) {
  ++compaction_attempts_;
  // The first overflow compacts. If the shortened conversation overflows again before any good
  // item arrives, the count reaches 2 and the reply gives up rather than compacting forever.
  if (compaction_attempts_ >= 2) {
    log::error(stream_span_.context(), kReplyLoopTarget, "Context limit exceeded after compaction - prompt too large");
    Message still = conversation::failure_message(conversation::ErrorContentKind::ContextLengthExceeded, std::string(kStillExceededText));
    co_await emit_message(std::move(still));
    co_return false;
  }
  Message reached = inline_notice(std::string(kCompactingOnOverflowText));
  co_await emit_message(std::move(reached));
  Message progress = notice(conversation::SystemNotificationType::ProgressMessage, std::string(kCompactingProgressText));
  co_await emit_message(std::move(progress));
  auto compacted = co_await agent().compact(provider, in_.config.id, in_.model_config, conversation_.messages(), false);
  if (!compacted) {
    log::error(stream_span_.context(), kReplyLoopTarget, "Compaction failed: " + compacted.error().message());
    Message failed = conversation::failure_message(conversation::ErrorContentKind::Other,
                                    "Ran into this error trying to compact: " + compacted.error().message() +
                                        ".\n\nPlease try again or create a new session");
    co_await emit_message(std::move(failed));
    co_return false;
  }
  // The session is changed first; if that fails, the conversation in memory still has its old
  // form.
  auto replaced = co_await agent().sessions()->replace_conversation(in_.config.id, compacted->messages);
  if (!replaced) {
    co_return std::unexpected(session::to_error(replaced.error()));
  }
  if (compacted->usage) {
    // Recorded for the session, but not added to the running total of this reply.
    auto recorded = co_await record_provider_usage(agent(), in_.config.id, in_.config.schedule_id,
                                                   *compacted->usage, true);
    if (!recorded) {
      co_return std::unexpected(std::move(recorded.error()));
    }
  }
  conversation_ = Conversation(compacted->messages);
  // Sends the entire new history, because what a front end has shown so far no longer matches it.
  AgentEvent replaced_event = HistoryReplaced{conversation_.messages()};
  co_await emit(std::move(replaced_event));
  co_return true;
}

async::Task<Result<ReplyLoop::StopGate>> ReplyLoop::stop_gate() {
  if (!agent().has_hooks(HookEvent::Stop)) {
    co_return StopGate::Passed;
  }
  auto context = HookContext::make(HookEvent::Stop, in_.config.id);
  context.last_assistant_message = turn_text_;
  context.working_dir = in_.session.working_dir;
  auto denial = co_await agent().hooks()->run_blocking(std::move(context));
  // No denial means the hooks agree to the end, and they have thereby had their run.
  if (!denial) {
    stop_hooks_ran_ = true;
    co_return StopGate::Passed;
  }
  ++stop_hook_blocks_;
  // With a cap of 8, denials one to eight block and the ninth ends the reply with a notice. A cap
  // of 0 ends it at the first denial.
  if (stop_hook_blocks_ > stop_hook_cap_) {
    Message cap = stop_hook_cap_notice(denial->blocked_by, stop_hook_cap_);
    // Stored without joining conversation_: every caller ends the reply on Capped, so no further
    // request needs it.
    auto stored = co_await agent().persist_message(std::move(cap), in_.config.id);
    if (!stored) {
      co_return std::unexpected(std::move(stored.error()));
    }
    stop_hooks_ran_ = true;
    co_await emit_message(std::move(*stored));
    co_return StopGate::Capped;
  }
  // The feedback has to be in the conversation before the next pass, since it is what tells the
  // model why it may not stop yet.
  Message feedback = agent_only_user_message(stop_hook_feedback_text(denial->blocked_by, denial->reason));
  auto fed = co_await record(std::move(feedback));
  if (!fed) {
    co_return std::unexpected(std::move(fed.error()));
  }
  Message blocked = stop_hook_blocked_notice(denial->blocked_by);
  co_await emit_message(std::move(blocked));
  // The extra pass was forced by a hook, so it does not use up one of the turns.
  skip_count_after_stop_block_ = true;
  co_return StopGate::Blocked;
}

async::Task<Result<void>> ReplyLoop::close() {
  // The text itself is traced only if capturing message content is enabled; the usage below is
  // recorded either way.
  if (!turn_text_.empty() && capture_message_content_enabled()) {
    std::string output = gen_ai_output_messages(turn_text_);
    stream_span_.record("trace_output", turn_text_);
    stream_span_.record("gen_ai.output.messages", output);
    in_.reply_span.record("gen_ai.output.messages", output);
  }
  record_usage_attributes(stream_span_, accumulated_);
  record_usage_attributes(in_.reply_span, accumulated_);
  // Covers endings that did not pass the gate, such as cancellation or the turn limit. The hooks
  // are told through emit() and no answer is looked at, so they cannot hold the reply open here.
  if (!stop_hooks_ran_ && agent().has_hooks(HookEvent::Stop)) {
    auto context = HookContext::make(HookEvent::Stop, in_.config.id);
    context.last_assistant_message = turn_text_;
    context.working_dir = in_.session.working_dir;
    co_await agent().hooks()->emit(std::move(context));
  }
  co_return Result<void>{};
}

async::Task<Result<void>> ReplyLoop::run() {
  started_ = std::chrono::steady_clock::now();
  conversation_ = Conversation(std::move(in_.conversation));
  max_turns_ = max_turns(in_.config.max_turns);
  stop_hook_cap_ = stop_hook_block_cap();
  retry_.reset();
  agent().reset_repetition_monitor();
  project_context_ = project_context(in_.session.project_id);
  tool_call_cutoff_ = co_await tool_call_cutoff(agent(), in_.model_config);
  // Counted before anything new is recorded, to serve as the baseline for the summary task.
  tool_requests_at_start_ = count_tool_requests(conversation_.messages());
  {
    auto provider = agent().provider();
    if (provider) {
      // Resuming comes before the inference data is gathered, because that data includes the
      // provider's session id, which resuming may set.
      co_await resume_provider_session(**provider, conversation_.messages(), in_.reply_span.context());
      turn_inference_ = co_await reply_inference(**provider, in_.model_config.model_name);
    }
    // A missing provider is tolerated here and gives an empty name in the span; the loop below
    // reports it as an error.
    ReplyStreamSpanInput span_input{in_.config.id, provider ? std::string((*provider)->get_name()) : std::string(),
                                    agent_name(in_.session), &in_.model_config, &conversation_};
    stream_span_ = open_reply_stream_span(in_.reply_span.context(), span_input);
  }

  // The turn context is stored with the conversation but never shown.
  auto context = co_await turn_context_message(agent(), in_.config.id, turns_taken_, max_turns_,
                                              std::chrono::system_clock::now());
  if (context) {
    auto stored = co_await record(std::move(*context));
    if (!stored) {
      co_return std::unexpected(std::move(stored.error()));
    }
  }
  // Kept only for a retry to start again from.
  if (in_.config.retry_config) {
    // Taken after the turn context was recorded, so a restarted attempt still has it.
    initial_messages_ = conversation_.messages();
  }

  while (true) {
    // Cancellation counts as an orderly end: the run returns success after close().
    if (cancelled()) {
      co_return co_await close();
    }
    if (provider_turn_done_) {
      // Messages a front end sent while the last turn ran reach the model now.
      auto steering = co_await agent().take_steering_messages(in_.config.id);
      for (auto& message : steering) {
        if (agent().has_hooks(HookEvent::UserPromptSubmit)) {
          // The hook is built before the message is moved into storage below. Its outcome is not
          // looked at, so it can observe the prompt but not stop it.
          auto hook = HookContext::make(HookEvent::UserPromptSubmit, in_.config.id)
                          .with_message(conversation::agent_visible_copy(message).as_concat_text());
          co_await agent().hooks()->emit(std::move(hook));
        }
        auto stored = co_await record(std::move(message));
        if (!stored) {
          co_return std::unexpected(std::move(stored.error()));
        }
        co_await emit_message(std::move(*stored));
      }
    }
    // The model handed in its final answer during the last turn's tool calls.
    if (auto output = agent().final_output().take_if_present()) {
      turn_text_ = *output;
      Message final_message = final_output_message(*output);
      co_await emit_message(final_message);
      auto stored = co_await record(std::move(final_message));
      if (!stored) {
        co_return std::unexpected(std::move(stored.error()));
      }
      auto gate = co_await stop_gate();
      if (!gate) {
        co_return std::unexpected(std::move(gate.error()));
      }
      // The feedback is already stored, so the model gets another pass to act on it.
      if (*gate == StopGate::Blocked) {
        continue;
      }
      co_return co_await close();
    }
    // At most one flag is used up per pass, and the Stop block comes first.
    if (skip_count_after_stop_block_) {
      skip_count_after_stop_block_ = false;
    } else if (skip_count_after_retry_) {
      skip_count_after_retry_ = false;
    } else {
      ++turns_taken_;
    }
    // Counted before the request is made: with a limit of 1 the first pass runs and the second
    // ends here, and with 0 no provider request is made at all.
    if (turns_taken_ > max_turns_) {
      // Kept as the turn text so that close() reports it; the message is shown but not stored.
      turn_text_ = std::string(kTurnLimitText);
      Message limit = assistant_text(turn_text_);
      co_await emit_message(std::move(limit));
      co_return co_await close();
    }

    // Provider, tools and prompt are gathered afresh on each pass, because tool calls of the last
    // turn may have changed them.
    auto provider = agent().provider();
    if (!provider) {
      co_return std::unexpected(std::move(provider.error()));
    }
    auto tools = co_await prepare_turn_tools(agent(), in_.config.id);
    if (!tools) {
      co_return std::unexpected(std::move(tools.error()));
    }
    std::vector<provider::ToolDefinition> definitions = state_machine::tool_definitions(*tools);
    std::vector<ExtensionPromptInfo> prompt_extensions;
    auto infos = co_await agent().extensions()->get_extensions_info(std::filesystem::path(in_.session.working_dir));
    for (auto& info : infos) {
      prompt_extensions.push_back({std::move(info.name), std::move(info.instructions), info.has_resources});
    }
    const bool code_execution = co_await agent().extensions()->is_extension_enabled("code_execution");
    std::string system = agent().system_prompt(std::move(prompt_extensions), in_.session.tovan_mode,
                                               std::filesystem::path(in_.session.working_dir), code_execution);
    if (project_context_) system += "\n\n" + *project_context_;
    auto shim = apply_tool_shim_prompt(std::move(definitions), std::move(system), in_.model_config.toolshim);
    ProviderRequest request{in_.model_config, std::move(shim.prompt), {}, std::move(shim.tools)};
    request.session_id = in_.config.id;
    // Copied before the next call moves the shim tools away; the copy is needed for each piece of
    // the answer.
    const toolshim::Tools offered_shim_tools = shim.shim_tools;
    // The conversation changes only once the answer's first item is read below.
    RequestSource source = [this]() -> const std::vector<Message>& { return conversation_.messages(); };
    auto stream = std::optional<provider::MessageStreamPtr>(co_await stream_response_from_provider(
        *provider, std::move(request), std::move(source), std::move(shim.shim_tools), stream_span_.context()));
    turn_text_.clear();

    // Old tool calls are summarised beside the turn, once per reply.
    std::optional<context_mgmt::ToolPairTask> summary_task;
    if (!summary_task_consumed_) {
      std::uint64_t requests_now = count_tool_requests(conversation_.messages());
      // Compaction or a retry can leave fewer requests than at the start, and the unsigned
      // difference would then wrap. From a start of 12, a count of 15 gives 3 new ones and a count
      // of 5 gives 0.
      std::uint64_t new_requests = requests_now > tool_requests_at_start_ ? requests_now - tool_requests_at_start_ : 0;
      auto executor = co_await boost::asio::this_coro::executor;
      // Runs alongside the stream and is collected after it. If no task is returned, the next turn
      // asks again.
      summary_task = context_mgmt::maybe_summarize_tool_pairs(executor, config::Config::global(), *provider,
                                                              in_.model_config, in_.config.id,
                                                              conversation_.messages(), tool_call_cutoff_, new_requests);
    }

    // Per-turn state.
    bool tools_called = false;
    bool exit_requested = false;
    bool provider_failed = false;
    bool compacted = false;
    std::optional<provider::ProviderUsage> last_usage;
    // Gathers everything the turn will store, in order; `answer` below holds the part since the
    // last tool round.
    std::vector<Message> turn_messages;
    Conversation answer;
    // Pieces that come without an id share this one, so they belong to the same message.
    std::string answer_id = conversation::generate_message_id();
    bool round_cancelled = false;
    bool thinking_shown = false;

    while (true) {
      auto pull = (*stream)->next();
      // Races the stream against cancellation, so a provider that stalls cannot hold up the end of
      // the reply.
      auto next = co_await async::first_of(in_.cancel, std::move(pull));
      if (std::holds_alternative<async::Cancelled>(next)) {
        break;
      }
      auto& item = std::get<1>(next);
      // The result has three forms: no item is the end of the stream, an item without a value is a
      // provider failure, and the rest is a piece of the answer.
      if (!item || exit_requested) {
        break;
      }
      if (!*item) {
        provider_failed = true;
        const ProviderError& e = item->error();
        if (e.kind == ProviderErrorKind::ContextLengthExceeded) {
          auto done = co_await compact_on_overflow(*provider);
          if (!done) {
            co_return std::unexpected(std::move(done.error()));
          }
          // After a compaction the outer loop asks again with the shorter history. Otherwise the
          // user already has the explanation and the reply is to end.
          compacted = *done;
          if (!*done) {
            exit_requested = true;
          }
          break;
        }
        if (e.kind == ProviderErrorKind::Authentication) {
          log::error(stream_span_.context(), kReplyLoopTarget, "Error: " + e.display());
          Message report =
              conversation::provider_error_message(conversation::ProviderErrorClass::Authentication, e.display());
          // Unlike the failures in the other branch, this report is stored with the session as
          // well as shown.
          auto stored = co_await record(std::move(report));
          if (!stored) {
            co_return std::unexpected(std::move(stored.error()));
          }
          co_await emit_message(std::move(*stored));
        } else {
          Message answer_text = provider_failure_answer(stream_span_.context(), e, exit_requested);
          co_await emit_message(std::move(answer_text));
        }
        break;
      }
      // An item that arrived shows that the conversation fitted, so a later overflow may compact
      // again.
      compaction_attempts_ = 0;
      provider::StreamItem piece = std::move(**item);
      if (piece.usage) {
        auto recorded = co_await record_provider_usage(agent(), in_.config.id, in_.config.schedule_id,
                                                       *piece.usage, false);
        if (!recorded) {
          co_return std::unexpected(std::move(recorded.error()));
        }
        accumulated_ = merge_usage(accumulated_, recorded->usage);
        AgentEvent stats = TurnStats{*recorded, accumulated_, turns_taken_,
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              started_)};
        // Moved only after the statistics above have copied it. A later piece replaces it, so the
        // turn keeps the last usage reported.
        last_usage = std::move(*recorded);
        co_await emit(std::move(stats));
      }
      // A piece may carry usage alone.
      if (!piece.message) {
        continue;
      }
      Message m = std::move(*piece.message);
      if (!m.id) {
        m.id = answer_id;
      }
      auto ready = prepare_response_for_dispatch(m, *tools, offered_shim_tools, thinking_shown);
      std::vector<conversation::ToolRequest> requests = std::move(ready.to_run);
      // The requests run here are stored by the tool round, each beside its response.
      auto runs_here = [&](const conversation::MessageContent& c) {
        const auto* r = std::get_if<conversation::ToolRequest>(&c);
        return r && std::any_of(requests.begin(), requests.end(),
                                [&](const conversation::ToolRequest& q) { return q.id == r->id; });
      };
      Message shown = std::move(ready.message);
      // The tool round yields these requests itself, so leaving them in would show them twice.
      std::erase_if(shown.content, runs_here);
      // What the model keeps: the whole answer, with the requests in their ready form.
      Message kept = m;
      std::erase_if(kept.content, [](const conversation::MessageContent& c) {
        return std::holds_alternative<conversation::ToolRequest>(c);
      });
      // If the prepared message holds text and requests A and B, and A runs here, then `shown` is
      // now text and B. The raw requests were removed from `kept`, and B is added back in its
      // prepared form, while A arrives with the tool round.
      for (const auto& c : shown.content) {
        if (std::holds_alternative<conversation::ToolRequest>(c)) {
          kept.content.push_back(c);
        }
      }
      stamp_inference(kept, turn_inference_);
      stamp_inference(shown, turn_inference_);
      if (std::any_of(shown.content.begin(), shown.content.end(), [](const conversation::MessageContent& c) {
            return std::holds_alternative<conversation::ThinkingContent>(c) ||
                   std::holds_alternative<conversation::RedactedThinkingContent>(c);
          })) {
        // Passed to the preparation of later pieces in this turn.
        thinking_shown = true;
      }
      // A reply cut off by the output-token limit is an answer even with nothing in it:
      // kept, the turn ends there instead of asking again, and a later load shows it.
      if (!kept.content.empty() || kept.metadata.output_token_limit_reached) {
        answer.push(kept);
      }
      if (!shown.content.empty() || shown.metadata.output_token_limit_reached) {
        // Only the part visible to the user counts as turn text, and it is read before the message
        // is moved.
        turn_text_ += conversation::user_visible_copy(shown).as_concat_text();
        co_await emit_message(std::move(shown));
      }
      if (requests.empty()) {
        continue;
      }
      tools_called = true;
      // Text that came before the tool calls is moved over first, so the stored order is text,
      // then requests and responses. The emptied answer is then replaced for what follows.
      for (auto& text_message : answer.messages()) {
        turn_messages.push_back(std::move(text_message));
      }
      answer = Conversation();
      ToolRoundInput round{in_.agent,          in_.config.id, std::filesystem::path(in_.session.working_dir),
                           in_.session.tovan_mode, in_.cancel,    std::move(requests),
                           conversation_.messages()};
      round.log_context = stream_span_.context();
      // The stream is not read while the tools run. Later pieces may bring more requests, each
      // handled in a round of its own.
      auto outcome = co_await run_tool_round(out_, std::move(round));
      if (!outcome) {
        co_return std::unexpected(std::move(outcome.error()));
      }
      for (auto& message : outcome->messages) {
        // The round yielded its requests when it began; their responses follow here.
        if (message.role == conversation::Role::User) {
          co_await emit_message(message);
        }
        turn_messages.push_back(std::move(message));
      }
      // Tested after the messages were taken over, so a cancelled round keeps the results it has.
      if (outcome->cancelled) {
        round_cancelled = true;
        break;
      }
    }
    provider_turn_done_ = true;
    // Hints of folders the tool calls touched join the prompt of the next turn.
    agent().add_subdirectory_hints(std::filesystem::path(in_.session.working_dir));
    // Whatever followed the last tool round, or the entire answer if no tool ran.
    for (auto& text_message : answer.messages()) {
      turn_messages.push_back(std::move(text_message));
    }
    FinalOutputTurnEnd final_step;
    // Applies only if the model stopped on its own, since after tool calls it gets another pass
    // anyway.
    if (!tools_called && !exit_requested) {
      final_step = final_output_turn_end(agent());
      if (final_step.message) {
        if (final_step.kind == FinalOutputTurnEnd::Kind::Taken) {
          exit_requested = true;
          turn_text_ = final_step.message->as_concat_text();
        }
        // Copied into the turn before the original is moved to the sink.
        turn_messages.push_back(*final_step.message);
        co_await emit_message(std::move(*final_step.message));
      }
    }

    // Only empty answers in a row count towards the retry limit: a tool request, a
    // failure or any content starts the count again.
    if (tools_called || exit_requested || provider_failed || compacted || !turn_messages.empty()) {
      empty_retries_ = 0;
    }

    if (summary_task) {
      // A cancelled task is still waited for, and the summaries it hands back are applied before
      // this turn's messages are stored.
      if (cancelled()) {
        summary_task->abort();
      }
      // Set even if the task was aborted or gave nothing, so no second one starts in this reply.
      summary_task_consumed_ = true;
      auto summaries = co_await summary_task->wait();
      auto applied = co_await apply_tool_pair_summaries(*agent().sessions(), in_.config.id, conversation_.messages(),
                                                        std::move(summaries));
      if (!applied) {
        co_return std::unexpected(std::move(applied.error()));
      }
    }

    for (auto& message : turn_messages) {
      stamp_inference(message, turn_inference_);
    }
    // Usage of the turn goes on its last assistant message.
    if (last_usage) {
      // Searches from the end: for text, request and response the usage lands on the request, as
      // the response has the user role. Without an assistant message no metrics are sent, though
      // the usage is already recorded.
      auto it = std::find_if(turn_messages.rbegin(), turn_messages.rend(),
                             [](const Message& m) { return m.role == conversation::Role::Assistant; });
      if (it != turn_messages.rend()) {
        it->metadata.usage = message_usage_of(*last_usage);
        AgentEvent metrics = SessionMetrics{in_.config.id, it->id, *it->metadata.usage};
        co_await emit(std::move(metrics));
      }
    }
    // Stored only now, so the saved messages include their inference and usage data. If one fails,
    // those before it stay stored.
    for (auto& message : turn_messages) {
      auto stored = co_await record(std::move(message));
      if (!stored) {
        co_return std::unexpected(std::move(stored.error()));
      }
    }
    // Checked after storing, so the partial answer of a cancelled turn is kept.
    if (round_cancelled || cancelled()) {
      co_return co_await close();
    }
    // In both cases the model has something new to read, a shorter history or a nudge, and the
    // next pass counts as a turn.
    if (compacted || final_step.kind == FinalOutputTurnEnd::Kind::Nudged) {
      continue;
    }
    if (final_step.kind == FinalOutputTurnEnd::Kind::Taken) {
      // Messages sent meanwhile are answered before the reply ends.
      if (co_await agent().has_pending_steering(in_.config.id)) {
        continue;
      }
      auto gate = co_await stop_gate();
      if (!gate) {
        co_return std::unexpected(std::move(gate.error()));
      }
      if (*gate == StopGate::Blocked) {
        continue;
      }
      co_return co_await close();
    }

    if (!tools_called && !exit_requested) {
      // A failed request is not an empty answer; it has been reported and must not be retried as
      // one.
      bool answer_was_empty = !provider_failed && turn_messages.empty();
      auto goal_step = co_await continue_for_goals(agent(), in_.config.id, goal_checked_);
      if (goal_step.for_model) {
        // Recorded before the loop goes on, so the next request contains it.
        auto stored = co_await record(std::move(*goal_step.for_model));
        if (!stored) {
          co_return std::unexpected(std::move(stored.error()));
        }
      }
      if (goal_step.notice) {
        co_await emit_message(std::move(*goal_step.notice));
      }
      if (goal_step.keep_going) {
        continue;
      }
      // The Stop hooks decide first; the recipe's checks run once they let the turn end.
      if (!answer_was_empty) {
        auto gate = co_await stop_gate();
        if (!gate) {
          co_return std::unexpected(std::move(gate.error()));
        }
        // The hooks were overruled by the cap, so the reply ends without running the recipe's
        // checks.
        if (*gate == StopGate::Capped) {
          co_return co_await close();
        }
        if (*gate == StopGate::Blocked) {
          continue;
        }
      }
      // Every path through this block continues or returns, so the retry for empty answers further
      // down applies only without a recipe retry.
      if (in_.config.retry_config) {
        auto retried = co_await retry_.handle(*in_.config.retry_config);
        if (!retried) {
          log::error(stream_span_.context(), kReplyLoopTarget, fmt::format("Retry logic failed: {}", retried.error().message()));
          // A failing check is shown to the user, and the run still ends in the orderly way.
          Message failed = assistant_text(fmt::format("Retry logic encountered an error: {}", retried.error().message()));
          co_await emit_message(std::move(failed));
          co_return co_await close();
        }
        if (*retried == RetryOutcome::AttemptsExhausted && retry_.exhausted_message) {
          auto stored = co_await record(std::move(*retry_.exhausted_message));
          if (!stored) {
            co_return std::unexpected(std::move(stored.error()));
          }
          co_await emit_message(std::move(*stored));
        }
        if (*retried == RetryOutcome::Retried) {
          log::info(stream_span_.context(), kReplyLoopTarget, "Retry logic triggered, restarting agent loop");
          // Puts the session back to the snapshot first and the memory after it, so a failed write
          // does not leave memory reset alone.
          auto replaced = co_await agent().sessions()->replace_conversation(in_.config.id, initial_messages_);
          if (!replaced) {
            co_return std::unexpected(session::to_error(replaced.error()));
          }
          conversation_ = Conversation(initial_messages_);
          // The hooks approved the attempt just thrown away, so they have to be asked again about
          // the new one. The turn and block counts carry on.
          stop_hooks_ran_ = false;
          AgentEvent reset = HistoryReplaced{conversation_.messages()};
          co_await emit(std::move(reset));
          continue;
        }
        co_return co_await close();
      }
      if (answer_was_empty) {
        // With a limit of 3, the first three empty answers in a row are retried and the fourth
        // ends the turn.
        if (empty_retries_ >= kEmptyRetryLimit) {
          log::warn(stream_span_.context(), kReplyLoopTarget, "Provider returned an empty response after retries; ending turn");
          turn_text_ = std::string(kEmptyResponseText);
          // Stored, so a resumed session shows why the turn ended.
          auto stored = co_await record(assistant_text(turn_text_));
          if (!stored) {
            co_return std::unexpected(std::move(stored.error()));
          }
          co_await emit_message(std::move(*stored));
          co_return co_await close();
        }
        ++empty_retries_;
        // A retry after an empty answer is not charged to the turn limit; the limit on retries
        // keeps it bounded.
        skip_count_after_retry_ = true;
        log::warn(stream_span_.context(), kReplyLoopTarget,
                  fmt::format("Provider returned an empty response; retrying ({}/{})", empty_retries_,
                              kEmptyRetryLimit));
        continue;
      }
      co_return co_await close();
    }
    // Reached after tool calls or a requested exit. Without an exit the loop goes round, so the
    // model can read the tool results.
    if (exit_requested) {
      // Steering messages that arrived meanwhile are answered before the reply ends.
      bool steered = co_await agent().has_pending_steering(in_.config.id);
      if (!steered) {
        co_return co_await close();
      }
    }
    // Let other ready tasks run between iterations.
    auto executor = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
  }
}

}  // namespace

// An explicit value wins over the setting, even if it is 0, and 1000 applies if neither is there.
std::uint32_t max_turns(std::optional<std::uint32_t> given) {
  if (given) {
    return *given;
  }
  return u32_setting("TOVAN_MAX_TURNS").value_or(1000);
}

std::uint32_t stop_hook_block_cap() { return u32_setting("TOVAN_STOP_HOOK_BLOCK_CAP").value_or(8); }

conversation::Usage merge_usage(const conversation::Usage& a, const conversation::Usage& b) {
  conversation::Usage out;
  out.input_tokens = add_counts(a.input_tokens, b.input_tokens);
  out.output_tokens = add_counts(a.output_tokens, b.output_tokens);
  out.cache_read_input_tokens = add_counts(a.cache_read_input_tokens, b.cache_read_input_tokens);
  out.cache_write_input_tokens = add_counts(a.cache_write_input_tokens, b.cache_write_input_tokens);
  // Reported totals take precedence, and a total on one side only is carried over. With none, it
  // is derived: 10 in and 5 out merged with 3 in and 2 out gives 13 + 7 = 20. Cache counts do not
  // enter it.
  if (a.total_tokens || b.total_tokens) {
    out.total_tokens = add_counts(a.total_tokens, b.total_tokens);
  } else if (out.input_tokens || out.output_tokens) {
    out.total_tokens = add_counts(out.input_tokens, out.output_tokens);
  }
  return out;
}

// The loop object lives in this coroutine's frame, so it has to await run() here: the callbacks
// inside hold a pointer to the object.
async::Task<Result<void>> run_reply_loop(ReplySink out, ReplyLoopInput input) {
  ReplyLoop loop(std::move(out), std::move(input));
  co_return co_await loop.run();
}

}  // namespace tovan::agent
