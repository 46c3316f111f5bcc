#pragma once
// The ACP connections reached over plain HTTP: each has an id ("acp-connection-id"),
// the agent's inbound channel, and the mailboxes the agent's output is sorted into: the
// connection's own event stream and one per session, each read by at most one GET.

#include <chrono>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <tovan/async/channel.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/mcp/json_rpc.hpp>

namespace tovan::acp_http {

struct Mailbox {
  Mailbox();
  async::Sender<std::string> tx;
  async::Receiver<std::string> rx;
  // Given one value when the mailbox overflows; its reader then ends its stream, whose
  // writes may wait for a client that reads nothing for good. The box holds the sender,
  // so a reader never sees the channel close while it holds the box.
  async::Sender<char> abandon;
  async::Receiver<char> abandoned;
  bool leased = false;  // guarded by the connection's mutex
};

// Where a message goes: a session's stream, or the connection's when empty.
using Route = std::optional<std::string>;

class HttpConnection {
public:
  HttpConnection(std::string id, async::Sender<mcp::Message> inbound);

  const std::string id;
  async::Sender<mcp::Message> inbound;

  // The stream a GET reads: its session's, or the connection's; none when it has a reader.
  std::shared_ptr<Mailbox> lease(const Route& route);
  void release(const std::shared_ptr<Mailbox>& box);
  // Remembers where the answer to a client request goes.
  void expect_answer(const mcp::RequestId& id, Route route);
  // Sorts one message of the agent into its mailbox; false when that mailbox is full (its
  // client has not read it), which ends the connection.
  [[nodiscard]] bool route(const mcp::Message& message);
  // Ends the inbound side and every stream (readers drain what is queued first).
  void shutdown();
  // Marks a call of the client now.
  void touch();
  // Whether the client has left it: no stream read, no answer awaited, no call since `before`.
  [[nodiscard]] bool idle_since(std::chrono::steady_clock::time_point before);

private:
  std::shared_ptr<Mailbox> session_box(const std::string& session);

  std::mutex mutex_;
  std::shared_ptr<Mailbox> connection_box_ = std::make_shared<Mailbox>();
  std::unordered_map<std::string, std::shared_ptr<Mailbox>> sessions_;
  std::unordered_map<std::string, Route> pending_;
  bool closed_ = false;
  std::chrono::steady_clock::time_point last_call_ = std::chrono::steady_clock::now();
};

class ConnectionTable {
public:
  void add(std::shared_ptr<HttpConnection> connection);
  [[nodiscard]] std::shared_ptr<HttpConnection> get(const std::string& id);
  std::shared_ptr<HttpConnection> remove(const std::string& id);
  // Takes out every connection idle since `before`.
  std::vector<std::shared_ptr<HttpConnection>> remove_idle(std::chrono::steady_clock::time_point before);

private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<HttpConnection>> connections_;
};

// The session a message names in its params' "sessionId", if any.
[[nodiscard]] std::optional<std::string> session_of_params(const std::optional<Json>& params);

}  // namespace tovan::acp_http
