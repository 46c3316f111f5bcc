#include "tovan/mcp_streamable_http/streamable_http_transport.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/http/transfer_thread.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp_streamable_http/log_target.hpp>
#include <tovan/mcp_streamable_http/sse_reader.hpp>

namespace tovan::mcp_streamable_http {

namespace {

constexpr std::size_t json_body_limit = 64U << 20U;
// How long an answer waits for the server's own stream to catch up before it goes on
// regardless: a reader held up that long is stuck, not behind.
constexpr auto catch_up_limit = std::chrono::seconds(2);

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

mcp::TransportError http_error(std::string message, std::optional<std::string> challenge = std::nullopt) {
  mcp::TransportError e{mcp::TransportError::Kind::http, std::move(message), {}};
  e.www_authenticate = std::move(challenge);
  return e;
}

}  // namespace

struct StreamableHttpTransport::State {
  std::mutex mutex;
  std::optional<std::string> session_id;
  std::optional<std::string> protocol_version;
  bool closed = false;
  bool listening = false;
  int followers = 0;  // event streams still being read
  async::Sender<mcp::Message> inbox_tx;
  async::Receiver<mcp::Message> inbox_rx;
  // Signed: receive() may take a message before its sender has counted it.
  std::atomic<std::int64_t> waiting{0};

  // Waits for room in the inbox; false once the transport is closed.
  async::Task<bool> deliver(mcp::Message message) {
    auto sent = co_await inbox_tx.send(std::move(message));
    if (!sent) co_return false;
    waiting.fetch_add(1);
    co_return true;
  }

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  // The server's own stream as far as its reader has handed it to the inbox. The answer
  // to a request waits until the transfer thread has read every socket after the answer
  // came and that reader has handed on every byte the stream had received by then: what
  // the server wrote there before the answer, such as a tool's notifications, is then
  // ahead of it in the inbox.
  const http::BodyReader* server_stream = nullptr;
  std::uint64_t server_stream_handed = 0;
  std::vector<std::pair<std::uint64_t, async::OneshotSender<std::monostate>>> catching_up;

  void server_stream_opened(const http::BodyReader& body) {
    std::lock_guard lock(mutex);
    server_stream = &body;
    server_stream_handed = 0;
  }

  void server_stream_handed_on(std::uint64_t bytes) {
    std::vector<async::OneshotSender<std::monostate>> ready;
    {
      std::lock_guard lock(mutex);
      server_stream_handed += bytes;
      std::erase_if(catching_up, [&](auto& waiter) {
        if (waiter.first > server_stream_handed) return false;
        ready.push_back(std::move(waiter.second));
        return true;
      });
    }
    for (auto& tx : ready) (void)std::move(tx).send(std::monostate{});
  }

  // Whatever the ended stream still held is not coming: nobody waits for it.
  void server_stream_ended() {
    std::vector<std::pair<std::uint64_t, async::OneshotSender<std::monostate>>> waiters;
    {
      std::lock_guard lock(mutex);
      server_stream = nullptr;
      server_stream_handed = 0;
      waiters.swap(catching_up);
    }
    for (auto& waiter : waiters) (void)std::move(waiter.second).send(std::monostate{});
  }

  async::Task<void> catch_up_with_server_stream() {
    {
      std::lock_guard lock(mutex);
      if (server_stream == nullptr) co_return;
    }
    // Bytes the server wrote there before the answer may still wait in the socket.
    auto reading = http::after_transfers_read();
    co_await std::move(reading);
    std::optional<async::OneshotReceiver<std::monostate>> caught_up;
    {
      std::lock_guard lock(mutex);
      if (server_stream == nullptr) co_return;
      const std::uint64_t target = server_stream->received();
      if (server_stream_handed >= target) co_return;
      auto [tx, rx] = async::make_oneshot<std::monostate>();
      catching_up.emplace_back(target, std::move(tx));
      caught_up = std::move(rx);
    }
    auto receiving = caught_up->receive();
    auto bounded = async::with_timeout(std::move(receiving), catch_up_limit);
    auto waited = co_await std::move(bounded);
    if (!waited) log::warn(kLogTarget, "the server's own stream did not catch up; handing on an answer before it");
  }
};

namespace {

// How often a reader waiting on a quiet stream looks whether the transport was closed.
constexpr auto close_poll = std::chrono::milliseconds(200);
// A stream that ends without what it owes is resumed at most this many times in a row.
constexpr int max_resumptions = 5;
constexpr auto default_retry = std::chrono::milliseconds(1000);

// The session's headers (and the bearer token) for a request; false once closed.
async::Task<bool> add_session_headers(http::HttpRequest& request, std::shared_ptr<StreamableHttpTransport::State> state,
                                      AuthorizationSource authorization) {
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) {
      co_return false;
    }
    if (state->session_id) {
      request.headers.set("Mcp-Session-Id", *state->session_id);
    }
    if (state->protocol_version) {
      request.headers.set("MCP-Protocol-Version", *state->protocol_version);
    }
  }
  if (authorization) {
    auto value = co_await authorization();
    if (value) {
      request.headers.set("Authorization", *value);
      request.sensitive_headers.emplace_back("Authorization");
    }
  }
  co_return true;
}

bool answers(const mcp::Message& message, const mcp::RequestId& id) {
  if (const auto* r = std::get_if<mcp::Response>(&message)) {
    return r->id == id;
  }
  if (const auto* e = std::get_if<mcp::ErrorResponse>(&message)) {
    return e->id && *e->id == id;
  }
  return false;
}

struct StreamEnd {
  bool answered = false;
  bool closed = false;
  bool any_message = false;
  // An event went past its budget: the stream is given up, not resumed.
  std::optional<std::string> overflow;
  std::optional<std::string> last_event_id;
  std::optional<std::chrono::milliseconds> retry;
};

// Marks the server's own stream as read for as long as it lives.
class ServerStreamReading {
public:
  ServerStreamReading(std::shared_ptr<StreamableHttpTransport::State> state, const http::BodyReader* body)
      : state_(body != nullptr ? std::move(state) : nullptr) {
    if (state_) state_->server_stream_opened(*body);
  }
  ServerStreamReading(const ServerStreamReading&) = delete;
  ServerStreamReading& operator=(const ServerStreamReading&) = delete;
  ~ServerStreamReading() {
    if (state_) state_->server_stream_ended();
  }
  void handed_on(std::uint64_t bytes) const {
    if (state_) state_->server_stream_handed_on(bytes);
  }

private:
  std::shared_ptr<StreamableHttpTransport::State> state_;
};

// Hands every message of an SSE stream to the inbox; a message that is no JSON-RPC is
// dropped with a warning, as a junk line would be. Stops at the stream's end, when the
// transport closes, or once the awaited request is answered. Without an awaited request
// it is the server's own stream.
async::Task<StreamEnd> read_event_stream(http::HttpResponse response,
                                         std::shared_ptr<StreamableHttpTransport::State> state,
                                         std::optional<mcp::RequestId> awaited) {
  // An event carries one message, as a JSON answer does.
  SseReader reader(json_body_limit);
  StreamEnd end;
  const ServerStreamReading server_stream(state, awaited ? nullptr : response.body.get());
  for (;;) {
    auto piece = co_await response.body->next(std::chrono::steady_clock::now() + close_poll);
    if (!piece && piece.error().kind == http::HttpErrorKind::Timeout) {
      if (state->is_closed()) {
        end.closed = true;
        break;
      }
      continue;
    }
    if (!piece || !*piece) {
      break;
    }
    for (auto& event : reader.feed(**piece)) {
      if (event.event != "message" || event.data.empty()) {
        continue;
      }
      auto message = mcp::decode_message(event.data);
      if (!message) {
        log::warn(kLogTarget, "skipping an event that is no JSON-RPC message");
        continue;
      }
      const bool answer = awaited && answers(*message, *awaited);
      end.any_message = true;
      if (answer) co_await state->catch_up_with_server_stream();
      if (!co_await state->deliver(std::move(*message))) {
        end.closed = true;
        co_return end;
      }
      if (answer) {
        end.answered = true;
        co_return end;
      }
    }
    server_stream.handed_on((*piece)->size());
    if (reader.overflowed()) {
      end.overflow = fmt::format("sse event longer than {} bytes", reader.max_event_bytes());
      log::error(kLogTarget, "giving up an event stream", {{"error", *end.overflow}});
      co_return end;
    }
  }
  end.last_event_id = reader.last_event_id();
  end.retry = reader.retry();
  co_return end;
}

// Opens the server's event stream with a GET, resuming after `last_event_id` when set.
async::Task<std::optional<http::HttpResponse>> open_event_stream(std::shared_ptr<StreamableHttpTransport::State> state,
                                                                 StreamableHttpOptions options,
                                                                 std::optional<std::string> last_event_id) {
  http::HttpRequest request;
  request.method = "GET";
  request.url = options.uri;
  request.headers.set("Accept", "text/event-stream");
  if (last_event_id) {
    request.headers.set("Last-Event-ID", *last_event_id);
  }
  if (!co_await add_session_headers(request, state, options.authorization)) {
    co_return std::nullopt;
  }
  auto response = co_await options.client->send(std::move(request));
  if (!response || response->status != 200 ||
      !lower(response->headers.get("content-type").value_or("")).starts_with("text/event-stream")) {
    // A server without a stream of its own (405) or without resumption: nothing to follow.
    co_return std::nullopt;
  }
  co_return std::move(*response);
}

// Counts a stream reader from before it is spawned until it ends, so that closing can
// wait for it.
class Follower {
public:
  explicit Follower(std::shared_ptr<StreamableHttpTransport::State> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->followers;
  }
  Follower(Follower&& other) noexcept : state_(std::move(other.state_)) {}
  Follower& operator=(Follower&&) = delete;
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  ~Follower() {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      --state_->followers;
    }
  }

private:
  std::shared_ptr<StreamableHttpTransport::State> state_;
};

// Follows one SSE stream: a POST answer awaiting `awaited`, or the server's own stream.
// A stream that ends before it has given what it owes is resumed with a GET carrying the
// last event id, after the delay the server asked for.
async::Task<void> follow_event_stream([[maybe_unused]] Follower follower, std::optional<http::HttpResponse> first,
                                      std::shared_ptr<StreamableHttpTransport::State> state,
                                      StreamableHttpOptions options, std::optional<mcp::RequestId> awaited) {
  std::optional<http::HttpResponse> response = std::move(first);
  if (!response) {
    response = co_await open_event_stream(state, options, std::nullopt);
  }
  std::optional<std::string> last_event_id;
  int resumptions = 0;
  bool any_message = false;
  while (response) {
    StreamEnd end = co_await read_event_stream(std::move(*response), state, awaited);
    response.reset();
    if (end.answered || end.closed || state->is_closed()) {
      co_return;
    }
    if (end.overflow) {
      if (awaited) {
        mcp::ErrorResponse failed{*awaited, mcp::ErrorObject{mcp::error_code::internal_error, *end.overflow, {}}};
        (void)co_await state->deliver(std::move(failed));
      }
      co_return;
    }
    any_message = any_message || end.any_message;
    if (end.last_event_id) {
      last_event_id = end.last_event_id;
      resumptions = 0;
    }
    if (!last_event_id || ++resumptions > max_resumptions) {
      // The answer will not come: the request fails now rather than at its time-out.
      if (awaited) {
        std::string why = any_message ? "sse stream ended without a response" : "empty sse stream";
        mcp::ErrorResponse failed{*awaited, mcp::ErrorObject{mcp::error_code::internal_error, std::move(why), {}}};
        (void)co_await state->deliver(std::move(failed));
      }
      co_return;
    }
    // Waited in slices, so that closing the transport is not held up by a long delay.
    const auto resume_at = std::chrono::steady_clock::now() + end.retry.value_or(default_retry);
    while (std::chrono::steady_clock::now() < resume_at) {
      if (state->is_closed()) {
        co_return;
      }
      const auto left = resume_at - std::chrono::steady_clock::now();
      co_await async::sleep_for(std::min<std::chrono::steady_clock::duration>(left, close_poll));
    }
    response = co_await open_event_stream(state, options, last_event_id);
  }
  // The stream could not be resumed.
  if (awaited && !state->is_closed()) {
    mcp::ErrorResponse failed{*awaited,
                              mcp::ErrorObject{mcp::error_code::internal_error, "sse stream ended without a response", {}}};
    (void)co_await state->deliver(std::move(failed));
  }
}

}  // namespace

StreamableHttpTransport::StreamableHttpTransport(async::Executor executor, StreamableHttpOptions options)
    : executor_(std::move(executor)), options_(std::move(options)), state_(std::make_shared<State>()) {
  auto [tx, rx] = async::make_channel<mcp::Message>(inbox_capacity);
  state_->inbox_tx = std::move(tx);
  state_->inbox_rx = std::move(rx);
}

StreamableHttpTransport::~StreamableHttpTransport() { state_->inbox_tx.close(); }

std::size_t StreamableHttpTransport::waiting() const {
  return static_cast<std::size_t>(std::max<std::int64_t>(state_->waiting.load(), 0));
}

std::optional<std::string> StreamableHttpTransport::session_id() const {
  std::lock_guard lock(state_->mutex);
  return state_->session_id;
}

void StreamableHttpTransport::set_protocol_version(std::string_view version) {
  std::lock_guard lock(state_->mutex);
  state_->protocol_version = std::string(version);
}

async::Task<std::expected<void, mcp::TransportError>> StreamableHttpTransport::send(mcp::Message message) {
  // Only a request waits for an answer; whatever a server sends back for a notification or
  // a response is not read as one.
  const bool expects_answer = std::holds_alternative<mcp::Request>(message);
  std::optional<mcp::RequestId> request_id;
  if (const auto* r = std::get_if<mcp::Request>(&message)) {
    request_id = r->id;
  }
  const auto* notification = std::get_if<mcp::Notification>(&message);
  const bool initialized = notification != nullptr && notification->method == "notifications/initialized";
  http::HttpRequest request;
  request.method = "POST";
  request.url = options_.uri;
  request.body = encode(message);
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json, text/event-stream");
  if (!co_await add_session_headers(request, state_, options_.authorization)) {
    co_return std::unexpected(mcp::TransportError{mcp::TransportError::Kind::not_connected, "Transport is closed", {}});
  }
  auto response = co_await options_.client->send(std::move(request));
  if (!response) {
    co_return std::unexpected(mcp::TransportError{mcp::TransportError::Kind::io, response.error().display(), {}});
  }
  if (auto sid = response->headers.get("mcp-session-id")) {
    std::lock_guard lock(state_->mutex);
    state_->session_id = std::move(*sid);
  }
  const int status = response->status;
  if (status == 401) {
    co_return std::unexpected(
        http_error(std::string(auth_required), response->headers.get("www-authenticate").value_or("")));
  }
  const auto challenge = response->headers.get("www-authenticate");
  if (status == 403 && challenge && lower(*challenge).find("insufficient_scope") != std::string::npos) {
    co_return std::unexpected(http_error(std::string(insufficient_scope), *challenge));
  }
  if (status == 202 || status == 204 || (!expects_answer && status >= 200 && status <= 299)) {
    if (initialized) {
      listen_for_server_messages();
    }
    co_return std::expected<void, mcp::TransportError>();
  }
  if (status < 200 || status > 299) {
    auto body = co_await http::read_all(*response, 4096);
    std::string text = fmt::format("unexpected server response: HTTP {}", status);
    if (body && !body->empty()) {
      text += ": " + *body;
    }
    co_return std::unexpected(http_error(std::move(text)));
  }
  const std::string type = lower(response->headers.get("content-type").value_or(""));
  if (type.starts_with("text/event-stream")) {
    std::optional<http::HttpResponse> stream(std::move(*response));
    Follower follower(state_);
    async::spawn(executor_,
                 follow_event_stream(std::move(follower), std::move(stream), state_, options_, std::move(request_id)),
                 "mcp http event stream");
    co_return std::expected<void, mcp::TransportError>();
  }
  if (type.starts_with("application/json")) {
    auto body = co_await http::read_all(*response, json_body_limit);
    if (!body) {
      co_return std::unexpected(mcp::TransportError{mcp::TransportError::Kind::io, body.error().display(), {}});
    }
    if (body->empty()) {
      co_return std::expected<void, mcp::TransportError>();
    }
    auto decoded = mcp::decode_message(*body);
    if (!decoded) {
      co_return std::unexpected(
          mcp::TransportError{mcp::TransportError::Kind::invalid_data, "unexpected server response: not a JSON-RPC message", {}});
    }
    if (request_id && answers(*decoded, *request_id)) co_await state_->catch_up_with_server_stream();
    (void)co_await state_->deliver(std::move(*decoded));
    co_return std::expected<void, mcp::TransportError>();
  }
  co_return std::unexpected(
      http_error(fmt::format("unexpected server response: content type \"{}\"", type)));
}

void StreamableHttpTransport::listen_for_server_messages() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->listening || state_->closed) {
      return;
    }
    state_->listening = true;
  }
  Follower follower(state_);
  async::spawn(executor_, follow_event_stream(std::move(follower), std::nullopt, state_, options_, std::nullopt),
               "mcp http server stream");
}

async::Task<std::optional<mcp::Message>> StreamableHttpTransport::receive() {
  auto got = co_await state_->inbox_rx.receive();
  if (!got) {
    co_return std::nullopt;
  }
  state_->waiting.fetch_sub(1);
  co_return std::move(*got);
}

async::Task<std::expected<void, mcp::TransportError>> StreamableHttpTransport::close() {
  std::optional<std::string> sid;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      co_return std::expected<void, mcp::TransportError>();
    }
    state_->closed = true;
    sid = state_->session_id;
  }
  state_->inbox_tx.close();
  if (sid) {
    http::HttpRequest request;
    request.method = "DELETE";
    request.url = options_.uri;
    request.headers.set("Mcp-Session-Id", *sid);
    request.timeout = std::chrono::milliseconds(5000);
    (void)co_await options_.client->send(std::move(request));
  }
  // The stream readers notice the close within a poll; they hold transfers of the HTTP
  // client, which must not outlive the runtime that drives them.
  const auto give_up = std::chrono::steady_clock::now() + 5 * close_poll;
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->followers == 0) {
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      log::warn(kLogTarget, "event streams still open after closing");
      break;
    }
    co_await async::sleep_for(std::chrono::milliseconds(10));
  }
  co_return std::expected<void, mcp::TransportError>();
}

}  // namespace tovan::mcp_streamable_http
