/*
 * Serves one connection until it ends by itself or the quit token fires, then winds the server
 * down within time bounds. The connection runs as a spawned task and reports its outcome through a
 * oneshot, which the serving coroutine races against the token. On a quit, the transport drain
 * runs beside a cleanup that cancels runs, closes sessions and shuts extensions down. Without a
 * quit, only the extensions are shut down before the outcome is returned.
 */
#include "tovan/acp/quit.hpp"

#include <algorithm>
#include <atomic>

#include <boost/asio/this_coro.hpp>

#include <tovan/acp/dispatch.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::server::quit {

namespace {

// Set when a quit begins and not reset, so it stays true for the rest of the process.
std::atomic<bool> quitting{false};

using Outcome = std::expected<void, acp_protocol::Error>;

async::Task<void> run_to(std::unique_ptr<mcp::Transport> transport, acp_protocol::Handler handler, async::CancellationToken shutdown,
                         async::OneshotSender<Outcome> done) {
  acp_protocol::ConnectionOptions options;
  options.name = std::string(kConnectionName);
  auto outcome = co_await acp_protocol::run_connection(std::move(transport), std::move(options), std::move(handler), std::move(shutdown));
  (void)std::move(done).send(std::move(outcome));
}

void log_outcome(const Outcome& outcome) {
  if (outcome) {
    log::info(kQuitLogTarget, "ACP transport stopped after quit");
  } else {
    log::warn(kQuitLogTarget, "ACP transport stopped with an error after quit", {{"error", outcome.error().display()}});
  }
}

// A known outcome means the connection ended before the quit path began; the receiver has then
// already given its value and must not be awaited.
async::Task<void> drain(std::optional<Outcome> known, async::OneshotReceiver<Outcome> runner,
                        async::OneshotSender<char> done) {
  if (known) {
    log_outcome(*known);
  } else {
    // No value is a timeout; a value without an outcome is a runner that went away without
    // reporting.
    auto waited = co_await async::with_timeout(runner.receive(), kDrainBound);
    if (!waited) {
      log::warn(kQuitLogTarget, "ACP transport drain timed out; forcing shutdown");
    } else if (*waited) {
      log_outcome(**waited);
    } else {
      log_outcome(std::unexpected(acp_protocol::internal_error(Json("connection runner gone"))));
    }
  }
  (void)std::move(done).send('x');
}

async::Task<void> signal_after(async::Task<void> task, async::OneshotSender<char> done) {
  co_await std::move(task);
  (void)std::move(done).send('x');
}

// Runs every task at once and waits for all of them.
async::Task<void> join_all(std::vector<async::Task<void>> tasks) {
  auto ex = co_await boost::asio::this_coro::executor;
  std::vector<async::OneshotReceiver<char>> waits;
  // All tasks are spawned before the first wait, so steps that wait 1, 2 and 3 seconds take about
  // 3 seconds together, not 6.
  for (auto& task : tasks) {
    auto [tx, rx] = async::make_oneshot<char>();
    waits.push_back(std::move(rx));
    async::spawn(ex, signal_after(std::move(task), std::move(tx)), "acp quit step");
  }
  for (auto& w : waits) (void)co_await w.receive();
}

async::Task<void> shutdown_extensions(std::shared_ptr<agent::Agent> agent) {
  if (const auto& extensions = agent->extensions()) co_await extensions->shutdown_all();
}

// The agents of every open session and active run, each once.
async::Task<std::vector<std::shared_ptr<agent::Agent>>> server_agents(std::shared_ptr<AcpServerAgent> server) {
  std::vector<std::shared_ptr<agent::Agent>> agents = server->sessions->agents();
  auto runs = server->active_runs->list();
  for (auto& [id, run] : runs) {
    // Session agents A and B with runs on B and C give A, B, C; a run without an agent adds
    // nothing.
    if (run.agent && std::find(agents.begin(), agents.end(), run.agent) == agents.end()) agents.push_back(std::move(run.agent));
  }
  co_return agents;
}

// The input ended without a quit. Remote extensions still hold transfers of the HTTP
// client, which must end before the runtime that drives them does.
async::Task<void> shutdown_all_extensions(std::shared_ptr<AcpServerAgent> server) {
  auto agents = co_await server_agents(server);
  std::vector<async::Task<void>> steps;
  for (auto& agent : agents) steps.push_back(shutdown_extensions(agent));
  co_await join_all(std::move(steps));
}

async::Task<void> close_sessions_after_grace(std::shared_ptr<AcpServerAgent> server, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    // Checked before each sleep: no active run ends the wait at once, and a grace of zero skips
    // it.
    if (server->active_runs->size() == 0 || std::chrono::steady_clock::now() >= deadline) break;
    co_await async::sleep_for(kActiveRunPoll);
  }
  auto left = server->active_runs->list();
  for (auto& [session_id, run] : left) {
    // Runs that outlasted the grace, or began after the first round of cancelling, are cancelled
    // here.
    run.cancel_token.cancel();
    (void)co_await server->close_session(session_id);
    co_await server->clear_active_run(session_id, run.run_id);
    log::info(kQuitLogTarget, "ACP active run force-cleared during quit", {{"session_id", session_id}, {"run_id", run.run_id}});
  }
  auto open = server->sessions->ids();
  // A failed close is ignored, so the remaining sessions still get their turn.
  for (auto& id : open) (void)co_await server->close_session(id);
  log::info(kQuitLogTarget, "ACP quit cleanup finished");
}

}  // namespace

bool quit_in_progress() { return quitting.load(std::memory_order_relaxed); }

async::Task<void> run_quit_cleanup(std::shared_ptr<AcpServerAgent> server, std::chrono::milliseconds grace) {
  // The cancels go out before anything is waited for, so the runs can use the whole grace to stop
  // by themselves.
  server->cancel_token.cancel();
  auto runs = server->active_runs->list();
  for (auto& [id, run] : runs) {
    run.cancel_token.cancel();
    log::info(kQuitLogTarget, "ACP session cancelling during quit", {{"session_id", id}});
  }

  auto agents = co_await server_agents(server);
  std::vector<async::Task<void>> steps;
  steps.push_back(close_sessions_after_grace(server, grace));
  // Extensions do not wait for the grace to pass: their shutdown starts together with it.
  for (auto& agent : agents) steps.push_back(shutdown_extensions(agent));
  co_await join_all(std::move(steps));
}

async::Task<std::expected<void, acp_protocol::Error>> serve_with_quit(std::unique_ptr<mcp::Transport> transport,
                                                        std::shared_ptr<AcpServerAgent> server,
                                                        async::CancellationSource quit_token) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [done_tx, done_rx] = async::make_oneshot<Outcome>();
  auto runner = async::spawn(ex, run_to(std::move(transport), dispatch_handler(server, quit_token), quit_token.token(),
                                        std::move(done_tx)),
                             "acp connection");

  std::optional<Outcome> known;
  auto first = co_await async::first_of(quit_token.token(), done_rx.receive());
  if (first.index() == 1) {
    auto got = std::move(std::get<1>(first));
    Outcome outcome = got ? std::move(*got) : Outcome(std::unexpected(acp_protocol::internal_error(Json("connection runner gone"))));
    // The token also stops the connection, so its outcome can win the race even on a quit. Then it
    // is kept and handed to the drain instead of being returned.
    if (!quit_token.is_cancelled()) {
      auto shutting = shutdown_all_extensions(server);
      auto shut = co_await async::with_timeout(std::move(shutting), kCleanupBound);
      if (!shut) log::warn(kQuitLogTarget, "ACP extension shutdown timed out");
      co_return outcome;
    }
    known = std::move(outcome);
  }

  quitting.store(true, std::memory_order_relaxed);
  auto [drained_tx, drained_rx] = async::make_oneshot<char>();
  // The drain is spawned before the cleanup is awaited, so the two time bounds run side by side
  // and do not add up.
  async::spawn(ex, drain(std::move(known), std::move(done_rx), std::move(drained_tx)), "acp transport drain");
  auto cleaned = co_await async::with_timeout(run_quit_cleanup(server), kCleanupBound);
  if (!cleaned) log::warn(kQuitLogTarget, "ACP quit cleanup timed out");
  (void)co_await drained_rx.receive();
  // The drain has seen the outcome or given up after its bound, so a connection still running is
  // ended by force.
  runner.cancel(boost::asio::cancellation_type::terminal);
  // A quit counts as success: a transport error was only logged by the drain.
  co_return Outcome();
}

}  // namespace tovan::acp::server::quit
