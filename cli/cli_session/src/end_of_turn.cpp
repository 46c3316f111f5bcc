// How a turn ends: the error it returns, the JSON document or the closing event of a
// headless run, the text still held back, the statistics and the bell.

#include <ostream>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/turn_limit.hpp>
#include <tovan/cli_session/log_target.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/log/log.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/message_rendering.hpp>
#include <tovan/output/terminal_text.hpp>
#include <tovan/output/theme.hpp>
#include <tovan/session/session_manager.hpp>

#include "turn.hpp"

namespace tovan::cli_session {

namespace {

std::optional<std::int32_t> narrow(const std::optional<std::int64_t>& v) {
  if (v) return static_cast<std::int32_t>(*v);
  return std::nullopt;
}

// The session tree's usage; every value absent when the query fails.
async::Task<UsageTotals> session_usage(const CliSession& session) {
  auto usage = co_await session.agent->sessions()->get_session_tree_usage(session.session_id);
  if (!usage) {
    co_return UsageTotals{};
  }
  co_return UsageTotals{narrow(usage->total_tokens),      narrow(usage->input_tokens),
                        narrow(usage->output_tokens),     narrow(usage->cache_read_tokens),
                        narrow(usage->cache_write_tokens), usage->cost};
}

// Picks the one error that a headless turn returns; the order of the checks decides when several
// apply. An interactive turn returns none, whatever happened in it.
std::optional<Error> turn_error(const Turn& turn) {
  if (turn.interactive) {
    return std::nullopt;
  }
  if (turn.stream_error) {
    return turn.stream_error;
  }
  // Checked before the request failure, so a run that was cancelled and also has a failed request
  // is reported as interrupted.
  if (turn.cancel.is_cancelled()) {
    return Error("Headless run interrupted");
  }
  if (turn.request_failure) {
    return Error(*turn.request_failure);
  }
  // Without an earlier error, the last message decides. An empty conversation has none and counts
  // as success.
  if (const auto* last = turn.session.conversation.last()) {
    // The model was still at work: nobody is there to let it go on.
    if (agent::is_turn_limit_message(*last)) {
      return Error("The run stopped at its turn limit before the model finished");
    }
    for (const auto& item : last->content) {
      if (const auto failure = conversation::reported_failure(item)) {
        return Error(std::string(*failure));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Closes a turn in the form its output needs. The error is worked out once at the start, because
// the event, the success flag and the returned result must agree. On a stream of events, this
// function writes either an error event or a complete event, not both.
async::Task<Result<void>> finish_turn(Turn& turn) {
  CliSession& session = turn.session;
  auto error = turn_error(turn);
  const OutputSink& sink = session.services.output;
  if (turn.stream_json() && error) {
    write_headless_event(ErrorEvent{error->message()}, sink);
  }
  if (turn.json()) {
    auto totals = co_await session_usage(session);
    // A failed turn gets its document too, with false as the last argument, and the error is still
    // returned below.
    sink(encode_headless_json_output(session.conversation.user_visible_messages(), totals, !error.has_value()));
  } else if (turn.stream_json()) {
    if (!error) {
      auto totals = co_await session_usage(session);
      write_headless_event(CompleteEvent{totals}, sink);
    }
  } else {
    // Held-back text has to come out before the newline that ends the reply.
    output::flush_streamed_text(turn.buffer);
    std::ostream& out = *output::console().out;
    out << '\n';
    out.flush();
    if (session.settings.stats) {
      TurnTiming timing{Turn::Clock::now() - turn.start, std::nullopt};
      // Stays empty when the turn brought no text, so there is no time to a first text to show.
      if (turn.first_text) timing.first_text = *turn.first_text - turn.start;
      // Statistics go to standard error, which leaves only the reply on standard output.
      std::ostream& err = *output::console().err;
      err << format_statistics(timing, turn.metrics);
      err.flush();
    }
  }
  if (turn.interactive) {
    session.services.ring_bell();
  }
  // The error is moved from here, so this has to stay after the uses above.
  if (error) {
    co_return std::unexpected(std::move(*error));
  }
  co_return Result<void>{};
}

// Reports a failed stream in one of two ways: as an event on the output sink, or as a line on
// standard error. Only the line sets error_shown.
void CliSession::handle_stream_error(const Error& error, bool emit_event) {
  const std::string& text = error.message();
  if (emit_event) {
    write_headless_event(ErrorEvent{text}, services.output);
  }
  bool context_exceeded = false;
  // The whole chain is searched because added context can hide the cause. With "Request failed"
  // wrapped around "Context length exceeded: too many tokens", the second entry matches.
  for (const auto& message : error.chain()) {
    context_exceeded = context_exceeded || message.starts_with("Context length exceeded: ");
  }
  if (context_exceeded) {
    constexpr std::string_view kNotice = "Compaction requested. Should have happened in the agent!";
    // The notice is text on standard output, where a JSON document would not parse.
    if (!emit_event && settings.output_format == OutputFormat::Text) {
      print_notice(kNotice);
    }
    log::warn(kLogTarget, kNotice);
  }
  if (!emit_event) {
    std::ostream& err = *output::console().err;
    err << "Error: " << output::clean_display_text(text) << '\n';
    err.flush();
    error_shown = true;
  }
}

}  // namespace tovan::cli_session
