#pragma once
// The forwarding of one turn's event stream to the client: message chunks (user, agent,
// thought) with the message meta, tool calls and their updates, tool notifications,
// per-message usage and status lines, permission requests (not waited for) and
// elicitations (waited for), strictly in stream order. Cancellation is looked at when
// an item arrives and after the stream ends.

#include <memory>
#include <string>

#include <tovan/acp/server_agent.hpp>
#include <tovan/reply_stream/agent_event.hpp>

namespace tovan::acp::server {

// How the forwarded stream ended.
struct TurnEnd {
  bool cancelled = false;
  std::string stop_reason = "end_turn";  // or "max_tokens"
};

// Streams one turn's events to the client; fails at the first error item, failed send, or content that ends the turn.
async::Task<std::expected<TurnEnd, acp_protocol::Error>> forward_reply_stream(AcpServerAgent& server, acp_protocol::ConnectionHandle connection,
                                                                std::string session_id,
                                                                std::shared_ptr<agent::Agent> agent,
                                                                async::CancellationSource token,
                                                                reply_stream::ReplyStream stream);

}  // namespace tovan::acp::server
