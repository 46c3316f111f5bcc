#pragma once
// Reply streams for replies that run no model turn: a command's answer (with the stored
// history when the command rewrote it), a single message, and queued events followed by
// a final message.

#include <memory>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/reply_stream/agent_event.hpp>

namespace tovan::agent {

[[nodiscard]] reply_stream::ReplyStream single_message_stream(const async::Executor& ex, conversation::Message message);

// The command and its response; then, when the command rewrote the stored conversation,
// the session is read again (only once the consumer asks) and replaces the shown history.
[[nodiscard]] reply_stream::ReplyStream command_reply_stream(const async::Executor& ex, conversation::Message command, conversation::Message response,
                                               std::string session_id,
                                               std::shared_ptr<session::SessionManager> sessions,
                                               bool history_modified);

// The same two messages and history, yielded into a stream already running; a `failure`
// marks the response as the command's failure.
async::Task<Result<void>> yield_command_reply(const reply_stream::ReplySink& sink, conversation::Message command, conversation::Message response,
                                              std::string session_id, std::shared_ptr<session::SessionManager> sessions,
                                              bool history_modified, std::optional<std::string> failure = {});

// The queued events, then the final message (marked with `failure` when it tells that the
// reply has no answer).
[[nodiscard]] reply_stream::ReplyStream queued_events_stream(const async::Executor& ex, std::vector<reply_stream::AgentEvent> queued,
                                               conversation::Message final_message,
                                               std::optional<std::string> failure = {});

}  // namespace tovan::agent
