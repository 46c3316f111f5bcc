#include "reply_loop.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <tovan/agent/log_target.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/config/config.hpp>
#include <tovan/context_mgmt/compaction.hpp>
#include <tovan/context_mgmt/tool_pair_summarization.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_writes.hpp>
#include <tovan/reply_stream/empty_answer.hpp>
#include <tovan/reply_stream/provider_session.hpp>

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
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

using conversation::Conversation;
using provider::ProviderError;
using provider::ProviderErrorKind;

constexpr std::uint32_t kEmptyRetryLimit = 3;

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
  if (!value) {
    return std::nullopt;
  }
  return *value;
}

// The provider-failure answers of a turn; the user reads them, the model never does. A
// failure is answered with an error item, so a run without a terminal ends as failed.
// Each kind logs from its own branch so the log line tells where it came from.
conversation::Message provider_failure_answer(const log::Context& ctx, const ProviderError& e, bool& exit_requested) {
  std::string text = e.display();
  switch (e.kind) {
  case ProviderErrorKind::NetworkError:
    log::error(ctx, kLogTarget, "Error: " + text);
    return conversation::provider_error_message(conversation::ProviderErrorClass::NetworkError, text);
  case ProviderErrorKind::CreditsExhausted: {
    log::error(ctx, kLogTarget, "Error: " + text);
    conversation::SystemNotificationContent item;
    item.notification_type = conversation::SystemNotificationType::CreditsExhausted;
    item.msg = e.top_up_url ? "Please add credits to your account, then resend your message to continue."
                            : "Please check your account with your provider to add more credits, then resend your "
                              "message to continue.";
    conversation::Json data = conversation::Json::object();
    data["top_up_url"] = e.top_up_url ? conversation::Json(*e.top_up_url) : conversation::Json(nullptr);
    item.data = std::move(data);
    return conversation::Message::assistant().with_content(std::move(item)).with_metadata(conversation::MessageMetadata::user_only());
  }
  case ProviderErrorKind::Refusal: {
    log::error(ctx, kLogTarget, "Error: " + text);
    exit_requested = true;
    std::string category = e.category ? fmt::format("\n\nCategory: {}", *e.category) : std::string();
    return conversation::failure_message(
        conversation::ErrorContentKind::Other,
        fmt::format("The provider refused this request.\n\n{}{}\n\nPlease start a new session to continue \u2014 "
                    "resending this conversation is likely to be refused again.",
                    e.details, category));
  }
  default:
    log::error(ctx, kLogTarget, "Error: " + text);
    return conversation::provider_error_message(conversation::ProviderErrorClass::Other, text);
  }
}

// A provider that keeps its own sessions picks up the one the conversation last used.
// When it cannot, the reply goes on and such a provider hands the conversation over
// to its fresh session itself.
async::Task<void> resume_provider_session(provider::Provider& provider, const std::vector<conversation::Message>& messages,
                                          const log::Context& ctx) {
  auto* agent = provider.agent_session();
  if (agent == nullptr) {
    co_return;
  }
  std::string name(provider.get_name());
  auto id = reply_stream::latest_provider_session_id(messages, name);
  if (!id) {
    co_return;
  }
  auto resumed = co_await agent->resume_session(std::move(*id));
  if (!resumed) {
    log::warn(ctx, kLogTarget, "Could not resume provider session; continuing with a handoff",
              {{"provider", name}, {"error", resumed.error().display()}});
  }
}

// Who answers this reply, recorded on its answers so a later reply can resume the
// provider's own session.
async::Task<conversation::InferenceMetadata> reply_inference(provider::Provider& provider, std::string model) {
  conversation::InferenceMetadata out;
  out.provider = std::string(provider.get_name());
  out.requested_model = model;
  provider::ModelInfo info = co_await provider.model_info(std::move(model));
  out.resolved_model = std::move(info.resolved_model);
  if (auto* agent = provider.agent_session()) out.provider_session_id = agent->provider_session_id();
  co_return out;
}

void stamp_inference(conversation::Message& m, const std::optional<conversation::InferenceMetadata>& inference) {
  if (inference && m.role == conversation::Role::Assistant && !m.metadata.inference) {
    m.metadata.inference = *inference;
  }
}

// What one reply keeps across its provider turns.
struct ReplyState {
  Conversation conversation;              // what the model is sent; every stored message joins it
  std::vector<conversation::Message> initial_messages;  // kept only for a recipe retry to start again from
  std::uint32_t turns_taken = 0;          // provider turns counted against `max_turns`
  std::uint32_t max_turns = 0;
  // The next turn repeats one instead of moving on (a Stop hook blocked the end, or an
  // empty answer is asked again), so it is not counted.
  bool next_turn_uncounted = false;
  // Overflow compactions since the last item the provider streamed; a second in a row gives up.
  std::uint32_t compaction_attempts = 0;
  std::uint32_t empty_retries = 0;     // empty answers in a row, up to kEmptyRetryLimit
  std::uint32_t stop_hook_blocks = 0;  // times the Stop hooks kept the reply open, up to `stop_hook_cap`
  std::uint32_t stop_hook_cap = 0;
  bool stop_hooks_ran = false;  // the gate told the Stop hooks already; closing must not tell them again
  std::string turn_text;        // the last turn's visible text: the Stop hooks and the trace read it
  conversation::Usage accumulated;  // usage of every turn so far, shown with each turn's stats
  std::chrono::steady_clock::time_point started;
  RetryTracker retry;  // the recipe's retry checks and their attempts
  // Set once a provider turn ran: messages sent meanwhile by a front end are taken from then on.
  bool steering_due = false;
  bool goal_checked = false;  // a goal is checked once per reply; set by the goal step
  // Old tool calls are summarised beside the turns until one turn's summaries are applied;
  // later turns start none.
  bool summaries_applied = false;
  std::uint64_t tool_call_cutoff = 0;        // summarise calls older than this many
  std::uint64_t tool_requests_at_start = 0;  // so only the calls of this reply count as recent
  std::optional<conversation::InferenceMetadata> inference;  // who answers, stamped on each answer
  std::optional<std::string> project_context;                // appended to every turn's system prompt
  log::Span stream_span;                                     // the reply stream's span; every log line goes in it
};

// What one provider turn produced and how it ended.
struct Turn {
  TurnToolsPtr tools;                           // offered to the model; requests for others are answered as unknown
  toolshim::Tools offered_shim_tools;           // the tool-shim's tools, when the model calls through text
  std::optional<context_mgmt::ToolPairTask> summaries;  // running beside the turn, applied once it ends
  std::vector<conversation::Message> messages;  // to store, in order: answers, tool requests and responses, notices
  Conversation answer;            // answer pieces since the last tool round
  std::string answer_id = conversation::generate_message_id();  // shared by the pieces of one answer
  std::optional<provider::ProviderUsage> last_usage;  // goes on the answer it came with
  std::vector<session::SessionWrite> usage_rows;      // the answers' ledger rows, stored with the messages
  std::optional<std::string> tool_round_answer_id;     // the answer whose tool round ran last
  FinalOutputTurnEnd final_step;                      // the recipe's final answer, taken or asked for
  bool thinking_shown = false;  // thinking already shown is left out of later pieces with requests
  bool tools_called = false;
  bool exit_requested = false;  // the reply ends after this turn (a refusal, a failed compaction, a final answer)
  bool provider_failed = false;
  bool compacted = false;  // the conversation was compacted; the turn starts again on it
  bool cancelled = false;  // a tool round saw the reply cancelled
};

// The turn's tools; none before its request is made.
const std::vector<mcp::Tool>& turn_tools(const Turn& turn) {
  static const std::vector<mcp::Tool> none;
  return turn.tools ? turn.tools->tools : none;
}

// How a step leaves the reply: go on with the next step, start the next turn, or end.
enum class Next { Go, NextTurn, End };

class ReplyLoop {
public:
  ReplyLoop(reply_stream::ReplySink out, ReplyLoopInput in) : out_(std::move(out)), in_(std::move(in)) {}

  // begin, then per turn: start it, read the answer (running its tools), store it, decide.
  async::Task<Result<void>> run() {
    TOVAN_CO_TRY_VOID(co_await begin());
    while (true) {
      TOVAN_CO_TRY(auto started, co_await start_turn());
      if (started == Next::End) {
        co_return co_await close();
      }
      if (started == Next::NextTurn) {
        continue;
      }
      Turn turn;
      auto reading = read_answer(turn);
      auto read = co_await std::move(reading);
      if (!read) {
        // The usage of an answer whose turn failed later is still the session's.
        auto storing = store_writes(std::move(turn.usage_rows));
        (void)co_await std::move(storing);
        co_return read;
      }
      TOVAN_CO_TRY_VOID(co_await store_turn(turn));
      TOVAN_CO_TRY(auto next, co_await after_turn(turn));
      if (next == Next::End) {
        co_return co_await close();
      }
      if (next == Next::NextTurn) {
        continue;
      }
      // Let other ready tasks run between turns.
      auto executor = co_await boost::asio::this_coro::executor;
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }
  }

private:
  async::Task<void> emit(reply_stream::AgentEvent event) {
    if (auto* m = std::get_if<reply_stream::MessageEvent>(&event); m && !m->message.id) {
      m->message = std::move(m->message).ensure_id();
    }
    co_await out_.yield(std::move(event));
  }
  async::Task<void> emit_message(conversation::Message m) {
    reply_stream::AgentEvent event = reply_stream::MessageEvent{std::move(m)};
    co_await emit(std::move(event));
  }

  // Stores the message and adds it to the conversation.
  async::Task<Result<conversation::Message>> record(conversation::Message m) {
    auto stored = co_await agent().persist_message(std::move(m), in_.config.id);
    if (stored) {
      s_.conversation.push(*stored);
    }
    co_return stored;
  }
  // Stores the writes in one commit.
  async::Task<Result<void>> store_writes(std::vector<session::SessionWrite> writes) {
    if (writes.empty()) co_return Result<void>{};
    auto writing = agent().sessions()->write_together(std::move(writes));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(session::to_error(written.error()));
    co_return Result<void>{};
  }
  // Stores the message, then shows it as stored.
  async::Task<Result<void>> record_and_show(conversation::Message m) {
    TOVAN_CO_TRY(auto stored, co_await record(std::move(m)));
    co_await emit_message(std::move(stored));
    co_return Result<void>{};
  }

  Agent& agent() { return *in_.agent; }
  [[nodiscard]] bool cancelled() const { return in_.cancel.is_cancelled(); }

  async::Task<Result<void>> begin();
  async::Task<Result<Next>> start_turn();
  async::Task<Result<void>> take_steering();
  async::Task<Result<provider::MessageStreamPtr>> open_answer(const provider::ProviderPtr& provider, Turn& turn);
  async::Task<Result<void>> read_answer(Turn& turn);
  async::Task<Result<void>> take_failure(Turn& turn, const provider::ProviderPtr& provider, const ProviderError& e);
  async::Task<Result<void>> take_usage(Turn& turn, const provider::ProviderUsage& usage);
  async::Task<Result<void>> take_message(Turn& turn, conversation::Message m);
  async::Task<Result<void>> run_tools(Turn& turn, std::vector<conversation::ToolRequest> requests);
  async::Task<Result<void>> store_turn(Turn& turn);
  async::Task<Result<Next>> after_turn(const Turn& turn);
  async::Task<Result<Next>> after_final_answer();
  async::Task<Result<Next>> after_plain_answer(const Turn& turn);
  async::Task<Result<Next>> recipe_retry();
  async::Task<Result<Next>> retry_empty_answer();
  async::Task<Result<bool>> compact_on_overflow(const provider::ProviderPtr& provider);
  async::Task<Result<void>> close();
  // The Stop hooks on ending the reply: they let it end, block it once more (feedback
  // stored for the model), or have blocked too often (the cap notice is shown).
  enum class StopGate { Passed, Blocked, Capped };
  async::Task<Result<StopGate>> stop_gate();

  reply_stream::ReplySink out_;
  ReplyLoopInput in_;
  ReplyState s_;
};

async::Task<Result<void>> ReplyLoop::begin() {
  s_.started = std::chrono::steady_clock::now();
  s_.conversation = Conversation(std::move(in_.conversation));
  s_.max_turns = max_turns(in_.config.max_turns);
  s_.stop_hook_cap = stop_hook_block_cap();
  s_.retry.reset();
  agent().reset_repetition_monitor();
  s_.project_context = project_context(in_.session.project_id);
  s_.tool_call_cutoff = co_await tool_call_cutoff(agent(), in_.model_config);
  s_.tool_requests_at_start = count_tool_requests(s_.conversation.messages());
  auto provider = agent().provider();
  if (provider) {
    co_await resume_provider_session(**provider, s_.conversation.messages(), in_.reply_span.context());
    s_.inference = co_await reply_inference(**provider, in_.model_config.model_name);
    // Once the reply is under way: a compaction before it has run, and a reply that
    // never starts names nothing.
    auto executor = co_await boost::asio::this_coro::executor;
    agent().start_session_naming(executor, in_.config.id, *provider);
  }
  ReplyStreamSpanInput span_input{in_.config.id, provider ? std::string((*provider)->get_name()) : std::string(),
                                  agent_name(in_.session), &in_.model_config, &s_.conversation};
  s_.stream_span = open_reply_stream_span(in_.reply_span.context(), span_input);

  // The turn context is stored with the conversation but never shown.
  auto context = co_await turn_context_message(agent(), in_.config.id, s_.turns_taken, s_.max_turns,
                                              std::chrono::system_clock::now());
  if (context) {
    TOVAN_CO_TRY_VOID(co_await record(std::move(*context)));
  }
  if (in_.config.retry_config) {
    s_.initial_messages = s_.conversation.messages();
  }
  co_return Result<void>{};
}

// Before a provider turn: what front ends sent meanwhile, a final answer handed in during
// the last tool round, and the turn limit.
async::Task<Result<Next>> ReplyLoop::start_turn() {
  if (cancelled()) {
    co_return Next::End;
  }
  if (s_.steering_due) {
    TOVAN_CO_TRY_VOID(co_await take_steering());
  }
  if (auto output = agent().final_output().take_if_present()) {
    s_.turn_text = *output;
    conversation::Message final_message = final_output_message(*output);
    co_await emit_message(final_message);
    TOVAN_CO_TRY_VOID(co_await record(std::move(final_message)));
    TOVAN_CO_TRY(auto gate, co_await stop_gate());
    co_return gate == StopGate::Blocked ? Next::NextTurn : Next::End;
  }
  if (s_.next_turn_uncounted) {
    s_.next_turn_uncounted = false;
  } else {
    ++s_.turns_taken;
  }
  if (s_.turns_taken > s_.max_turns) {
    s_.turn_text = std::string(kTurnLimitText);
    conversation::Message limit = turn_limit_message();
    co_await emit_message(std::move(limit));
    co_return Next::End;
  }
  co_return Next::Go;
}

// Messages a front end sent while the last turn ran reach the model now.
async::Task<Result<void>> ReplyLoop::take_steering() {
  auto steering = co_await agent().take_steering_messages(in_.config.id);
  for (auto& message : steering) {
    if (agent().has_hooks(HookEvent::UserPromptSubmit)) {
      auto hook = HookContext::make(HookEvent::UserPromptSubmit, in_.config.id)
                      .with_message(conversation::agent_visible_copy(message).as_concat_text());
      co_await agent().hooks()->emit(std::move(hook));
    }
    TOVAN_CO_TRY_VOID(co_await record_and_show(std::move(message)));
  }
  co_return Result<void>{};
}

// The turn's request (tools, system prompt, tool shim) sent to the provider; old tool
// calls start being summarised beside it, once per reply.
async::Task<Result<provider::MessageStreamPtr>> ReplyLoop::open_answer(const provider::ProviderPtr& provider,
                                                                       Turn& turn) {
  TOVAN_CO_TRY(auto tools, co_await prepare_turn_tools(agent(), in_.config.id));
  turn.tools = std::move(tools);
  std::vector<ExtensionPromptInfo> prompt_extensions;
  auto infos = co_await agent().extensions()->get_extensions_info(std::filesystem::path(in_.session.working_dir));
  for (auto& info : infos) {
    prompt_extensions.push_back({std::move(info.name), std::move(info.instructions), info.has_resources});
  }
  const bool code_execution = co_await agent().extensions()->is_extension_enabled("code_execution");
  std::string system = agent().system_prompt(std::move(prompt_extensions), in_.session.tovan_mode,
                                             std::filesystem::path(in_.session.working_dir), code_execution);
  if (s_.project_context) system += "\n\n" + *s_.project_context;
  // Without the shim the request holds the turn's shared wire form, not a copy.
  const bool toolshim = in_.model_config.toolshim;
  auto shim = apply_tool_shim_prompt(toolshim ? turn.tools->definitions : std::vector<provider::ToolDefinition>{},
                                     std::move(system), toolshim);
  ProviderRequest request{in_.model_config, std::move(shim.prompt), {}, std::move(shim.tools)};
  if (!toolshim) {
    request.shared_tools = {turn.tools, &turn.tools->definitions};
  }
  request.session_id = in_.config.id;
  turn.offered_shim_tools = shim.shim_tools;
  // The conversation changes only once the answer's first item is read.
  RequestSource source = [this]() -> const std::vector<conversation::Message>& { return s_.conversation.messages(); };
  provider::MessageStreamPtr stream = co_await stream_response_from_provider(
      provider, std::move(request), std::move(source), std::move(shim.shim_tools), s_.stream_span.context());
  s_.turn_text.clear();
  if (!s_.summaries_applied) {
    std::uint64_t requests_now = count_tool_requests(s_.conversation.messages());
    std::uint64_t new_requests =
        requests_now > s_.tool_requests_at_start ? requests_now - s_.tool_requests_at_start : 0;
    auto executor = co_await boost::asio::this_coro::executor;
    turn.summaries = context_mgmt::maybe_summarize_tool_pairs(executor, config::Config::global(), provider,
                                                              in_.model_config, in_.config.id,
                                                              s_.conversation.messages(), s_.tool_call_cutoff,
                                                              new_requests);
  }
  co_return stream;
}

// The provider's answer item by item, each tool round run as its requests arrive; a
// failure, a cancellation or a cancelled round ends the reading.
async::Task<Result<void>> ReplyLoop::read_answer(Turn& turn) {
  TOVAN_CO_TRY(auto provider, agent().provider());
  TOVAN_CO_TRY(auto stream, co_await open_answer(provider, turn));
  while (!turn.cancelled) {
    auto pull = (stream)->next();
    auto next = co_await async::first_of(in_.cancel, std::move(pull));
    if (std::holds_alternative<async::Cancelled>(next)) {
      break;
    }
    auto& item = std::get<1>(next);
    if (!item || turn.exit_requested) {
      break;
    }
    if (!*item) {
      TOVAN_CO_TRY_VOID(co_await take_failure(turn, provider, item->error()));
      break;
    }
    s_.compaction_attempts = 0;
    provider::StreamItem piece = std::move(**item);
    if (piece.usage) {
      TOVAN_CO_TRY_VOID(co_await take_usage(turn, *piece.usage));
    }
    if (piece.message) {
      TOVAN_CO_TRY_VOID(co_await take_message(turn, std::move(*piece.message)));
    }
  }
  s_.steering_due = true;
  // Hints of folders the tool calls touched join the prompt of the next turn.
  agent().add_subdirectory_hints(std::filesystem::path(in_.session.working_dir));
  for (auto& text_message : turn.answer.messages()) {
    turn.messages.push_back(std::move(text_message));
  }
  if (!turn.tools_called && !turn.exit_requested) {
    turn.final_step = final_output_turn_end(agent());
    if (turn.final_step.message) {
      if (turn.final_step.kind == FinalOutputTurnEnd::Kind::Taken) {
        turn.exit_requested = true;
        s_.turn_text = turn.final_step.message->as_concat_text();
      }
      turn.messages.push_back(*turn.final_step.message);
      co_await emit_message(std::move(*turn.final_step.message));
    }
  }
  co_return Result<void>{};
}

// An overflow compacts and starts the turn again; other failures are answered to the user.
async::Task<Result<void>> ReplyLoop::take_failure(Turn& turn, const provider::ProviderPtr& provider,
                                                  const ProviderError& e) {
  turn.provider_failed = true;
  if (e.kind == ProviderErrorKind::ContextLengthExceeded) {
    TOVAN_CO_TRY(auto done, co_await compact_on_overflow(provider));
    turn.compacted = done;
    turn.exit_requested = !done;
    co_return Result<void>{};
  }
  if (e.kind == ProviderErrorKind::Authentication) {
    log::error(s_.stream_span.context(), kLogTarget, "Error: " + e.display());
    conversation::Message report = conversation::provider_error_message(conversation::ProviderErrorClass::Authentication, e.display());
    co_return co_await record_and_show(std::move(report));
  }
  conversation::Message answer_text = provider_failure_answer(s_.stream_span.context(), e, turn.exit_requested);
  co_await emit_message(std::move(answer_text));
  co_return Result<void>{};
}

// The ledger row waits for the turn's messages, to be stored in their commit.
async::Task<Result<void>> ReplyLoop::take_usage(Turn& turn, const provider::ProviderUsage& usage) {
  TOVAN_CO_TRY(PricedUsage priced, co_await price_provider_usage(agent(), in_.config.id, in_.config.schedule_id, usage));
  turn.usage_rows.push_back(session::SessionWrite{std::move(priced.record)});
  provider::ProviderUsage recorded = std::move(priced.usage);
  s_.accumulated = merge_usage(s_.accumulated, recorded.usage);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s_.started);
  reply_stream::AgentEvent stats = reply_stream::TurnStats{recorded, s_.accumulated, s_.turns_taken, elapsed};
  turn.last_usage = std::move(recorded);
  co_await emit(std::move(stats));
  co_return Result<void>{};
}

// One piece of the answer: what the model keeps, what the user is shown, and the
// requests run here.
async::Task<Result<void>> ReplyLoop::take_message(Turn& turn, conversation::Message m) {
  if (!m.id) {
    m.id = turn.answer_id;
  }
  auto ready = prepare_response_for_dispatch(m, turn_tools(turn), turn.offered_shim_tools, turn.thinking_shown);
  std::vector<conversation::ToolRequest> requests = std::move(ready.to_run);
  // The requests run here are stored by the tool round, each beside its response.
  auto runs_here = [&](const conversation::MessageContent& c) {
    const auto* r = std::get_if<conversation::ToolRequest>(&c);
    return r && std::any_of(requests.begin(), requests.end(),
                            [&](const conversation::ToolRequest& q) { return q.id == r->id; });
  };
  conversation::Message shown = std::move(ready.message);
  std::erase_if(shown.content, runs_here);
  // What the model keeps: the whole answer, with the requests in their ready form.
  conversation::Message kept = m;
  std::erase_if(kept.content, [](const conversation::MessageContent& c) {
    return std::holds_alternative<conversation::ToolRequest>(c);
  });
  for (const auto& c : shown.content) {
    if (std::holds_alternative<conversation::ToolRequest>(c)) {
      kept.content.push_back(c);
    }
  }
  stamp_inference(kept, s_.inference);
  stamp_inference(shown, s_.inference);
  if (std::any_of(shown.content.begin(), shown.content.end(), [](const conversation::MessageContent& c) {
        return std::holds_alternative<conversation::ThinkingContent>(c) ||
               std::holds_alternative<conversation::RedactedThinkingContent>(c);
      })) {
    turn.thinking_shown = true;
  }
  // A reply cut off by the output-token limit is an answer even with nothing in it:
  // kept, the turn ends there instead of asking again, and a later load shows it.
  if (!kept.content.empty() || kept.metadata.output_token_limit_reached) {
    turn.answer.push(kept);
  }
  if (!shown.content.empty() || shown.metadata.output_token_limit_reached) {
    s_.turn_text += conversation::user_visible_copy(shown).as_concat_text();
    co_await emit_message(std::move(shown));
  }
  if (requests.empty()) {
    co_return Result<void>{};
  }
  turn.tool_round_answer_id = m.id;
  co_return co_await run_tools(turn, std::move(requests));
}

async::Task<Result<void>> ReplyLoop::run_tools(Turn& turn, std::vector<conversation::ToolRequest> requests) {
  turn.tools_called = true;
  for (auto& text_message : turn.answer.messages()) {
    turn.messages.push_back(std::move(text_message));
  }
  turn.answer = Conversation();
  ToolRoundInput round{in_.agent,          in_.config.id, std::filesystem::path(in_.session.working_dir),
                       in_.session.tovan_mode, in_.cancel,    std::move(requests),
                       s_.conversation.messages()};
  round.log_context = s_.stream_span.context();
  TOVAN_CO_TRY(auto outcome, co_await run_tool_round(out_, std::move(round)));
  for (auto& message : outcome.messages) {
    // The round yielded its requests when it began; their responses follow here.
    if (message.role == conversation::Role::User) {
      co_await emit_message(message);
    }
    turn.messages.push_back(std::move(message));
  }
  turn.cancelled = outcome.cancelled;
  co_return Result<void>{};
}

// The turn's summaries applied, its messages stamped and stored, usage on its last answer.
async::Task<Result<void>> ReplyLoop::store_turn(Turn& turn) {
  // Only empty answers in a row count towards the retry limit: a tool request, a
  // failure or any content starts the count again.
  if (turn.tools_called || turn.exit_requested || turn.provider_failed || turn.compacted || !turn.messages.empty()) {
    s_.empty_retries = 0;
  }
  if (turn.summaries) {
    if (cancelled()) {
      turn.summaries->abort();
    }
    s_.summaries_applied = true;
    auto summaries = co_await turn.summaries->wait();
    TOVAN_CO_TRY_VOID(co_await apply_tool_pair_summaries(*agent().sessions(), in_.config.id, s_.conversation.messages(),
                                                      std::move(summaries)));
  }
  for (auto& message : turn.messages) {
    stamp_inference(message, s_.inference);
  }
  if (turn.last_usage) {
    if (auto attached = attach_turn_usage(turn.messages, *turn.last_usage, turn.tool_round_answer_id, in_.config.id)) {
      reply_stream::AgentEvent metrics = std::move(*attached);
      co_await emit(std::move(metrics));
    }
  }
  // The usage and every message of the turn in one commit, in the order they came.
  std::vector<session::SessionWrite> writes = std::move(turn.usage_rows);
  for (auto& message : turn.messages) {
    message = std::move(message).ensure_id();
    writes.push_back(session::SessionWrite{session::MessageAppend{in_.config.id, message}});
  }
  TOVAN_CO_TRY_VOID(co_await store_writes(std::move(writes)));
  for (auto& message : turn.messages) s_.conversation.push(std::move(message));
  co_return Result<void>{};
}

// Whether the reply goes on after a stored turn.
async::Task<Result<Next>> ReplyLoop::after_turn(const Turn& turn) {
  if (turn.cancelled || cancelled()) {
    co_return Next::End;
  }
  if (turn.compacted || turn.final_step.kind == FinalOutputTurnEnd::Kind::Nudged) {
    co_return Next::NextTurn;
  }
  if (turn.final_step.kind == FinalOutputTurnEnd::Kind::Taken) {
    co_return co_await after_final_answer();
  }
  if (!turn.tools_called && !turn.exit_requested) {
    co_return co_await after_plain_answer(turn);
  }
  if (turn.exit_requested) {
    // Steering messages that arrived meanwhile are answered before the reply ends.
    bool steered = co_await agent().has_pending_steering(in_.config.id);
    if (!steered) {
      co_return Next::End;
    }
  }
  co_return Next::Go;
}

async::Task<Result<Next>> ReplyLoop::after_final_answer() {
  // Messages sent meanwhile are answered before the reply ends.
  if (co_await agent().has_pending_steering(in_.config.id)) {
    co_return Next::NextTurn;
  }
  TOVAN_CO_TRY(auto gate, co_await stop_gate());
  co_return gate == StopGate::Blocked ? Next::NextTurn : Next::End;
}

// An answer without tool calls: goals, the Stop hooks, the recipe's retry checks and
// the empty-answer retry each may keep the reply going.
async::Task<Result<Next>> ReplyLoop::after_plain_answer(const Turn& turn) {
  const bool answer_was_empty = !turn.provider_failed && turn.messages.empty();
  auto goal_step = co_await continue_for_goals(agent(), in_.config.id, s_.goal_checked);
  if (goal_step.for_model) {
    TOVAN_CO_TRY_VOID(co_await record(std::move(*goal_step.for_model)));
  }
  if (goal_step.notice) {
    co_await emit_message(std::move(*goal_step.notice));
  }
  if (goal_step.keep_going) {
    co_return Next::NextTurn;
  }
  // The Stop hooks decide first; the recipe's checks run once they let the turn end.
  if (!answer_was_empty) {
    TOVAN_CO_TRY(auto gate, co_await stop_gate());
    if (gate == StopGate::Capped) {
      co_return Next::End;
    }
    if (gate == StopGate::Blocked) {
      co_return Next::NextTurn;
    }
  }
  if (in_.config.retry_config) {
    co_return co_await recipe_retry();
  }
  if (answer_was_empty) {
    co_return co_await retry_empty_answer();
  }
  co_return Next::End;
}

async::Task<Result<Next>> ReplyLoop::recipe_retry() {
  auto retried = co_await s_.retry.handle(*in_.config.retry_config);
  if (!retried) {
    log::error(s_.stream_span.context(), kLogTarget,
               fmt::format("Retry logic failed: {}", retried.error().message()));
    conversation::Message failed = conversation::failure_message(
        conversation::ErrorContentKind::Other, fmt::format("Retry logic encountered an error: {}", retried.error().message()));
    co_await emit_message(std::move(failed));
    co_return Next::End;
  }
  if (*retried == RetryOutcome::AttemptsExhausted && s_.retry.exhausted_message) {
    TOVAN_CO_TRY_VOID(co_await record_and_show(std::move(*s_.retry.exhausted_message)));
  }
  if (*retried != RetryOutcome::Retried) {
    co_return Next::End;
  }
  log::info(s_.stream_span.context(), kLogTarget, "Retry logic triggered, restarting agent loop");
  auto replaced = co_await agent().sessions()->replace_conversation(in_.config.id, s_.initial_messages);
  if (!replaced) {
    co_return std::unexpected(session::to_error(replaced.error()));
  }
  s_.conversation = Conversation(s_.initial_messages);
  s_.stop_hooks_ran = false;
  reply_stream::AgentEvent reset = reply_stream::HistoryReplaced{s_.conversation.messages()};
  co_await emit(std::move(reset));
  co_return Next::NextTurn;
}

async::Task<Result<Next>> ReplyLoop::retry_empty_answer() {
  if (s_.empty_retries >= kEmptyRetryLimit) {
    log::warn(s_.stream_span.context(), kLogTarget, "Provider returned an empty response after retries; ending turn");
    s_.turn_text = std::string(reply_stream::kEmptyResponseText);
    // Stored, so a resumed session shows why the turn ended.
    TOVAN_CO_TRY_VOID(co_await record_and_show(reply_stream::empty_answer_message()));
    co_return Next::End;
  }
  ++s_.empty_retries;
  s_.next_turn_uncounted = true;
  log::warn(s_.stream_span.context(), kLogTarget,
            fmt::format("Provider returned an empty response; retrying ({}/{})", s_.empty_retries, kEmptyRetryLimit));
  co_return Next::NextTurn;
}

async::Task<Result<bool>> ReplyLoop::compact_on_overflow(const provider::ProviderPtr& provider) {
  ++s_.compaction_attempts;
  if (s_.compaction_attempts >= 2) {
    log::error(s_.stream_span.context(), kLogTarget, "Context limit exceeded after compaction - prompt too large");
    conversation::Message still = conversation::failure_message(conversation::ErrorContentKind::ContextLengthExceeded, std::string(kStillExceededText));
    co_await emit_message(std::move(still));
    co_return false;
  }
  conversation::Message reached = inline_notice(std::string(kCompactingOnOverflowText));
  co_await emit_message(std::move(reached));
  conversation::Message progress = notice(conversation::SystemNotificationType::ProgressMessage, std::string(context_mgmt::kCompactingProgressText));
  co_await emit_message(std::move(progress));
  auto compacted = co_await agent().compact(provider, in_.config.id, in_.model_config, s_.conversation.messages(), false);
  if (!compacted) {
    log::error(s_.stream_span.context(), kLogTarget, "Compaction failed: " + compacted.error().message());
    conversation::Message failed = conversation::failure_message(conversation::ErrorContentKind::Other,
                                                                   context_mgmt::compaction_failure_text(compacted.error().message()));
    co_await emit_message(std::move(failed));
    co_return false;
  }
  auto replaced = co_await agent().sessions()->replace_conversation(in_.config.id, compacted->messages);
  if (!replaced) {
    co_return std::unexpected(session::to_error(replaced.error()));
  }
  if (compacted->usage) {
    TOVAN_CO_TRY_VOID(co_await record_compaction_usage(agent(), in_.config.id, in_.config.schedule_id, *compacted));
  }
  s_.conversation = Conversation(compacted->messages);
  reply_stream::AgentEvent replaced_event = reply_stream::HistoryReplaced{s_.conversation.messages()};
  co_await emit(std::move(replaced_event));
  co_return true;
}

async::Task<Result<ReplyLoop::StopGate>> ReplyLoop::stop_gate() {
  if (!agent().has_hooks(HookEvent::Stop)) {
    co_return StopGate::Passed;
  }
  auto context = HookContext::make(HookEvent::Stop, in_.config.id);
  context.last_assistant_message = s_.turn_text;
  context.working_dir = in_.session.working_dir;
  auto denial = co_await agent().hooks()->run_blocking(std::move(context));
  if (!denial) {
    s_.stop_hooks_ran = true;
    co_return StopGate::Passed;
  }
  ++s_.stop_hook_blocks;
  if (s_.stop_hook_blocks > s_.stop_hook_cap) {
    conversation::Message cap = stop_hook_cap_notice(denial->blocked_by, s_.stop_hook_cap);
    TOVAN_CO_TRY(auto stored, co_await agent().persist_message(std::move(cap), in_.config.id));
    s_.stop_hooks_ran = true;
    co_await emit_message(std::move(stored));
    co_return StopGate::Capped;
  }
  conversation::Message feedback = agent_only_user_message(stop_hook_feedback_text(denial->blocked_by, denial->reason));
  TOVAN_CO_TRY_VOID(co_await record(std::move(feedback)));
  conversation::Message blocked = stop_hook_blocked_notice(denial->blocked_by);
  co_await emit_message(std::move(blocked));
  s_.next_turn_uncounted = true;
  co_return StopGate::Blocked;
}

async::Task<Result<void>> ReplyLoop::close() {
  if (!s_.turn_text.empty() && capture_message_content_enabled()) {
    std::string output = gen_ai_output_messages(s_.turn_text);
    s_.stream_span.record("trace_output", s_.turn_text);
    s_.stream_span.record("gen_ai.output.messages", output);
    in_.reply_span.record("gen_ai.output.messages", output);
  }
  record_usage_attributes(s_.stream_span, s_.accumulated);
  record_usage_attributes(in_.reply_span, s_.accumulated);
  if (!s_.stop_hooks_ran && agent().has_hooks(HookEvent::Stop)) {
    auto context = HookContext::make(HookEvent::Stop, in_.config.id);
    context.last_assistant_message = s_.turn_text;
    context.working_dir = in_.session.working_dir;
    co_await agent().hooks()->emit(std::move(context));
  }
  co_return Result<void>{};
}

}  // namespace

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
  if (a.total_tokens || b.total_tokens) {
    out.total_tokens = add_counts(a.total_tokens, b.total_tokens);
  } else if (out.input_tokens || out.output_tokens) {
    out.total_tokens = add_counts(out.input_tokens, out.output_tokens);
  }
  return out;
}

async::Task<Result<void>> run_reply_loop(reply_stream::ReplySink out, ReplyLoopInput input) {
  ReplyLoop loop(std::move(out), std::move(input));
  co_return co_await loop.run();
}

}  // namespace tovan::agent
