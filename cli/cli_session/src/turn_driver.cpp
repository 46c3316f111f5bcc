#include <algorithm>
#include <cctype>
#include <ostream>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/agent_hooks.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/cli_session/interrupt_watcher.hpp>
#include <tovan/cli_session/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/message_rendering.hpp>
#include <tovan/output/session_lines.hpp>
#include <tovan/output/status_hook.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/thinking.hpp>

#include "turn.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli_session {

namespace {

bool has_visible_text(const conversation::Message& message) {
  return std::any_of(message.content.begin(), message.content.end(), [](const conversation::MessageContent& item) {
    const auto* text = std::get_if<conversation::TextContent>(&item);
    return text && std::any_of(text->text.begin(), text->text.end(),
                               [](unsigned char c) { return !std::isspace(c); });
  });
}

bool has_text(const conversation::Message& message) {
  return message.metadata.user_visible &&
         std::any_of(message.content.begin(), message.content.end(), [](const conversation::MessageContent& item) {
           return std::holds_alternative<conversation::TextContent>(item);
         });
}

template <class Data>
const Data* first_action(const conversation::Message& message) {
  for (const auto& item : message.content) {
    if (const auto* action = std::get_if<conversation::ActionRequired>(&item)) {
      if (const auto* data = std::get_if<Data>(&action->data)) {
        return data;
      }
    }
  }
  return nullptr;
}

// The tool of a response: the latest valid request with its id, searched from the last
// message back.
std::string tool_name_of(const conversation::Conversation& conversation, const std::string& id) {
  const auto& messages = conversation.messages();
  for (auto m = messages.rbegin(); m != messages.rend(); ++m) {
    for (const auto& item : m->content) {
      const auto* request = std::get_if<conversation::ToolRequest>(&item);
      if (request && request->id == id && request->tool_call) {
        return request->tool_call->name;
      }
    }
  }
  return "unknown";
}

void log_tool_calls(const conversation::Conversation& conversation, const conversation::Message& message) {
  for (const auto& item : message.content) {
    if (const auto* request = std::get_if<conversation::ToolRequest>(&item)) {
      if (request->tool_call) {
        log::info(kLogTarget, "Tool call started",
                  {{"monotonic_counter.tovan.tool_calls", 1}, {"tool_name", request->tool_call->name}});
      }
    } else if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
      log::info(kLogTarget, "Tool call completed",
                {{"monotonic_counter.tovan.tool_completions", 1},
                 {"tool_name", tool_name_of(conversation, response->id)},
                 {"result", response->tool_result ? "success" : "error"}});
    }
  }
}

bool asks_for_tools(const conversation::Message& message) {
  return std::ranges::any_of(message.content, [](const conversation::MessageContent& c) {
    return std::holds_alternative<conversation::ToolRequest>(c);
  });
}

// Writes the message held back for what follows it, once something has.
void release_held(Turn& turn) {
  if (!turn.held) return;
  write_headless_event(MessageEvent{std::move(*turn.held)}, turn.session.services.output);
  turn.held.reset();
}

// Without a terminal the failure a turn ends on is said once, where a stream error is:
// on standard error when the run ends (`finish_turn`), not on standard output as well.
// A failure the turn recovered from is no failure of the run.
void drop_failures(conversation::Message& shown) {
  std::erase_if(shown.content, [](const conversation::MessageContent& item) {
    return conversation::reported_failure(item).has_value();
  });
}

async::Task<Flow> on_message(Turn& turn, conversation::Message message, std::optional<std::string> failure) {
  if (!turn.first_text && has_visible_text(message)) {
    turn.first_text = Turn::Clock::now();
  }
  // A question to the user starts below the streamed text. Without a terminal an approval
  // ends the turn: the tool request held back for it is never written.
  if (const auto* confirmation = first_action<conversation::ToolConfirmation>(message)) {
    output::flush_streamed_text(turn.buffer);
    if (turn.interactive) release_held(turn);
    co_return co_await answer_tool_confirmation(turn, *confirmation);
  }
  release_held(turn);
  if (const auto* elicitation = first_action<conversation::Elicitation>(message)) {
    output::flush_streamed_text(turn.buffer);
    co_return co_await answer_elicitation(turn, *elicitation);
  }
  CliSession& session = turn.session;
  // A slash command's answer comes after the message it was sent, handed back with its
  // stored id: that copy takes the place of the one sent, and the terminal does not print
  // what the user typed a second time.
  auto& messages = session.conversation.messages();
  const auto echoes_last = [&](const conversation::Message& last) {
    if (turn.handed_over) return last.id == turn.handed_over && message.id == turn.handed_over;
    return !last.id && last.content == message.content;
  };
  if (message.role == conversation::Role::User && !messages.empty() && messages.back().role == conversation::Role::User &&
      echoes_last(messages.back())) {
    turn.handed_over.reset();
    messages.back() = message;
    if (turn.stream_json()) write_headless_event(MessageEvent{std::move(message)}, session.services.output);
    co_return Flow::next();
  }
  log_tool_calls(session.conversation, message);
  std::optional<conversation::Message> shown;
  // Without a terminal the failure is said on standard error when the run ends, like the
  // turn's own failures: a document or a stream of events still carries the message.
  const bool said_at_end = failure && !turn.interactive;
  if (said_at_end) turn.request_failure = std::move(failure);
  if (!turn.json() && !(said_at_end && turn.mode == OutputFormat::Text)) {
    shown = message;  // the conversation may merge it into an earlier part
  }
  session.conversation.push(std::move(message));
  // A run at a terminal has an indicator only while a progress notice shows; it must not
  // go on drawing under the message that follows.
  output::hide_thinking();
  turn.display.hide();
  if (turn.stream_json() && !turn.interactive && asks_for_tools(*shown)) {
    turn.held = std::move(*shown);
  } else if (turn.stream_json()) {
    write_headless_event(MessageEvent{std::move(*shown)}, session.services.output);
  } else if (shown) {
    if (!turn.interactive) drop_failures(*shown);
    // Streamed pieces of one answer share its id; the text of another message (the notice
    // of a failed call, a command's confirmation) starts on a line of its own.
    if (has_text(*shown)) {
      if (turn.text_of && *turn.text_of != shown->id) output::end_streamed_message(turn.buffer);
      turn.text_of = shown->id;
    }
    output::render_message_streaming(*shown, turn.buffer, turn.thinking_open, session.settings.debug);
    session.services.offer_top_up_link(shown->content, turn.interactive, turn.offered_top_up_urls);
  }
  co_return Flow::next();
}

// The message the agent answers. A run without a terminal that prints no JSON document
// needs the user's texts no more once the agent has them: they move there, since a prompt
// may be as large as the input budget allows, and the conversation keeps the message
// without them, under the id the agent stores it by.
conversation::Message hand_over(Turn& turn, conversation::Message& kept) {
  if (turn.interactive || turn.json()) return kept;
  kept = std::move(kept).ensure_id();
  conversation::Message sent = std::move(kept);
  kept = conversation::Message{sent.id, sent.role, sent.created, {conversation::text_content({})}, sent.metadata};
  turn.handed_over = sent.id;
  return sent;
}

}  // namespace

async::Task<Result<void>> CliSession::process_message(conversation::Message message, async::CancellationSource cancel,
                                                      bool interactive_turn) {
  auto waited = co_await wait_for_extensions(interactive_turn);
  if (!waited) {
    co_return waited;
  }
  conversation.push(std::move(message));
  co_return co_await process_agent_response(std::move(cancel), interactive_turn);
}

async::Task<Result<void>> CliSession::process_user_input(std::string text, output::HistoryStore& history) {
  output::persist_command_history(history_paths, history);
  conversation.push(conversation::Message::user().with_text(std::move(text)));
  TOVAN_CO_TRY_VOID(agent->provider());
  std::ostream& out = *output::console().out;
  out << '\n';
  out.flush();
  output::run_status_hook("thinking");
  output::show_thinking();
  const auto started = std::chrono::steady_clock::now();
  auto done = co_await process_agent_response(async::CancellationSource(), true);
  output::hide_thinking();
  if (!done) {
    co_return done;
  }
  out << output::out_style(fmt::format("  \xE2\x8F\xB1 {}", format_elapsed(std::chrono::steady_clock::now() - started)),
                           output::Style::Dim)
      << '\n';
  out.flush();
  co_return Result<void>{};
}

async::Task<Result<void>> CliSession::process_agent_response(async::CancellationSource cancel, bool interactive_turn) {
  Turn turn(*this, std::move(cancel), interactive_turn);
  if (conversation.messages().empty()) {
    co_return fail("No user message");
  }
  auto ex = co_await boost::asio::this_coro::executor;
  InterruptWatcher watcher(ex, services.wait_for_interrupt, turn.cancel);
  conversation::Message sent = hand_over(turn, conversation.messages().back());
  auto stream = co_await agent->reply(std::move(sent), turn.config, turn.cancel.token());
  if (!stream && turn.interactive) {
    // A reply that could not start (a message too long for the model): the chat says why
    // and goes on without the message, which was never sent.
    output::hide_thinking();
    handle_stream_error(stream.error(), false);
    conversation.messages().pop_back();
    co_return Result<void>{};
  }
  TOVAN_CO_TRY_VOID(stream);
  turn.stream.emplace(std::move(*stream));
  turn.start = Turn::Clock::now();

  bool interrupted = false;
  while (turn.stream) {
    auto pulled = co_await async::first_of(turn.cancel.token(), turn.stream->next());
    if (pulled.index() == 0) {
      interrupted = true;
      break;
    }
    auto item = std::move(std::get<1>(pulled));
    if (!item) {
      break;
    }
    if (!*item) {
      Error error = std::move(item->error());
      release_held(turn);
      // The indicator's line is redrawn until it is hidden, and a streamed answer leaves
      // its last line open; the error goes below both.
      output::hide_thinking();
      output::flush_streamed_text(turn.buffer);
      if (!(turn.stream_json() && !turn.interactive)) {
        handle_stream_error(error, turn.stream_json() && turn.interactive);
      }
      turn.stop();
      if (turn.interactive) handle_interrupted_messages(false);
      // Only the chat's text: a JSON document follows on standard output, a stream of
      // events carries the error as one of them, and a run's failure is said on standard
      // error alone.
      if (turn.mode == OutputFormat::Text && turn.interactive) {
        output::render_error(
            "The error above was an exception we were not able to handle.\n"
            "These errors are often related to connection or authentication\n"
            "We've removed the conversation up to the most recent user message\n"
            "- depending on the error you may be able to continue");
      }
      turn.stream_error = std::move(error);
      break;
    }
    reply_stream::AgentEvent& event = **item;
    Flow flow;
    if (auto* m = std::get_if<reply_stream::MessageEvent>(&event)) {
      flow = co_await on_message(turn, std::move(m->message), std::move(m->failure));
    } else if (const auto* n = std::get_if<reply_stream::McpNotification>(&event)) {
      release_held(turn);
      show_notification(turn, *n);
    } else if (auto* replaced = std::get_if<reply_stream::HistoryReplaced>(&event)) {
      // What streamed before (a retried attempt, say) ends its line, in a pipe too; the
      // next text is new.
      output::end_streamed_message(turn.buffer);
      turn.text_of.reset();
      conversation = conversation::Conversation(std::move(replaced->messages));
    } else if (const auto* stats = std::get_if<reply_stream::TurnStats>(&event)) {
      turn.metrics = InferenceMetrics{stats->usage.usage.output_tokens, std::nullopt};
    }
    if (flow.error) {
      turn.stop();
      co_return std::unexpected(std::move(*flow.error));
    }
    if (flow.end) {
      turn.stop();
      break;
    }
  }
  release_held(turn);
  // The chat keeps its indicator up to the turn's timing line; a run ends with none.
  if (!turn.interactive) output::hide_thinking();
  if (interrupted) {
    turn.stream.reset();
    output::flush_streamed_text(turn.buffer);
    // A run's answer is what the model sent: the chat's repair line is the chat's alone.
    if (turn.interactive) handle_interrupted_messages(true);
  }
  co_return co_await finish_turn(turn);
}

async::Task<Result<void>> CliSession::headless(conversation::Message message) {
  auto result = co_await process_message(std::move(message), async::CancellationSource(), false);
  co_await agent->emit_hook(agent::HookEvent::SessionEnd, session_id);
  co_return result;
}

}  // namespace tovan::cli_session
