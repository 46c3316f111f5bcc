#pragma once
// A server agent over stores in a temporary folder, and a connection to it whose other
// end the test drives message by message.

#include <gtest/gtest.h>

#include <tovan/acp/dispatch.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/mcp/duplex_pipe.hpp>
#include <tovan/os/temp_file.hpp>

#include "parsed_json.hpp"

namespace tovan::acp::server::testing {

using namespace std::chrono_literals;

inline async::Task<void> run_dispatch(std::unique_ptr<mcp::Transport> t, acp_protocol::Handler h, async::CancellationToken s,
                                      async::OneshotSender<std::expected<void, acp_protocol::Error>> done) {
  acp_protocol::ConnectionOptions options;
  options.name = std::string(kConnectionName);
  auto r = co_await acp_protocol::run_connection(std::move(t), std::move(options), std::move(h), std::move(s));
  (void)std::move(done).send(std::move(r));
}

inline async::Task<mcp::Message> next_message(mcp::StreamTransport& t) {
  auto got = co_await async::with_timeout(t.receive(), 5s);
  if (!got || !*got) throw std::runtime_error("no message from the server");
  co_return std::move(**got);
}

class ServerFixture : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  os::TempFolder folder = os::TempFolder::create().value();
  std::shared_ptr<AcpServerAgent> server;
  std::unique_ptr<mcp::StreamTransport> client;
  async::OneshotReceiver<std::expected<void, acp_protocol::Error>> outcome;
  // What the server answers; none: its own methods alone.
  std::shared_ptr<const MethodTable> methods;

  void SetUp() override { server = make_server(); }
  // The client goes away, as an editor's would: the connection ends and finishes its own
  // work before the runtime stops, instead of being abandoned at the runtime's stop.
  void TearDown() override {
    if (!client) return;
    client.reset();
    (void)runtime.block_on(async::with_timeout(outcome.receive(), 30s));
  }

  std::shared_ptr<AcpServerAgent> make_server() {
    AcpServerAgent::Parts parts;
    parts.config.data_dir = folder.path() / "data";
    parts.config.config_dir = folder.path() / "config";
    parts.config.methods = methods;
    parts.active_runs = std::make_shared<ActiveRuns>();
    auto made = AcpServerAgent::create(std::move(parts), runtime.executor());
    if (!made) throw std::runtime_error(made.error().display_chain());
    return std::move(*made);
  }

  // Serves the connection; `quit` is its quit token, when it has one.
  void connect(std::optional<async::CancellationSource> quit = std::nullopt) {
    auto [a, b] = mcp::make_duplex_pipe();
    client = std::make_unique<mcp::StreamTransport>(std::move(b.reader), std::move(b.writer), "client");
    auto transport = std::make_unique<mcp::StreamTransport>(std::move(a.reader), std::move(a.writer), "server");
    auto [tx, rx] = async::make_oneshot<std::expected<void, acp_protocol::Error>>();
    outcome = std::move(rx);
    async::CancellationToken shutdown = quit ? quit->token() : async::CancellationToken();
    runtime.spawn(run_dispatch(std::move(transport), dispatch_handler(server, quit), shutdown, std::move(tx)));
  }

  void send(mcp::Message m) { ASSERT_TRUE(runtime.block_on(client->send(std::move(m)))); }
  mcp::Message next() { return runtime.block_on(next_message(*client)); }
  // The answer to a request sent just before.
  std::expected<Json, acp_protocol::Error> answer() {
    auto m = next();
    if (auto* r = std::get_if<mcp::Response>(&m)) return r->result;
    if (auto* e = std::get_if<mcp::ErrorResponse>(&m)) return std::unexpected(e->error);
    throw std::runtime_error("not an answer: " + mcp::encode(m));
  }
  std::expected<Json, acp_protocol::Error> ask(std::int64_t id, std::string method, std::optional<Json> params) {
    send(mcp::Request{id, std::move(method), std::move(params)});
    return answer();
  }
  // True when nothing arrives for a while.
  bool quiet(std::chrono::milliseconds wait = 200ms) {
    auto got = runtime.block_on(async::with_timeout(client->receive(), wait));
    return !got.has_value();
  }
};

}  // namespace tovan::acp::server::testing
