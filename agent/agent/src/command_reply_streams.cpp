#include "tovan/agent/command_reply_streams.hpp"

namespace tovan::agent {

namespace {

async::Task<void> yield_one(ReplySink sink, Message message) {
  AgentEvent event = MessageEvent{std::move(message)};
  co_await sink.yield(std::move(event));
}

async::Task<void> queued_then_final(ReplySink sink, std::vector<AgentEvent> queued, Message final_message) {
  for (auto& event : queued) {
    co_await sink.yield(std::move(event));
  }
  queued.clear();
  AgentEvent last = MessageEvent{std::move(final_message)};
  co_await sink.yield(std::move(last));
}

async::Task<Result<void>> command_reply(ReplySink sink, Message command, Message response, std::string session_id,
                                        std::shared_ptr<session::SessionManager> sessions, bool history_modified) {
  co_return co_await yield_command_reply(sink, std::move(command), std::move(response), std::move(session_id),
                                         std::move(sessions), history_modified);
}

}  // namespace

async::Task<Result<void>> yield_command_reply(const ReplySink& sink, Message command, Message response,
                                              std::string session_id, std::shared_ptr<session::SessionManager> sessions,
                                              bool history_modified) {
  AgentEvent first = MessageEvent{std::move(command)};
  co_await sink.yield(std::move(first));
  AgentEvent second = MessageEvent{std::move(response)};
  co_await sink.yield(std::move(second));
  if (!history_modified) {
    co_return Result<void>{};
  }
  auto loaded = co_await sessions->get_session(std::move(session_id), true);
  if (!loaded) {
    co_return std::unexpected(Error("Failed to fetch updated session: " + loaded.error().message));
  }
  if (!loaded->conversation) {
    co_return std::unexpected(Error("Session has no conversation after history modification"));
  }
  AgentEvent replaced = HistoryReplaced{std::move(*loaded->conversation)};
  co_await sink.yield(std::move(replaced));
  co_return Result<void>{};
}

ReplyStream single_message_stream(const async::Executor& ex, Message message) {
  return ReplyStream::spawn(ex, yield_one, std::move(message));
}

ReplyStream command_reply_stream(const async::Executor& ex, Message command, Message response, std::string session_id,
                                 std::shared_ptr<session::SessionManager> sessions, bool history_modified) {
  return ReplyStream::spawn(ex, command_reply, std::move(command), std::move(response), std::move(session_id),
                            std::move(sessions), history_modified);
}

ReplyStream queued_events_stream(const async::Executor& ex, std::vector<AgentEvent> queued, Message final_message) {
  return ReplyStream::spawn(ex, queued_then_final, std::move(queued), std::move(final_message));
}

}  // namespace tovan::agent
