/*
 * Runs one MCP session over a Transport: outgoing messages pass through a single queue, and
 * incoming ones are matched to waiting callers or given to a PeerHandler. start() spawns two
 * coroutines, a writer that drains the queue and a reader that sorts what arrives and, once it
 * ends, tears the session down. send_request() files a channel under a fresh id, the reader finds
 * it again by that id, and wait_response() races it against a token and an optional timer. The
 * callers and both loops share State, whose mutex is released before any co_await.
 */
#include "tovan/mcp/peer.hpp"

#include <map>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <tovan/async/first_of.hpp>  // request waits race the answer, a timer and a token
#include <tovan/async/spawn.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp/log_target.hpp>
#include <tovan/mcp/records.hpp>

#include "tovan/base/try.hpp"

namespace tovan::mcp {

namespace {

// One queue entry. A notification carries `done`, so that its sender learns how the write went; a
// request carries its id, so that a failed write can be reported through the pending map; replies
// carry neither, and their write failures are only logged.
struct Outgoing {
  Message message;
  std::optional<async::Sender<ServiceResult<void>>> done;
  std::optional<RequestId> request;
};

}  // namespace

struct Peer::State {
  std::mutex mutex;
  std::int64_t next_id = 0;
  // Requests sent and not yet answered. Removing an entry destroys or moves its sender, so each
  // waiter gets one result at most.
  std::map<RequestId, async::Sender<ServiceResult<Json>>> pending;
  // Requests of the other side that answer() is still working on, kept so that a cancelled
  // notification can reach them by id.
  std::map<RequestId, async::CancellationSource> incoming;
  std::string protocol_version;
  Json request_meta;
  bool started = false;
  bool stopped = false;
  async::Sender<Outgoing> out_tx;
  async::Receiver<Outgoing> out_rx;
  // Set by cancel() and again by the reader's clean-up, so it is raised however the session ends.
  async::CancellationSource stop;
  // No value is ever sent on this channel or on the writer_done one; resetting the sender is the
  // signal, and it ends the receive() of whoever waits.
  async::Sender<char> stopped_tx;
  async::Receiver<char> stopped_rx;
  async::Sender<char> writer_done_tx;
  async::Receiver<char> writer_done_rx;
  async::TaskHandle writer;
  async::TaskHandle reader;
};

// The transport must not be null, because its name is read here and kept for later error messages.
Peer::Peer(async::Executor executor, std::unique_ptr<Transport> transport, std::shared_ptr<PeerHandler> handler,
           PeerOptions options)
    : executor_(std::move(executor)),
      transport_(std::move(transport)),
      handler_(std::move(handler)),
      options_(std::move(options)),
      transport_name_(transport_->name()),
      state_(std::make_unique<State>()) {
  // Unbounded, because queue() is an ordinary function that cannot wait for room.
  auto [otx, orx] = async::make_unbounded_channel<Outgoing>();
  state_->out_tx = std::move(otx);
  state_->out_rx = std::move(orx);
  auto [stx, srx] = async::make_channel<char>(1);
  state_->stopped_tx = std::move(stx);
  state_->stopped_rx = std::move(srx);
  auto [wtx, wrx] = async::make_channel<char>(1);
  state_->writer_done_tx = std::move(wtx);
  state_->writer_done_rx = std::move(wrx);
}

// Defaulted here and not in the header, since unique_ptr needs the complete State type to delete
// it.
Peer::~Peer() = default;

// start() calls shared_from_this(), which works only on an object already owned by a shared_ptr,
// so a Peer is handed out in no other form.
std::shared_ptr<Peer> Peer::create(async::Executor executor, std::unique_ptr<Transport> transport,
                                   std::shared_ptr<PeerHandler> handler, PeerOptions options) {
  return std::shared_ptr<Peer>(new Peer(std::move(executor), std::move(transport), std::move(handler),
                                        std::move(options)));
}

// Later calls do nothing. Each loop holds a shared_ptr to the Peer, which keeps it and its State
// alive until that loop has finished.
void Peer::start() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started) {
      return;
    }
    state_->started = true;
  }

  state_->writer = async::spawn(executor_, write_loop(shared_from_this()), "mcp peer writer");
  auto reader = async::spawn(executor_, read_loop(shared_from_this()), "mcp peer reader");
  std::lock_guard lock(state_->mutex);
  state_->reader = reader;
  // cancel() may have run before the handle was stored, and then it had no reader to signal. The
  // flag it left behind is checked under the same lock, so the signal is delivered here instead.
  if (state_->stop.is_cancelled()) {
    reader.cancel(boost::asio::cancellation_type::terminal);
  }
}

// Never blocks and reports nothing. Once the channel is closed the entry is dropped along with its
// `done` sender, and the waiter sees that as a closed transport.
void Peer::queue(Message message, std::optional<async::Sender<ServiceResult<void>>> done,
                 std::optional<RequestId> request) {
  (void)state_->out_tx.try_send(Outgoing{std::move(message), std::move(done), std::move(request)});
}

// Registers the waiter before the message is queued, so even an immediate answer finds its entry.
// The stopped check and the insertion share one lock with the reader's clean-up: a request is
// either refused here or is in the map when the clean-up empties it.
ServiceResult<PendingResponse> Peer::send_request(std::string method, std::optional<Json> params) {
  auto [tx, rx] = async::make_channel<ServiceResult<Json>>(1);
  RequestId id;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) {
      return std::unexpected(ServiceError::transport_closed());
    }
    // Ids count up from 0 for the life of the session: the first request gets 0, the next 1.
    id = RequestId(state_->next_id++);
    state_->pending.emplace(id, std::move(tx));
    if (state_->request_meta.is_object() && !state_->request_meta.empty()) {
      if (!params || !params->is_object()) {
        params = Json::object();
      }
      Json& meta = (*params)["_meta"];
      if (!meta.is_object()) {
        meta = Json::object();
      }
      // Session keys win over the caller's. With session meta {"a":1} and a caller's _meta
      // {"a":2,"b":3} the request carries {"a":1,"b":3}.
      for (auto it = state_->request_meta.begin(); it != state_->request_meta.end(); ++it) {
        meta[it.key()] = it.value();
      }
    }
  }
  // The request's own id doubles as its progress token, so request 7 asks for progress under token
  // 7. It is written after the session meta and replaces a progressToken set there.
  if (options_.progress_tokens) {
    if (!params) {
      params = Json::object();
    }
    (*params)["_meta"]["progressToken"] = id.to_value();
  }
  queue(Request{id, std::move(method), std::move(params)}, std::nullopt, id);
  return PendingResponse{std::move(id), std::move(rx)};
}

// Tells whether a sampling, roots or elicitation request arrives while nothing of ours is in
// flight. The versions are compared as strings, which orders them correctly as long as they are
// written year first with fixed-width fields. Before a version is set the string is empty and
// sorts lowest, so nothing is refused.
bool Peer::refuses_unrelated(const Request& request) const {
  const bool asks_client = request.method == method::sampling_create_message || request.method == method::roots_list ||
                           request.method == method::elicitation_create;
  if (!asks_client) {
    return false;
  }
  std::lock_guard lock(state_->mutex);
  if (state_->protocol_version < protocol_version::input_required) {
    return false;
  }
  return state_->pending.empty();
}

void Peer::forget(const RequestId& id) {
  std::lock_guard lock(state_->mutex);
  state_->pending.erase(id);
}

// Shared by the reader, for real answers, and by the writer, for failed sends. The sender is taken
// out of the map under the lock and used after it is released; a second response with the same id
// finds no entry and is dropped.
void Peer::dispatch_response(RequestId id, ServiceResult<Json> result) {
  async::Sender<ServiceResult<Json>> tx;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->pending.find(id);
    if (it == state_->pending.end()) {
      log::debug(kPeerLogTarget, "response to an unknown request dropped", {{"id", id.display()}});
      return;
    }
    tx = std::move(it->second);
    state_->pending.erase(it);
  }
  (void)tx.try_send(std::move(result));
}

// Waits for whichever comes first. An answer or a closed channel gives `outcome`; otherwise
// `reason` says why the wait was given up, and the request is withdrawn.
async::Task<ServiceResult<Json>> Peer::wait_response(PendingResponse pending,
                                                     std::optional<std::chrono::nanoseconds> timeout,
                                                     async::CancellationToken token, bool notify_cancel) {
  auto rx = std::move(pending.response);
  const RequestId id = pending.id;
  const char* reason = nullptr;
  std::optional<ServiceResult<Json>> outcome;
  if (timeout) {
    // The winner's index follows the argument order: 0 is the token, 1 the answer, 2 the timer.
    // The branch without a timeout has only 0 and 1.
    auto winner = co_await async::first_of(token, rx.receive(), async::sleep_for(*timeout));
    if (winner.index() == 0) {
      reason = "operation cancelled";
    } else if (winner.index() == 2) {
      reason = "timed out";
    } else {
      auto got = std::move(std::get<1>(winner));
      outcome = got ? std::move(*got) : ServiceResult<Json>(std::unexpected(ServiceError::transport_closed()));
    }
  } else {
    auto winner = co_await async::first_of(token, rx.receive());
    if (winner.index() == 0) {
      reason = "operation cancelled";
    } else {
      auto got = std::move(std::get<1>(winner));
      outcome = got ? std::move(*got) : ServiceResult<Json>(std::unexpected(ServiceError::transport_closed()));
    }
  }
  if (outcome) {
    co_return std::move(*outcome);
  }
  // From here on a late answer counts as unknown and is dropped by dispatch_response().
  forget(id);
  if (!notify_cancel) {
    if (std::string_view(reason) == "timed out") {
      co_return std::unexpected(ServiceError::timeout(*timeout));
    }
    co_return std::unexpected(ServiceError::cancelled());
  }
  // Arguments are built as named values: g++ 12 mishandles temporaries that live across
  // a co_await.
  std::optional<Json> notice = CancelledNotification{id, std::string(reason)}.to_value();
  // This waits until the notice is written. If that fails, the caller gets the notice's error and
  // not the timeout or cancellation.
  TOVAN_CO_TRY_VOID(co_await notify(std::string(method::cancelled), std::move(notice)));
  if (std::string_view(reason) == "timed out") {
    co_return std::unexpected(ServiceError::timeout(*timeout));
  }
  co_return std::unexpected(ServiceError::cancelled());
}

async::Task<ServiceResult<Json>> Peer::request(std::string method, std::optional<Json> params,
                                               std::optional<std::chrono::nanoseconds> timeout,
                                               async::CancellationToken token) {
  TOVAN_CO_TRY(auto pending, send_request(std::move(method), std::move(params)));
  co_return co_await wait_response(std::move(pending), timeout, std::move(token));
}

// Completes when the transport has accepted or refused the message, not when it is queued. If the
// session stops between the check and the queueing, the dropped sender closes the channel and the
// result is still transport_closed.
async::Task<ServiceResult<void>> Peer::notify(std::string method, std::optional<Json> params) {
  auto [tx, rx] = async::make_channel<ServiceResult<void>>(1);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) {
      co_return std::unexpected(ServiceError::transport_closed());
    }
  }
  queue(Notification{std::move(method), std::move(params)}, std::move(tx), std::nullopt);
  auto got = co_await rx.receive();
  if (!got) {
    co_return std::unexpected(ServiceError::transport_closed());
  }
  co_return std::move(*got);
}

// Only asks for the end; wait_stopped() is what waits for it. The flag is raised before the
// signal, so a reader that is not suspended in receive() still notices it at the top of its loop.
void Peer::cancel() {
  async::TaskHandle reader;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop.cancel();
    reader = state_->reader;
  }
  reader.cancel(boost::asio::cancellation_type::terminal);
}

// Returns at once when start() was never called, since no reader would then exist to close the
// channel.
async::Task<void> Peer::wait_stopped() {
  async::Receiver<char> rx;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->started) {
      co_return;
    }
    rx = state_->stopped_rx;
  }
  (void)co_await rx.receive();
}

bool Peer::stopped() const {
  std::lock_guard lock(state_->mutex);
  return state_->stopped;
}

void Peer::set_protocol_version(std::string_view version) {
  {
    std::lock_guard lock(state_->mutex);
    state_->protocol_version = std::string(version);
  }
  transport_->set_protocol_version(version);
}

std::string Peer::protocol_version() const {
  std::lock_guard lock(state_->mutex);
  return state_->protocol_version;
}

void Peer::set_request_meta(Json meta) {
  std::lock_guard lock(state_->mutex);
  state_->request_meta = std::move(meta);
}

// The only place that calls send(), which keeps messages in queue order and one at a time on the
// transport.
async::Task<void> Peer::write_loop(std::shared_ptr<Peer> self) {
  auto rx = self->state_->out_rx;
  try {
    while (true) {
      auto item = co_await rx.receive();
      if (!item) {
        break;
      }
      auto sent = co_await self->transport_->send(std::move(item->message));
      // A written request needs no action here: its waiter stays in the map until the reader
      // brings the answer.
      if (sent) {
        if (item->done) {
          (void)item->done->try_send(ServiceResult<void>());
        }
        continue;
      }
      // A transport whose other end is gone reports it as closed, whichever of the read
      // and the write noticed first.
      auto error = sent.error().kind == TransportError::Kind::not_connected
                       ? ServiceError::transport_closed()
                       : ServiceError::transport_send(self->transport_name_, sent.error());
      if (item->request) {
        self->dispatch_response(*item->request, std::unexpected(error));
      } else if (item->done) {
        (void)item->done->try_send(std::unexpected(error));
      } else {
        log::warn(kPeerLogTarget, "failed to send a message", {{"error", error.display()}});
      }
    }
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) {
      log::error(kPeerLogTarget, "writer failed", {{"error", std::string(e.what())}});
    }
  } catch (...) {
    log::error(kPeerLogTarget, "writer failed", {{"error", async::describe_exception(std::current_exception())}});
  }
  // Reached on each way out of the loop, errors included, because the reader's clean-up blocks on
  // this signal.
  self->state_->writer_done_tx.reset();
}

// Runs one incoming request in its own coroutine and queues exactly one reply, unless the session
// is stopping. Without a handler the prepared method_not_found error goes out; an exception is
// logged in full, while the other side is told only "internal error".
async::Task<void> Peer::answer(std::shared_ptr<Peer> self, Request request, async::CancellationSource source) {
  // Copied first, because the request is moved into the handler and the id is needed afterwards
  // for the reply and the map.
  RequestId id = request.id;
  Message reply;
  try {
    RequestContext ctx{id, meta_of(request.params), source.token(), self};
    std::expected<Json, ErrorObject> result =
        std::unexpected(ErrorObject{error_code::method_not_found, request.method, {}});
    if (self->handler_) {
      result = co_await self->handler_->handle_request(std::move(request), std::move(ctx));
    }
    if (result) {
      reply = Response{id, std::move(*result)};
    } else {
      reply = ErrorResponse{id, std::move(result.error())};
    }
  } catch (...) {
    log::error(kPeerLogTarget, "request handler failed", {{"error", async::describe_exception(std::current_exception())}});
    reply = ErrorResponse{id, ErrorObject{error_code::internal_error, "internal error", {}}};
  }
  bool cancelled = false;
  {
    std::lock_guard lock(self->state_->mutex);
    self->state_->incoming.erase(id);
    // A session that is ending sends no more answers.
    cancelled = self->state_->stop.is_cancelled();
  }
  if (!cancelled) {
    self->queue(std::move(reply), std::nullopt, std::nullopt);
  }
}

// Reads until the transport ends, fails or is cancelled. Each of these leads to the clean-up
// below, so waiters are released in every case.
async::Task<void> Peer::read_loop(std::shared_ptr<Peer> self) {
  auto& st = *self->state_;
  try {
    while (true) {
      if (st.stop.is_cancelled()) {
        break;
      }
      std::optional<Message> next;
      try {
        next = co_await self->transport_->receive();
      } catch (const boost::system::system_error& e) {
        if (e.code() != boost::asio::error::operation_aborted) {
          throw;
        }
        break;  // cancel() stopped the wait
      }
      if (!next) {
        break;
      }
      Message message = std::move(*next);
      if (auto* response = std::get_if<Response>(&message)) {
        self->dispatch_response(std::move(response->id), std::move(response->result));
      } else if (auto* error = std::get_if<ErrorResponse>(&message)) {
        if (error->id) {
          self->dispatch_response(std::move(*error->id),
                                  std::unexpected(ServiceError::mcp(std::move(error->error))));
        } else {
          log::debug(kPeerLogTarget, "error response without id", {{"error", error->error.display()}});
        }
      } else if (auto* request = std::get_if<Request>(&message)) {
        if (self->options_.role == "client" && self->refuses_unrelated(*request)) {
          log::warn(kPeerLogTarget, "rejected peer request", {{"method", request->method}});
          self->queue(ErrorResponse{request->id,
                                    ErrorObject{error_code::invalid_params,
                                                "SEP-2260: server-to-client requests must be associated with an "
                                                "in-flight client request",
                                                {}}},
                      std::nullopt, std::nullopt);
          continue;
        }
        // Built on the session's stop token, and filed before answer() is spawned so that a
        // cancellation read next can already find it.
        async::CancellationSource source(st.stop.token());
        {
          std::lock_guard lock(st.mutex);
          st.incoming[request->id] = source;
        }
        // Spawned and not awaited: a handler may itself send a request to the other side, and its
        // answer can arrive only if this loop keeps reading.
        async::spawn(self->executor_, answer(self, std::move(*request), source), "mcp peer request");
      } else if (auto* note = std::get_if<Notification>(&message)) {
        if (note->method == method::cancelled) {
          if (auto c = read_record<CancelledNotification>(note->params)) {
            std::lock_guard lock(st.mutex);
            if (auto it = st.incoming.find(c->request_id); it != st.incoming.end()) {
              it->second.cancel();
            }
          }
        }
        if (self->handler_) {
          try {
            // Awaited in place, so notifications are handled in the order they arrive. A handler
            // must not wait here for a response from the same peer, because nothing is read until
            // it returns.
            co_await self->handler_->handle_notification(std::move(*note));
          } catch (...) {
            log::error(kPeerLogTarget, "notification handler failed",
                       {{"error", async::describe_exception(std::current_exception())}});
          }
        }
      }
    }
  } catch (...) {
    log::error(kPeerLogTarget, "reader failed", {{"error", async::describe_exception(std::current_exception())}});
  }

  // The clean-up below must run to its end: a cancellation may still be on its way (the
  // stop flag can be seen before cancel()'s signal arrives), so none reaches it.
  co_await boost::asio::this_coro::reset_cancellation_state(
      [](boost::asio::cancellation_type) { return boost::asio::cancellation_type::none; });
  std::map<RequestId, async::Sender<ServiceResult<Json>>> pending;
  {
    std::lock_guard lock(st.mutex);
    // Set in the same locked step that takes the map, so no request can be added after the swap
    // and left without an answer.
    st.stopped = true;
    pending.swap(st.pending);
  }
  st.stop.cancel();
  // When the transport knows why it failed, each waiter gets that reason. This must come before
  // the clear() that closes their channels.
  if (auto failure = self->transport_->failure()) {
    for (auto& [id, waiter] : pending) (void)waiter.try_send(std::unexpected(ServiceError::transport_closed(*failure)));
  }
  pending.clear();  // the other waiters see the channel close: transport closed
  st.out_tx.close();
  st.writer.cancel(boost::asio::cancellation_type::terminal);
  {
    // The writer may still be inside send(), so the transport is closed only after it has ended.
    auto done = st.writer_done_rx;
    (void)co_await done.receive();
  }
  // Messages still queued will never go out; their waiters learn it from the close.
  while (st.out_rx.try_receive()) {
  }
  try {
    auto closed = co_await self->transport_->close();
    if (!closed) {
      log::error(kPeerLogTarget, "fail to close sink", {{"error", closed.error().display()}});
    }
  } catch (...) {
    log::error(kPeerLogTarget, "fail to close sink", {{"error", async::describe_exception(std::current_exception())}});
  }
  log::info(kPeerLogTarget, "serve finished", {{"role", self->options_.role}});
  // Last step: it releases wait_stopped(), whose callers may then rely on the transport's close
  // having been attempted.
  st.stopped_tx.reset();
}

}  // namespace tovan::mcp
