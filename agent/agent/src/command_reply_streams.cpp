#include "tovan/agent/command_reply_streams.hpp"

namespace tovan::agent {

namespace {

async::Task<void> yield_one(state_machine::ReplySink sink, conversation::Message message) {
  state_machine::AgentEvent event = state_machine::MessageEvent{std::move(message)};
  co_await sink.yield(std::move(event));
}

async::Task<void> queued_then_final(state_machine::ReplySink sink, std::vector<state_machine::AgentEvent> queued, conversation::Message final_message) {
  for (auto& event : queued) {
    co_await sink.yield(std::move(event));
  }
  queued.clear();
  state_machine::AgentEvent last = state_machine::MessageEvent{std::move(final_message)};
  co_await sink.yield(std::move(last));
}

async::Task<Result<void>> command_reply(state_machine::ReplySink sink, conversation::Message command, conversation::Message response, std::string session_id,
                                        std::shared_ptr<session::SessionManager> sessions, bool history_modified) {
  co_return co_await yield_command_reply(sink, std::move(command), std::move(response), std::move(session_id),
                                         std::move(sessions), history_modified);
}

}  // namespace

async::Task<Result<void>> yield_command_reply(const state_machine::ReplySink& sink, conversation::Message command, conversation::Message response,
                                              std::string session_id, std::shared_ptr<session::SessionManager> sessions,
                                              bool history_modified) {
  state_machine::AgentEvent first = state_machine::MessageEvent{std::move(command)};
  co_await sink.yield(std::move(first));
  state_machine::AgentEvent second = state_machine::MessageEvent{std::move(response)};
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
  state_machine::AgentEvent replaced = state_machine::HistoryReplaced{std::move(*loaded->conversation)};
  co_await sink.yield(std::move(replaced));
  co_return Result<void>{};
}

state_machine::ReplyStream single_message_stream(const async::Executor& ex, conversation::Message message) {
  return state_machine::ReplyStream::spawn(ex, yield_one, std::move(message));
}

state_machine::ReplyStream command_reply_stream(const async::Executor& ex, conversation::Message command, conversation::Message response, std::string session_id,
                                 std::shared_ptr<session::SessionManager> sessions, bool history_modified) {
  return state_machine::ReplyStream::spawn(ex, command_reply, std::move(command), std::move(response), std::move(session_id),
                            std::move(sessions), history_modified);
}

state_machine::ReplyStream queued_events_stream(const async::Executor& ex, std::vector<state_machine::AgentEvent> queued, conversation::Message final_message) {
  return state_machine::ReplyStream::spawn(ex, queued_then_final, std::move(queued), std::move(final_message));
}

}  // namespace tovan::agent
