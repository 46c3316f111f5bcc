#pragma once
// One side of an MCP session over a transport: it numbers and correlates outgoing
// requests, runs the handler for incoming requests and notifications, and times requests
// out, telling the other side with exactly one "notifications/cancelled". Client and
// server both sit on it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/mcp/json_rpc.hpp>
#include <tovan/mcp/service_error.hpp>
#include <tovan/mcp/transport.hpp>

namespace tovan::mcp {

class Peer;

// What a handler knows of the request it answers.
struct RequestContext {
  RequestId id;
  // The request's "_meta" object, or null.
  Json meta;
  // Cancelled when the other side cancels the request or the session ends.
  async::CancellationToken cancellation;
  std::weak_ptr<Peer> peer;
};

class PeerHandler {
public:
  virtual ~PeerHandler() = default;
  // The result object, or the error object to answer with.
  virtual async::Task<std::expected<Json, ErrorObject>> handle_request(Request request, RequestContext context) = 0;
  // Runs in the reading task, one at a time in arrival order; keep it short.
  virtual async::Task<void> handle_notification(Notification notification) = 0;
};

// A request handed to the peer whose answer has not been taken yet.
struct PendingResponse {
  RequestId id;
  async::Receiver<ServiceResult<Json>> response;
};

struct PeerOptions {
  // Give every outgoing request a progress token (the request id) in "_meta".
  bool progress_tokens = false;
  // Shown in logs.
  std::string role = "client";
};

class Peer : public std::enable_shared_from_this<Peer> {
public:
  static std::shared_ptr<Peer> create(async::Executor executor, std::unique_ptr<Transport> transport,
                                      std::shared_ptr<PeerHandler> handler, PeerOptions options = {});
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Starts the reading and writing tasks.
  void start();

  // Queues a request and assigns its id; fails with transport_closed once the session
  // has ended.
  [[nodiscard]] ServiceResult<PendingResponse> send_request(std::string method, std::optional<Json> params);

  // Waits for the answer, the time-out or the token, whichever comes first. On a
  // time-out ("timed out") or a cancellation ("operation cancelled") the other side gets
  // one "notifications/cancelled" before the error returns; a late answer is dropped.
  // With `notify_cancel` false the other side is told nothing: the newest revision's
  // repeated requests end that way.
  async::Task<ServiceResult<Json>> wait_response(PendingResponse pending,
                                                 std::optional<std::chrono::nanoseconds> timeout,
                                                 async::CancellationToken token = {}, bool notify_cancel = true);

  async::Task<ServiceResult<Json>> request(std::string method, std::optional<Json> params,
                                           std::optional<std::chrono::nanoseconds> timeout = std::nullopt,
                                           async::CancellationToken token = {});

  // Completes once the transport took the notification, or with why it could not.
  async::Task<ServiceResult<void>> notify(std::string method, std::optional<Json> params = std::nullopt);

  // Stops the session: the reading task ends and closes the transport once.
  void cancel();
  // Completes when the session has ended and the transport is closed.
  async::Task<void> wait_stopped();
  [[nodiscard]] bool stopped() const;

  [[nodiscard]] const std::string& transport_name() const { return transport_name_; }
  void set_protocol_version(std::string_view version);
  [[nodiscard]] std::string protocol_version() const;
  // Members merged into the "_meta" of every request this side sends from now on.
  void set_request_meta(Json meta);
  [[nodiscard]] const async::Executor& executor() const { return executor_; }

private:
  struct State;
  Peer(async::Executor executor, std::unique_ptr<Transport> transport, std::shared_ptr<PeerHandler> handler,
       PeerOptions options);

  static async::Task<void> read_loop(std::shared_ptr<Peer> self);
  static async::Task<void> write_loop(std::shared_ptr<Peer> self);
  static async::Task<void> answer(std::shared_ptr<Peer> self, Request request, async::CancellationSource source);
  void dispatch_response(RequestId id, ServiceResult<Json> result);
  void forget(const RequestId& id);
  // From the newest revision on, a server may ask the client for sampling, roots or
  // input only while one of the client's requests is in flight.
  [[nodiscard]] bool refuses_unrelated(const Request& request) const;
  void queue(Message message, std::optional<async::Sender<ServiceResult<void>>> done,
             std::optional<RequestId> request);

  async::Executor executor_;
  std::unique_ptr<Transport> transport_;
  std::shared_ptr<PeerHandler> handler_;
  PeerOptions options_;
  std::string transport_name_;
  std::unique_ptr<State> state_;
};

}  // namespace tovan::mcp
