/*
 * Carries messages between one client connection and its agent, and limits how much either may
 * leave waiting. receive() hands the agent the client's messages and notes each request's id;
 * send() queues the agent's messages and strikes an id off once its answer passes. Both share the
 * set of open ids, guarded by a mutex. A request over the limit is answered here, while an agent
 * message that finds the outbound channel full shuts the connection down. open_agent_channels()
 * builds the channels and gives the caller the opposite ends.
 */
#include "channel_transport.hpp"

#include <mutex>
#include <set>

#include <tovan/acp_http/serve.hpp>

namespace tovan::acp_http {

namespace {

mcp::TransportError transport_error(std::string text) {
  return mcp::TransportError{mcp::TransportError::Kind::io, std::move(text), {}, {}};
}

mcp::Message too_many_requests(const mcp::RequestId& id) {
  return mcp::ErrorResponse{
      id, mcp::ErrorObject{kTooManyRequestsCode,
                           "Too many requests at once: " + std::to_string(kMaxAcpRequestsInFlight) +
                               " on this connection are still waiting for their answers",
                           Json{{"limit", kMaxAcpRequestsInFlight}}}};
}

// Points into `message`, so the pointer must be used before the message is moved. An error without
// an id answers no known request and gives null.
const mcp::RequestId* answered_id(const mcp::Message& message) {
  if (const auto* r = std::get_if<mcp::Response>(&message)) return &r->id;
  if (const auto* e = std::get_if<mcp::ErrorResponse>(&message); e && e->id) return &*e->id;
  return nullptr;
}

class ChannelTransport final : public mcp::Transport {
public:
  ChannelTransport(async::Receiver<mcp::Message> in, async::Sender<mcp::Message> out, async::Sender<char> abandoned)
      : in_(std::move(in)), out_(std::move(out)), abandoned_(std::move(abandoned)) {}

  async::Task<std::expected<void, mcp::TransportError>> send(mcp::Message message) override {
    // Settled before the move below, which would empty the id; the slot is free even if sending
    // then fails.
    if (const auto* id = answered_id(message)) settle(*id);
    // The agent never waits for a client that reads slowly; one that leaves too much
    // unread loses its connection instead.
    auto sent = out_.try_send(std::move(message));
    if (sent) co_return std::expected<void, mcp::TransportError>{};
    if (sent.error() != async::ChannelError::full) co_return std::unexpected(transport_error("the client is gone"));
    // The message that did not fit is lost, so neither direction may carry on.
    in_.close();
    out_.close();
    (void)abandoned_.try_send('x');
    co_return std::unexpected(transport_error("Failed to send to the client: it has not taken its last " +
                                              std::to_string(kMaxUnsentAcpMessages) + " messages"));
  }

  async::Task<std::optional<mcp::Message>> receive() override {
    while (true) {
      auto got = co_await in_.receive();
      if (!got) co_return std::nullopt;
      const auto* request = std::get_if<mcp::Request>(&*got);
      // Responses and notifications take no slot and pass even at the limit.
      if (!request || admit(request->id)) co_return std::move(*got);
      // Sent straight to the channel, not through send(), which would settle the id: a refused
      // request that reuses an open id would then free that request's slot.
      auto refused = out_.try_send(too_many_requests(request->id));
      if (!refused) co_return std::nullopt;
    }
  }

  async::Task<std::expected<void, mcp::TransportError>> close() override {
    in_.close();
    out_.close();
    co_return std::expected<void, mcp::TransportError>{};
  }

  [[nodiscard]] std::string_view name() const override { return "acp-http"; }

private:
  bool admit(const mcp::RequestId& id) {
    std::lock_guard lock(mutex_);
    // With 128 ids open the 129th request is refused until an answer goes out. A repeated id is
    // held once, and its first answer frees it.
    if (in_flight_.size() >= kMaxAcpRequestsInFlight) return false;
    in_flight_.insert(id);
    return true;
  }

  void settle(const mcp::RequestId& id) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(id);
  }

  async::Receiver<mcp::Message> in_;
  async::Sender<mcp::Message> out_;
  async::Sender<char> abandoned_;
  std::mutex mutex_;
  std::set<mcp::RequestId> in_flight_;  // the client's requests the agent has not answered
};

}  // namespace

AgentChannels open_agent_channels() {
  auto [in_tx, in_rx] = async::make_channel<mcp::Message>(kMaxUntakenAcpMessages);
  auto [out_tx, out_rx] = async::make_channel<mcp::Message>(kMaxUnsentAcpMessages);
  auto [gone_tx, gone_rx] = async::make_channel<char>(1);
  // Copied here because the original senders are moved into the transport below.
  auto reply = out_tx;
  auto hold = gone_tx;
  return AgentChannels{std::move(in_tx), std::move(out_rx), std::move(reply), std::move(gone_rx), std::move(hold),
                       std::make_unique<ChannelTransport>(std::move(in_rx), std::move(out_tx), std::move(gone_tx))};
}

}  // namespace tovan::acp_http
