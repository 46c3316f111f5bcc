/*
 * Forwards changes in a provider's session state to the client as config updates. The watch
 * callback only queues a session id; a listener task spawned on the connection takes ids off the
 * queue, builds each update and sends it as a notification. The receiver sits in the shared server
 * state and goes to the first start call.
 */
#include "tovan/acp/effort_updates.hpp"

#include <tovan/acp/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider/session_state_watch.hpp>

namespace tovan::acp::server {
namespace {

void warn(std::string_view message, const std::string& session_id, const std::string& error) {
  log::warn(kLogTarget, message, {{"session_id", session_id}, {"error", error}});
}

// Ends when the queue yields nothing more or the server is gone; a failed build or send costs only
// that one update. `server` is locked anew for each id, so no share is held while waiting.
async::Task<void> listen(async::Receiver<std::string> ids, std::weak_ptr<AcpServerAgent> weak,
                         acp_protocol::ConnectionHandle connection) {
  while (true) {
    auto id = co_await ids.receive();
    if (!id) co_return;
    auto server = weak.lock();
    if (!server) co_return;
    if (server->sessions->is_closed(*id)) continue;
    auto update = co_await server->build_config_update(*id);
    if (!update) {
      warn("Failed to build thinking-effort config update", *id, update.error().display());
      continue;
    }
    std::string method = "session/update";
    auto sent = co_await connection.notify(std::move(method), std::move(update->notification));
    if (!sent) warn("Failed to forward thinking-effort config update", *id, sent.error().display());
  }
}

}  // namespace

void watch_provider_session_state(AcpServerAgent& server, const std::string& session_id, const agent::Agent& agent) {
  auto provider = agent.provider();
  if (!provider) return;
  auto watch = provider::session_state_watch(**provider);
  if (!watch) return;
  // The callback captures copies, not `server` itself, and ignores a failed try_send.
  watch->subscribe([ids = server.effort_update_sender, session_id] { (void)ids.try_send(session_id); });
}

async::Task<void> start_effort_update_listener(std::shared_ptr<AcpServerAgent> server, acp_protocol::ConnectionHandle connection) {
  std::optional<async::Receiver<std::string>> ids;
  {
    auto guard = co_await server->effort_update_receiver.mutex.lock();
    // Leaves nullopt behind, so a later call finds no receiver and starts no second listener.
    ids = std::exchange(server->effort_update_receiver.value, std::nullopt);
  }
  if (!ids) co_return;
  std::weak_ptr<AcpServerAgent> weak = server;
  (void)connection.spawn(listen(std::move(*ids), std::move(weak), connection), "acp effort updates");
}

}  // namespace tovan::acp::server
