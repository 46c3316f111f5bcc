#include "channel_transport.hpp"

namespace tovan::acp_http {

namespace {

class ChannelTransport final : public mcp::Transport {
public:
  ChannelTransport(async::Receiver<mcp::Message> in, async::Sender<mcp::Message> out)
      : in_(std::move(in)), out_(std::move(out)) {}

  async::Task<std::expected<void, mcp::TransportError>> send(mcp::Message message) override {
    // Unbounded: the agent never waits for a client that reads slowly.
    if (!out_.try_send(std::move(message))) {
      co_return std::unexpected(mcp::TransportError{mcp::TransportError::Kind::io, "the client is gone", {}, {}});
    }
    co_return std::expected<void, mcp::TransportError>{};
  }

  async::Task<std::optional<mcp::Message>> receive() override {
    auto got = co_await in_.receive();
    if (!got) co_return std::nullopt;
    co_return std::move(*got);
  }

  async::Task<std::expected<void, mcp::TransportError>> close() override {
    in_.close();
    out_.close();
    co_return std::expected<void, mcp::TransportError>{};
  }

  [[nodiscard]] std::string_view name() const override { return "acp-http"; }

private:
  async::Receiver<mcp::Message> in_;
  async::Sender<mcp::Message> out_;
};

}  // namespace

AgentChannels open_agent_channels() {
  auto [in_tx, in_rx] = async::make_unbounded_channel<mcp::Message>();
  auto [out_tx, out_rx] = async::make_unbounded_channel<mcp::Message>();
  auto reply = out_tx;
  return AgentChannels{std::move(in_tx), std::move(out_rx), std::move(reply),
                       std::make_unique<ChannelTransport>(std::move(in_rx), std::move(out_tx))};
}

}  // namespace tovan::acp_http
