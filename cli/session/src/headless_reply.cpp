/*
 * Drives one agent reply to its end, pulling events from the stream one at a time and passing them
 * to a HeadlessTurn, which writes and stores them. Messages that ask the user something go to the
 * answerers instead and never reach the turn. MCP notifications are first reduced to a log or
 * progress form, and other kinds are dropped. When the stream ends or the token is cancelled,
 * finish supplies the result.
 */
#include "tovan/cli_session/headless_reply.hpp"

#include "tovan/async/first_of.hpp"

namespace tovan::cli_session {

namespace {

// A value of the wrong type counts as absent, so progress "lots" gives nullopt and drops the
// notification, while a bad total only leaves the total empty.
std::optional<double> number_at(const mcp::Value& params, const char* key) {
  if (params.contains(key) && params[key].is_number()) {
    return params[key].get<double>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<ExtensionNotification> extension_notification_of(const mcp::Notification& notification) {
  const mcp::Value params = notification.params.value_or(mcp::Value::object());
  if (!params.is_object()) {
    return std::nullopt;
  }
  if (notification.method == "notifications/message") {
    return ExtensionNotification(LoggingNotification{params.contains("data") ? params["data"] : mcp::Value()});
  }
  if (notification.method == "notifications/progress") {
    auto progress = number_at(params, "progress");
    if (!progress) {
      return std::nullopt;
    }
    ProgressNotification p{*progress, number_at(params, "total"), std::nullopt};
    if (params.contains("message") && params["message"].is_string()) {
      p.message = params["message"].get<std::string>();
    }
    return ExtensionNotification(std::move(p));
  }
  return std::nullopt;
}

async::Task<std::optional<std::string>> run_headless_reply(agent::ReplyStream stream, HeadlessTurn& turn,
                                                          const HeadlessAnswerers& answerers,
                                                          async::CancellationToken cancel,
                                                          std::function<std::optional<UsageTotals>()> totals) {
  bool cancelled = false;
  for (;;) {
    // Index 0 means cancellation came first, and index 1 holds the next stream item.
    auto pulled = co_await async::first_of(cancel, stream.next());
    if (pulled.index() == 0) {
      cancelled = true;
      stream.reset();
      break;
    }
    auto item = std::move(std::get<1>(pulled));
    // An empty item marks the end of the stream; a filled one holds either an event or an error.
    if (!item) {
      break;
    }
    if (!*item) {
      turn.on_stream_error(item->error().message());
      continue;  // an error item is the last one
    }
    agent::AgentEvent& event = **item;
    if (auto* m = std::get_if<agent::MessageEvent>(&event)) {
      switch (pending_answer(m->message)) {
        case PendingAnswer::ToolConfirmation: {
          auto refused = co_await answerers.confirm_tool(m->message);
          if (refused) {
            // A refusal leaves without calling finish, so no closing event or document is written
            // and the caller gets only the text.
            co_return refused;
          }
          break;
        }
        case PendingAnswer::Elicitation:
          co_await answerers.answer_elicitation(m->message);
          break;
        case PendingAnswer::None:
          turn.on_message(std::move(m->message));
          break;
      }
    } else if (const auto* n = std::get_if<agent::McpNotification>(&event)) {
      if (auto shown = extension_notification_of(n->notification)) {
        // The request id takes the extension_id place in the output.
        turn.on_notification(n->request_id, *shown);
      }
    }
  }
  co_return turn.finish(cancelled, totals);
}

}  // namespace tovan::cli_session
