#pragma once
// One ACP connection's agent side as a transport over two bounded channels: what the
// client sends comes in on one, what the agent sends goes out on the other.

#include <memory>

#include <tovan/async/channel.hpp>
#include <tovan/mcp/transport.hpp>

namespace tovan::acp_http {

struct AgentChannels {
  async::Sender<mcp::Message> inbound;     // the server writes what the client sent
  async::Receiver<mcp::Message> outbound;  // the server reads what the agent sent
  // A further handle on the outbound channel, for answers the transport itself gives
  // (undecodable frames); closed once the agent is done.
  async::Sender<mcp::Message> reply;
  // Given one value when the agent gives up on a client that has left too much unread.
  // The socket's side ends the connection then, as its writes may wait for that client
  // for good; the sender is the socket side's to hold, so the receiver never sees the
  // channel close while it waits.
  async::Receiver<char> abandoned;
  async::Sender<char> abandoned_hold;
  std::unique_ptr<mcp::Transport> transport;
};

[[nodiscard]] AgentChannels open_agent_channels();

}  // namespace tovan::acp_http
