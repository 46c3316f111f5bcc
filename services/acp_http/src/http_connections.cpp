/*
 * Sorts the agent's output into per-stream queues and tracks which client connections are still in
 * use. expect_answer() notes a request's route, and route() later looks it up to place the answer,
 * while other messages go by the session they name. A GET takes a mailbox with lease() and must
 * give it back with release(), or the connection never counts as idle. Each connection guards its
 * state with its own mutex, and the table has another for its map.
 */
#include "http_connections.hpp"

#include <tovan/acp_http/serve.hpp>

namespace tovan::acp_http {

namespace {

std::string id_key(const mcp::RequestId& id) { return id.display(); }

}  // namespace

Mailbox::Mailbox() {
  auto [t, r] = async::make_channel<std::string>(kMaxUnsentAcpMessages);
  tx = std::move(t);
  rx = std::move(r);
  auto [gone_tx, gone_rx] = async::make_channel<char>(1);
  abandon = std::move(gone_tx);
  abandoned = std::move(gone_rx);
}

std::optional<std::string> session_of_params(const std::optional<Json>& params) {
  if (!params || !params->is_object()) return std::nullopt;
  const auto it = params->find("sessionId");
  if (it == params->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

HttpConnection::HttpConnection(std::string connection_id, async::Sender<mcp::Message> in)
    : id(std::move(connection_id)), inbound(std::move(in)) {}

std::shared_ptr<Mailbox> HttpConnection::session_box(const std::string& session) {
  // Made on first use by either side, so messages sent before the session's GET arrives wait here.
  // The caller must hold the mutex.
  auto& box = sessions_[session];
  if (!box) {
    box = std::make_shared<Mailbox>();
    // After shutdown a new box starts closed, so its reader does not wait for messages that cannot
    // come.
    if (closed_) box->tx.close();
  }
  return box;
}

std::shared_ptr<Mailbox> HttpConnection::lease(const Route& route) {
  std::lock_guard lock(mutex_);
  auto box = route ? session_box(*route) : connection_box_;
  // A second reader gets null, and the attempt does not count as a call.
  if (box->leased) return nullptr;
  box->leased = true;
  last_call_ = std::chrono::steady_clock::now();
  return box;
}

void HttpConnection::release(const std::shared_ptr<Mailbox>& box) {
  std::lock_guard lock(mutex_);
  box->leased = false;
  last_call_ = std::chrono::steady_clock::now();
}

void HttpConnection::touch() {
  std::lock_guard lock(mutex_);
  last_call_ = std::chrono::steady_clock::now();
}

bool HttpConnection::idle_since(std::chrono::steady_clock::time_point before) {
  std::lock_guard lock(mutex_);
  // A last call exactly at `before` counts as idle; an unanswered request or a leased box rules it
  // out whatever the time.
  if (last_call_ > before || !pending_.empty() || connection_box_->leased) return false;
  for (const auto& [_, box] : sessions_) {
    if (box->leased) return false;
  }
  return true;
}

void HttpConnection::expect_answer(const mcp::RequestId& request, Route route) {
  std::lock_guard lock(mutex_);
  // A reused id overwrites the earlier route.
  pending_[id_key(request)] = std::move(route);
}

bool HttpConnection::route(const mcp::Message& message) {
  Route where;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, mcp::Response> || std::is_same_v<M, mcp::ErrorResponse>) {
          std::optional<mcp::RequestId> id;
          if constexpr (std::is_same_v<M, mcp::Response>) id = m.id;
          else id = m.id;
          // With no id, or one that is not pending, `where` stays empty and the message goes to
          // the connection's own box.
          if (!id) return;
          std::lock_guard lock(mutex_);
          if (auto it = pending_.find(id_key(*id)); it != pending_.end()) {
            where = std::move(it->second);
            pending_.erase(it);
          }
        } else {
          where = session_of_params(m.params);
        }
      },
      message);
  // The mutex is not recursive; the lock taken inside the visitor has ended by now.
  std::lock_guard lock(mutex_);
  auto box = where ? session_box(*where) : connection_box_;
  auto sent = box->tx.try_send(mcp::encode(message));
  // A closed box also gives true: its message is dropped, and only a full one reports failure.
  if (sent || sent.error() != async::ChannelError::full) return true;
  (void)box->abandon.try_send('x');
  return false;
}

void HttpConnection::shutdown() {
  inbound.close();
  std::lock_guard lock(mutex_);
  // Set under the same lock that closes the boxes, so a session box is either closed in this loop
  // or created closed.
  closed_ = true;
  connection_box_->tx.close();
  for (auto& [_, box] : sessions_) box->tx.close();
}

void ConnectionTable::add(std::shared_ptr<HttpConnection> connection) {
  std::lock_guard lock(mutex_);
  auto id = connection->id;
  // emplace keeps an existing entry, so a second connection with the same id would not be stored.
  connections_.emplace(std::move(id), std::move(connection));
}

std::shared_ptr<HttpConnection> ConnectionTable::get(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second;
}

std::shared_ptr<HttpConnection> ConnectionTable::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = connections_.find(id);
  if (it == connections_.end()) return nullptr;
  auto found = std::move(it->second);
  connections_.erase(it);
  return found;
}

std::vector<std::shared_ptr<HttpConnection>> ConnectionTable::remove_idle(std::chrono::steady_clock::time_point before) {
  std::vector<std::shared_ptr<HttpConnection>> gone;
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    // Takes the connection's mutex while the table's is held, so code holding a connection's mutex
    // must not call the table.
    if (it->second->idle_since(before)) {
      gone.push_back(std::move(it->second));
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  // These are only out of the table; their channels stay open until shutdown() is called.
  return gone;
}

}  // namespace tovan::acp_http
