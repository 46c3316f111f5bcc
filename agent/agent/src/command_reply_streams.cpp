/*
 * Turns finished command results into reply streams. Each public stream function spawns one of the
 * coroutines above it, which yields its events in a fixed order and then ends. A command reply
 * shows the command, then the response, and, if the command changed the history, the reloaded
 * conversation. That last part can also be had without a stream of its own, through
 * yield_command_reply on a sink the caller already has.
 */
#include "tovan/agent/command_reply_streams.hpp"

namespace tovan::agent {

namespace {

// Parameters are taken by value so that they live in the coroutine's own frame, as the function
// that spawned it may have returned long before it finishes.
async::Task<void> yield_one(reply_stream::ReplySink sink, conversation::Message message) {
  reply_stream::AgentEvent event = reply_stream::MessageEvent{std::move(message)};
  co_await sink.yield(std::move(event));
}

async::Task<void> queued_then_final(reply_stream::ReplySink sink, std::vector<reply_stream::AgentEvent> queued, conversation::Message final_message,
                                    std::optional<std::string> failure) {
  for (auto& event : queued) {
    co_await sink.yield(std::move(event));
  }
  // The events were moved from one by one, so the emptied shells are dropped before the last
  // yield, which may wait.
  queued.clear();
  // The failure, if there is one, travels with the final message and not with the queued events.
  reply_stream::AgentEvent last = reply_stream::MessageEvent{std::move(final_message), std::move(failure)};
  co_await sink.yield(std::move(last));
}

// Owns the sink and the arguments while yield_command_reply, which takes the sink by reference,
// runs to its end. It passes no failure.
async::Task<Result<void>> command_reply(reply_stream::ReplySink sink, conversation::Message command, conversation::Message response, std::string session_id,
                                        std::shared_ptr<session::SessionManager> sessions, bool history_modified) {
  co_return co_await yield_command_reply(sink, std::move(command), std::move(response), std::move(session_id),
                                         std::move(sessions), history_modified);
}

}  // namespace

async::Task<Result<void>> yield_command_reply(const reply_stream::ReplySink& sink, conversation::Message command, conversation::Message response,
                                              std::string session_id, std::shared_ptr<session::SessionManager> sessions,
                                              bool history_modified, std::optional<std::string> failure) {
  reply_stream::AgentEvent first = reply_stream::MessageEvent{std::move(command)};
  co_await sink.yield(std::move(first));
  reply_stream::AgentEvent second = reply_stream::MessageEvent{std::move(response), std::move(failure)};
  co_await sink.yield(std::move(second));
  // The session is read only past this point, so sessions is not used at all for a command that
  // left the history alone.
  if (!history_modified) {
    co_return Result<void>{};
  }
  // Read after both messages have been yielded, so an error from here on reaches a reader who has
  // already seen the command and its response.
  auto loaded = co_await sessions->get_session(std::move(session_id), true);
  if (!loaded) {
    co_return std::unexpected(Error("Failed to fetch updated session: " + loaded.error().message));
  }
  // A session can load without a conversation, and replacing the reader's history needs one, so
  // this ends in an error and no HistoryReplaced event is sent.
  if (!loaded->conversation) {
    co_return std::unexpected(Error("Session has no conversation after history modification"));
  }
  reply_stream::AgentEvent replaced = reply_stream::HistoryReplaced{std::move(*loaded->conversation)};
  co_await sink.yield(std::move(replaced));
  co_return Result<void>{};
}

reply_stream::ReplyStream single_message_stream(const async::Executor& ex, conversation::Message message) {
  return reply_stream::ReplyStream::spawn(ex, yield_one, std::move(message));
}

reply_stream::ReplyStream command_reply_stream(const async::Executor& ex, conversation::Message command, conversation::Message response, std::string session_id,
                                 std::shared_ptr<session::SessionManager> sessions, bool history_modified) {
  return reply_stream::ReplyStream::spawn(ex, command_reply, std::move(command), std::move(response), std::move(session_id),
                            std::move(sessions), history_modified);
}

reply_stream::ReplyStream queued_events_stream(const async::Executor& ex, std::vector<reply_stream::AgentEvent> queued, conversation::Message final_message,
                                               std::optional<std::string> failure) {
  return reply_stream::ReplyStream::spawn(ex, queued_then_final, std::move(queued), std::move(final_message), std::move(failure));
}

}  // namespace tovan::agent
