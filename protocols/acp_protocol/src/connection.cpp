/*
 * Runs one JSON-RPC connection over a transport in both directions. A read loop turns incoming
 * messages into requests, notifications or matched answers and awaits the handler before it reads
 * on, while a separate writer task sends what a queue hands it. Both work with a core that keeps,
 * under one mutex, the requests waiting for an answer, the incoming requests open to cancellation
 * and the running tasks. An answer from the peer reaches its waiter only when the handler calls
 * deliver on the router that came with it. At the end the core closes first, then the writer
 * finishes, then the transport is closed.
 */
#include "tovan/acp_protocol/connection.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <tovan/acp_protocol/log_target.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/random.hpp>

namespace tovan::acp_protocol {

namespace {

using SendResult = std::expected<void, Error>;
using Outcome = std::expected<Json, Error>;

// Tells cancellation apart from a real failure by rethrowing the exception and looking for asio's
// operation_aborted code. The pointer must not be null, so call it with std::current_exception()
// inside a catch block.
bool aborted(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& x) {
    return x.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// One entry of the write queue. With `done` set the sender waits for the result of the write; with
// `request` set nobody waits for the write itself, and a failure is passed to whoever waits for
// the answer.
struct Outgoing {
  mcp::Message message;
  std::optional<async::OneshotSender<SendResult>> done;
  // Set for a request of this side, whose waiter learns of a failed write.
  std::optional<RequestId> request;
};

// Accepts text and whole numbers: {"requestId": 7} gives the integer id 7, while 7.5, null or a
// missing member gives nothing and the cancel notice then cancels no request.
std::optional<RequestId> read_request_id(const std::optional<Json>& params) {
  if (!params || !params->is_object()) return std::nullopt;
  auto it = params->find("requestId");
  if (it == params->end()) return std::nullopt;
  if (it->is_string()) return RequestId(it->get<std::string>());
  if (it->is_number_integer()) return RequestId(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

namespace detail {

// Shared by the copies of a Responder, so an answer given through one copy counts for all of them.
// The core is held weakly: a responder kept after the connection is gone does not keep the core
// alive.
struct ResponderState {
  std::weak_ptr<ConnectionCore> core;
  RequestId id;
  std::atomic<bool> answered{false};
  async::CancellationSource cancel;
  // A request dropped unanswered leaves the table of cancellable requests too.
  ~ResponderState();
};

// Holds the waiter's sender until it is delivered. If the last router copy goes away first, the
// sender goes with it and the waiter sees its channel close, which it reports as a closed
// connection.
struct RouterState {
  std::mutex mutex;
  std::optional<async::OneshotSender<Outcome>> tx;
  Outcome outcome;
};

struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
  struct Pending {
    std::string method;
    async::OneshotSender<Outcome> tx;
  };

  async::Executor executor;
  std::string name;
  std::string peer_role;
  async::Sender<Outgoing> out_tx;

  std::mutex mutex;
  bool closed = false;
  std::map<RequestId, Pending> pending;
  // Weak entries, so the table never prolongs a request's life; the responders own the state.
  std::map<RequestId, std::weak_ptr<ResponderState>> incoming;
  std::map<std::uint64_t, async::TaskHandle> tasks;
  std::uint64_t next_task = 0;
  async::CancellationSource stop;

  bool queue(Outgoing item) {
    {
      // The lock covers just the flag and is released before the send. A close that slips in
      // between also closes the channel.
      std::lock_guard lock(mutex);
      if (closed) return false;
    }
    return out_tx.try_send(std::move(item)).has_value();
  }

  async::Task<SendResult> send(mcp::Message message) {
    // The oneshot travels with the message and the writer fills it after the write, so this
    // returns once the transport has taken or refused the message, not when it is merely queued.
    auto [tx, rx] = async::make_oneshot<SendResult>();
    Outgoing item{std::move(message), std::move(tx), std::nullopt};
    if (!queue(std::move(item))) co_return std::unexpected(connection_closed());
    auto got = co_await rx.receive();
    if (!got) co_return std::unexpected(connection_closed());
    co_return std::move(*got);
  }

  void forget(const RequestId& id) {
    std::lock_guard lock(mutex);
    pending.erase(id);
  }

  async::Task<Outcome> request(std::string method, std::optional<Json> params, async::CancellationToken token) {
    RequestId id(os::uuid_v4());
    auto [tx, rx] = async::make_oneshot<Outcome>();
    {
      std::lock_guard lock(mutex);
      if (closed) co_return std::unexpected(connection_closed());
      // Registered before the message is queued; otherwise a fast answer could arrive while no
      // entry exists and be dropped as unknown.
      pending.emplace(id, Pending{method, std::move(tx)});
    }
    Outgoing item{mcp::Request{id, std::move(method), std::move(params)}, std::nullopt, id};
    if (!queue(std::move(item))) {
      forget(id);
      co_return std::unexpected(connection_closed());
    }
    // Index 0 is the caller's token firing, index 1 the answer channel. An empty result on the
    // channel means its sender was dropped, as close does when it has no reason to give.
    auto winner = co_await async::first_of(token, rx.receive());
    if (winner.index() == 1) {
      auto got = std::move(std::get<1>(winner));
      if (!got) co_return std::unexpected(connection_closed());
      co_return std::move(*got);
    }
    // The entry goes first, so an answer that still arrives is dropped as unknown. The peer is
    // then told which request to stop, and the caller gets the cancelled error without waiting for
    // the peer's reply.
    forget(id);
    Json notice = Json::object();
    notice["requestId"] = id.to_value();
    std::optional<Json> params_of_notice(std::move(notice));
    mcp::Message cancel = mcp::Notification{std::string(method::cancel_request), std::move(params_of_notice)};
    (void)co_await send(std::move(cancel));
    co_return std::unexpected(request_cancelled());
  }

  std::expected<void, Error> spawn_task(async::Task<void> task, std::string task_name) {
    std::lock_guard lock(mutex);
    if (closed) return std::unexpected(connection_closed());
    const std::uint64_t key = next_task++;
    // The lock is held until the handle is stored. A task that finishes at once on another thread
    // has to wait in run_task before erasing its key, so no handle of a finished task stays
    // behind.
    tasks[key] = async::spawn(executor, run_task(shared_from_this(), key, std::move(task), task_name), task_name);
    return {};
  }

  // Owns the core for as long as the task runs. Exceptions end here: cancellation passes silently,
  // anything else is reported under the task's name. After close has taken over the table, the
  // erase finds no key and does nothing.
  static async::Task<void> run_task(std::shared_ptr<ConnectionCore> self, std::uint64_t key, async::Task<void> task,
                                    std::string task_name) {
    try {
      co_await std::move(task);
    } catch (...) {
      if (!aborted(std::current_exception())) async::report_task_failure(task_name, std::current_exception());
    }
    std::lock_guard lock(self->mutex);
    self->tasks.erase(key);
  }

  static ConnectionHandle handle_of(std::shared_ptr<ConnectionCore> core) { return ConnectionHandle(std::move(core)); }

  Responder make_responder(const RequestId& id) {
    auto state = std::make_shared<ResponderState>();
    state->core = weak_from_this();
    state->id = id;
    // Built from the connection's stop token, so the stop in close also reaches requests still
    // being worked on, not only a cancel notice for this id.
    state->cancel = async::CancellationSource(stop.token());
    std::lock_guard lock(mutex);
    incoming[id] = state;
    return Responder(std::move(state));
  }

  void cancel_incoming(const RequestId& id) {
    // Declared outside the locked block on purpose. If this turns out to be the last reference,
    // its destructor takes the same mutex, which would deadlock if the lock were still held.
    std::shared_ptr<ResponderState> state;
    {
      std::lock_guard lock(mutex);
      if (auto it = incoming.find(id); it != incoming.end()) state = it->second.lock();
    }
    if (state) state->cancel.cancel();
  }

  // Removes the entry only if it is expired. When the peer has reused an id, say 7, the entry may
  // already belong to a newer live request, which must stay cancellable.
  void forget_expired_incoming(const RequestId& id) {
    std::lock_guard lock(mutex);
    if (auto it = incoming.find(id); it != incoming.end() && it->second.expired()) incoming.erase(it);
  }

  void finish_incoming(const RequestId& id) {
    std::lock_guard lock(mutex);
    incoming.erase(id);
  }

  // The answer to one of our requests, or nothing when none waits for that id.
  std::optional<IncomingResponse> take_response(RequestId id, Outcome outcome) {
    // Taking the entry out under the lock makes each request answerable once; a second answer with
    // the same id finds nothing. The outcome is stored twice, once for the handler to look at and
    // once for the router to pass on unchanged.
    Pending entry;
    {
      std::lock_guard lock(mutex);
      auto it = pending.find(id);
      if (it == pending.end()) return std::nullopt;
      entry = std::move(it->second);
      pending.erase(it);
    }
    auto state = std::make_shared<RouterState>();
    state->tx = std::move(entry.tx);
    state->outcome = outcome;
    return IncomingResponse{std::move(id), std::move(entry.method), std::move(outcome), peer_role,
                            ResponseRouter(std::move(state))};
  }

  // Waiting requests fail with `why`, or see the connection closed.
  void close(std::optional<Error> why = std::nullopt) {
    // The tables are swapped into locals and worked through after the lock is released, because
    // cancelled tasks need the same mutex to erase their keys. Setting `closed` in the same locked
    // step keeps new requests and tasks from entering the emptied tables, and makes a second close
    // do nothing.
    std::map<RequestId, Pending> waiting;
    std::map<std::uint64_t, async::TaskHandle> running;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
      waiting.swap(pending);
      running.swap(tasks);
      incoming.clear();
    }
    stop.cancel();
    if (why) {
      for (auto& [id, entry] : waiting) (void)std::move(entry.tx).send(std::unexpected(*why));
    }
    waiting.clear();  // the other waiters see the channel close
    for (auto& [key, handle] : running) handle.cancel(boost::asio::cancellation_type::terminal);
    out_tx.close();
  }
};

// Runs when the last responder copy is gone. After a normal answer the entry has already been
// removed and nothing is left to do.
ResponderState::~ResponderState() {
  if (auto c = core.lock()) c->forget_expired_incoming(id);
}

}  // namespace detail

// ---- Responder ----

const RequestId& Responder::id() const {
  static const RequestId none;
  return state_ ? state_->id : none;
}

bool Responder::answered() const { return state_ && state_->answered.load(); }

async::CancellationToken Responder::cancellation() const {
  return state_ ? state_->cancel.token() : async::CancellationToken();
}

async::Task<std::expected<void, Error>> Responder::respond(Json result) const {
  auto state = state_;
  // The exchange claims the right to answer in one atomic step: of two racing callers one sees
  // false and goes on, the other sees true and gets the error. The claim stays taken even if the
  // send then fails.
  if (!state || state->answered.exchange(true)) co_return std::unexpected(internal_error(Json("request already answered")));
  auto core = state->core.lock();
  if (!core) co_return std::unexpected(connection_closed());
  // Leaves the table before the send, so a cancel notice arriving from here on has no effect on a
  // request that is already answered.
  core->finish_incoming(state->id);
  mcp::Message message = mcp::Response{state->id, std::move(result)};
  co_return co_await core->send(std::move(message));
}

async::Task<std::expected<void, Error>> Responder::respond_error(Error error) const {
  auto state = state_;
  if (!state || state->answered.exchange(true)) co_return std::unexpected(internal_error(Json("request already answered")));
  auto core = state->core.lock();
  if (!core) co_return std::unexpected(connection_closed());
  core->finish_incoming(state->id);
  mcp::Message message = mcp::ErrorResponse{state->id, std::move(error)};
  co_return co_await core->send(std::move(message));
}

// ---- ResponseRouter ----

std::expected<void, Error> ResponseRouter::deliver() const {
  if (!state_) return std::unexpected(internal_error(Json("no request waits for this answer")));
  std::optional<async::OneshotSender<Outcome>> tx;
  Outcome outcome;
  {
    std::lock_guard lock(state_->mutex);
    // Swapping the sender out under the lock lets only the first deliver send; later calls, also
    // through copies of the router, find it empty and get the error. The send itself runs
    // unlocked.
    tx.swap(state_->tx);
    outcome = state_->outcome;
  }
  if (!tx || !std::move(*tx).send(std::move(outcome))) {
    return std::unexpected(internal_error(Json("no request waits for this answer")));
  }
  return {};
}

const std::string& method_of(const Incoming& message) {
  return std::visit([](const auto& m) -> const std::string& { return m.method; }, message);
}

// ---- ConnectionHandle ----

namespace {

async::Task<void> request_and_continue(std::shared_ptr<detail::ConnectionCore> core, std::string method,
                                       std::optional<Json> params,
                                       std::function<async::Task<void>(std::expected<Json, Error>)> then) {
  // A default token, so no cancel notice is sent for this request; it ends with an answer, a
  // failed write or the close of the connection.
  async::CancellationToken never;
  auto outcome = co_await core->request(std::move(method), std::move(params), std::move(never));
  auto next = then(std::move(outcome));
  co_await std::move(next);
}

}  // namespace

async::Task<std::expected<void, Error>> ConnectionHandle::notify(std::string method, std::optional<Json> params) const {
  auto core = core_;
  if (!core) co_return std::unexpected(connection_closed());
  mcp::Message message = mcp::Notification{std::move(method), std::move(params)};
  co_return co_await core->send(std::move(message));
}

async::Task<std::expected<Json, Error>> ConnectionHandle::request(std::string method, std::optional<Json> params,
                                                                  async::CancellationToken token) const {
  auto core = core_;
  if (!core) co_return std::unexpected(connection_closed());
  co_return co_await core->request(std::move(method), std::move(params), std::move(token));
}

std::expected<void, Error> ConnectionHandle::request_then(
    std::string method, std::optional<Json> params,
    std::function<async::Task<void>(std::expected<Json, Error>)> continuation) const {
  if (!core_) return std::unexpected(connection_closed());
  return core_->spawn_task(request_and_continue(core_, std::move(method), std::move(params), std::move(continuation)),
                           "acp request continuation");
}

std::expected<void, Error> ConnectionHandle::spawn(async::Task<void> task, std::string name) const {
  if (!core_) return std::unexpected(connection_closed());
  return core_->spawn_task(std::move(task), std::move(name));
}

bool ConnectionHandle::closed() const {
  if (!core_) return true;
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

const std::string& ConnectionHandle::name() const {
  static const std::string none;
  return core_ ? core_->name : none;
}

// ---- the run ----

namespace {

// Holds the core weakly, since the core owns the sending side of this very queue. A failed write
// is reported and the loop goes on with the next message.
async::Task<void> write_loop(std::shared_ptr<mcp::Transport> transport, async::Receiver<Outgoing> rx,
                             std::weak_ptr<detail::ConnectionCore> weak, async::OneshotSender<char> done) {
  try {
    while (true) {
      auto item = co_await rx.receive();
      if (!item) break;
      auto sent = co_await transport->send(std::move(item->message));
      SendResult result;
      if (!sent) result = std::unexpected(internal_error(Json(sent.error().display())));
      if (item->done) {
        (void)std::move(*item->done).send(std::move(result));
      } else if (!sent) {
        // A request that was never written will get no answer, so its waiter is failed here. This
        // goes straight to the waiter and does not pass through the handler.
        if (item->request) {
          if (auto core = weak.lock()) {
            if (auto failed = core->take_response(*item->request, std::unexpected(result.error()))) {
              (void)failed->router.deliver();
            }
          }
        }
        log::warn(kLogTarget, "failed to send a message", {{"error", sent.error().display()}});
      }
    }
  } catch (...) {
    if (!aborted(std::current_exception())) {
      log::error(kLogTarget, "writer failed", {{"error", async::describe_exception(std::current_exception())}});
    }
  }
  (void)std::move(done).send('x');
}

}  // namespace

Error connection_closed() { return internal_error(Json("connection closed")); }

async::Task<std::expected<void, Error>> run_connection(std::unique_ptr<mcp::Transport> transport_in,
                                                       ConnectionOptions options, Handler handler,
                                                       async::CancellationToken shutdown) {
  std::shared_ptr<mcp::Transport> transport(std::move(transport_in));
  auto executor = co_await boost::asio::this_coro::executor;
  auto [out_tx, out_rx] = async::make_unbounded_channel<Outgoing>();
  auto core = std::make_shared<detail::ConnectionCore>();
  core->executor = executor;
  core->name = options.name;
  core->peer_role = options.peer_role;
  core->out_tx = std::move(out_tx);
  const ConnectionHandle handle = detail::ConnectionCore::handle_of(core);

  auto [done_tx, done_rx] = async::make_oneshot<char>();
  async::spawn(executor, write_loop(transport, std::move(out_rx), core, std::move(done_tx)), options.name + " writer");
  // Called before the first read and with the writer already started, so messages queued from here
  // go out.
  if (options.on_start) options.on_start(handle);

  try {
    while (true) {
      auto next = co_await async::first_of(shutdown, transport->receive());
      if (next.index() == 0) break;
      auto got = std::move(std::get<1>(next));
      if (!got) break;
      mcp::Message message = std::move(*got);

      std::optional<Incoming> incoming;
      std::optional<Responder> responder;
      if (auto* request = std::get_if<mcp::Request>(&message)) {
        responder = core->make_responder(request->id);
        incoming = IncomingRequest{request->id, std::move(request->method), std::move(request->params), *responder};
      } else if (auto* note = std::get_if<mcp::Notification>(&message)) {
        // The notice cancels the token of the matching request and is still passed to the handler
        // like other notifications.
        if (note->method == method::cancel_request) {
          if (auto id = read_request_id(note->params)) core->cancel_incoming(*id);
        }
        incoming = IncomingNotification{std::move(note->method), std::move(note->params)};
      } else if (auto* response = std::get_if<mcp::Response>(&message)) {
        auto taken = core->take_response(response->id, std::move(response->result));
        if (!taken) {
          log::debug(kLogTarget, "answer to an unknown request dropped", {{"id", response->id.display()}});
          continue;
        }
        incoming = std::move(*taken);
      } else if (auto* error = std::get_if<mcp::ErrorResponse>(&message)) {
        if (!error->id) {
          log::debug(kLogTarget, "error answer without id", {{"error", error->error.display()}});
          continue;
        }
        auto taken = core->take_response(*error->id, std::unexpected(std::move(error->error)));
        if (!taken) {
          log::debug(kLogTarget, "answer to an unknown request dropped", {{"id", error->id->display()}});
          continue;
        }
        incoming = std::move(*taken);
      }

      // Copied because the message is moved into the handler, and the log lines below still need
      // the name.
      const std::string method = method_of(*incoming);
      std::expected<void, Error> handled;
      try {
        auto task = handler(std::move(*incoming), handle);
        // Nothing is read while the handler runs. A handler must therefore not await an answer
        // from the peer here, as that answer could only arrive through this loop; such work
        // belongs in request_then or spawn.
        handled = co_await std::move(task);
      } catch (...) {
        // Cancellation of the run itself leaves the loop. Other exceptions become a plain internal
        // error, whose details stay in the log and are not sent to the peer.
        if (aborted(std::current_exception())) throw;
        log::error(kLogTarget, "message handler failed",
                   {{"method", method}, {"error", async::describe_exception(std::current_exception())}});
        handled = std::unexpected(internal_error());
      }
      if (!handled) {
        // A handler may answer and fail afterwards; the shared answered flag prevents a second
        // reply, and the error is then only logged.
        if (responder && !responder->answered()) {
          auto sent = co_await responder->respond_error(std::move(handled.error()));
          (void)sent;
        } else {
          log::debug(kLogTarget, "message handler failed", {{"method", method}, {"error", handled.error().display()}});
        }
      }
    }
  } catch (...) {
    if (!aborted(std::current_exception())) {
      log::error(kLogTarget, "reader failed", {{"error", async::describe_exception(std::current_exception())}});
    }
  }

  // The wind-down runs to its end even when the run itself was cancelled.
  co_await boost::asio::this_coro::reset_cancellation_state(
      [](boost::asio::cancellation_type) { return boost::asio::cancellation_type::none; });
  // A stream that broke off (a line over its budget) fails the connection, not only its
  // waiting requests.
  std::optional<Error> broke;
  if (auto failure = transport->failure()) broke = internal_error(Json(failure->display()));
  // Closing the core ends the queue, which lets the writer leave its loop. Its signal is awaited
  // before the transport is closed, so the transport is not closed in the middle of a write.
  core->close(broke);
  (void)co_await done_rx.receive();
  auto closed = co_await transport->close();
  if (!closed) log::warn(kLogTarget, "failed to close the transport", {{"error", closed.error().display()}});
  log::debug(kLogTarget, "connection ended", {{"name", options.name}});
  // An ordinary end of input or a shutdown leaves this empty and counts as success.
  if (broke) co_return std::unexpected(std::move(*broke));
  co_return std::expected<void, Error>();
}

}  // namespace tovan::acp_protocol
