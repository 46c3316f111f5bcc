/*
 * Carries JSON-RPC messages over HTTP: each send is one POST, and whatever the server answers goes
 * into an inbox channel that receive drains. A JSON answer is queued before send returns, while an
 * event stream is read by a spawned task that feeds the same inbox later. The session id from a
 * response and the version given to set_protocol_version are kept in the shared state and added to
 * later POSTs. After close, send fails with not_connected, and receive gives out what is still
 * buffered before it reports the end.
 */
#include "tovan/mcp_streamable_http/streamable_http_transport.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include <tovan/async/spawn.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp_streamable_http/sse_reader.hpp>

namespace tovan::mcp {

namespace {

constexpr std::string_view target = "tovan::mcp_protocol::streamable_http";
// 64 shifted left by 20 bits is 67,108,864 bytes, or 64 MiB.
constexpr std::size_t json_body_limit = 64U << 20U;

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

TransportError http_error(std::string message, std::optional<std::string> challenge = std::nullopt) {
  TransportError e{TransportError::Kind::http, std::move(message), {}};
  e.www_authenticate = std::move(challenge);
  return e;
}

}  // namespace

// The mutex guards the session id, the version and the closed flag. The channel ends are used
// without it, since the channel does its own locking.
struct StreamableHttpTransport::State {
  std::mutex mutex;
  std::optional<std::string> session_id;
  std::optional<std::string> protocol_version;
  bool closed = false;
  async::Sender<Message> inbox_tx;
  async::Receiver<Message> inbox_rx;
};

namespace {

// Hands every message of an SSE answer to the inbox; a message that is no JSON-RPC is
// dropped with a warning, as a junk line would be.
async::Task<void> read_event_stream(http::HttpResponse response, async::Sender<Message> inbox) {
  // One reader serves the whole stream, because an event may be split across pieces.
  SseReader reader;
  for (;;) {
    auto piece = co_await response.body->next();
    // A read error and the normal end of the body both just end the task; neither is reported to
    // the inbox.
    if (!piece || !*piece) {
      break;
    }
    for (auto& event : reader.feed(**piece)) {
      if (event.event != "message" || event.data.empty()) {
        continue;
      }
      auto message = decode_message(event.data);
      if (!message) {
        log::warn(target, "skipping an event that is no JSON-RPC message");
        continue;
      }
      auto sent = co_await inbox.send(std::move(*message));
      // A failed send means the inbox is closed, so reading on would be pointless.
      if (!sent) {
        co_return;
      }
    }
  }
}

}  // namespace

StreamableHttpTransport::StreamableHttpTransport(async::Executor executor, StreamableHttpOptions options)
    : executor_(std::move(executor)), options_(std::move(options)), state_(std::make_shared<State>()) {
  auto [tx, rx] = async::make_unbounded_channel<Message>();
  state_->inbox_tx = std::move(tx);
  state_->inbox_rx = std::move(rx);
}

// Closes the channel rather than only dropping this sender, because running stream tasks hold
// copies that would keep it open.
StreamableHttpTransport::~StreamableHttpTransport() { state_->inbox_tx.close(); }

std::optional<std::string> StreamableHttpTransport::session_id() const {
  std::lock_guard lock(state_->mutex);
  return state_->session_id;
}

// Takes effect from the next send; until it is called, requests such as initialize go out without
// the version header.
void StreamableHttpTransport::set_protocol_version(std::string_view version) {
  std::lock_guard lock(state_->mutex);
  state_->protocol_version = std::string(version);
}

async::Task<std::expected<void, TransportError>> StreamableHttpTransport::send(Message message) {
  // Only a request waits for an answer; whatever a server sends back for a notification or
  // a response is not read as one.
  const bool expects_answer = std::holds_alternative<Request>(message);
  http::HttpRequest request;
  request.method = "POST";
  request.url = options_.uri;
  request.body = encode(message);
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json, text/event-stream");
  {
    // The block ends before the first co_await, so the lock is never held while the coroutine is
    // suspended and might resume on another thread.
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
      co_return std::unexpected(TransportError{TransportError::Kind::not_connected, "Transport is closed", {}});
    }
    if (state_->session_id) {
      request.headers.set("Mcp-Session-Id", *state_->session_id);
    }
    if (state_->protocol_version) {
      request.headers.set("MCP-Protocol-Version", *state_->protocol_version);
    }
  }
  // Asked anew for each message, so a changed credential is picked up; an empty result sends the
  // request without the header.
  if (options_.authorization) {
    auto authorization = co_await options_.authorization();
    if (authorization) {
      request.headers.set("Authorization", *authorization);
      request.sensitive_headers.emplace_back("Authorization");
    }
  }
  auto response = co_await options_.client->send(std::move(request));
  if (!response) {
    co_return std::unexpected(TransportError{TransportError::Kind::io, response.error().display(), {}});
  }
  if (auto sid = response->headers.get("mcp-session-id")) {
    std::lock_guard lock(state_->mutex);
    state_->session_id = std::move(*sid);
  }
  const int status = response->status;
  // A missing challenge becomes an empty string, so www_authenticate is set on each 401 error.
  if (status == 401) {
    co_return std::unexpected(
        http_error(std::string(auth_required), response->headers.get("www-authenticate").value_or("")));
  }
  const auto challenge = response->headers.get("www-authenticate");
  // The search ignores case, but the error carries the challenge as received. Any other 403 falls
  // through to the general status error below.
  if (status == 403 && challenge && lower(*challenge).find("insufficient_scope") != std::string::npos) {
    co_return std::unexpected(http_error(std::string(insufficient_scope), *challenge));
  }
  // A 200 for a notification ends here with its body unread, while a 200 for a request goes on to
  // the content type check. 202 and 204 bring no answer even to a request.
  if (status == 202 || status == 204 || (!expects_answer && status >= 200 && status <= 299)) {
    co_return std::expected<void, TransportError>();
  }
  if (status < 200 || status > 299) {
    // If this read fails or yields nothing, the error text holds the status alone.
    auto body = co_await http::read_all(*response, 4096);
    std::string text = fmt::format("unexpected server response: HTTP {}", status);
    if (body && !body->empty()) {
      text += ": " + *body;
    }
    co_return std::unexpected(http_error(std::move(text)));
  }
  const std::string type = lower(response->headers.get("content-type").value_or(""));
  // Matching the prefix lets parameters through, as in "application/json; charset=utf-8". send
  // returns once the reader task is spawned, possibly before any event has arrived.
  if (type.starts_with("text/event-stream")) {
    async::spawn(executor_, read_event_stream(std::move(*response), state_->inbox_tx), "mcp http event stream");
    co_return std::expected<void, TransportError>();
  }
  if (type.starts_with("application/json")) {
    auto body = co_await http::read_all(*response, json_body_limit);
    if (!body) {
      co_return std::unexpected(TransportError{TransportError::Kind::io, body.error().display(), {}});
    }
    if (body->empty()) {
      co_return std::expected<void, TransportError>();
    }
    auto decoded = decode_message(*body);
    if (!decoded) {
      co_return std::unexpected(
          TransportError{TransportError::Kind::invalid_data, "unexpected server response: not a JSON-RPC message", {}});
    }
    (void)state_->inbox_tx.try_send(std::move(*decoded));
    co_return std::expected<void, TransportError>();
  }
  co_return std::unexpected(
      http_error(fmt::format("unexpected server response: content type \"{}\"", type)));
}

async::Task<std::optional<Message>> StreamableHttpTransport::receive() {
  auto got = co_await state_->inbox_rx.receive();
  // An error here means the inbox is closed and drained, which the caller sees as nullopt.
  if (!got) {
    co_return std::nullopt;
  }
  co_return std::move(*got);
}

async::Task<std::expected<void, TransportError>> StreamableHttpTransport::close() {
  std::optional<std::string> sid;
  {
    std::lock_guard lock(state_->mutex);
    // Testing and setting the flag under one lock lets a single caller do the teardown; later
    // callers succeed at once, even if the DELETE is still running.
    if (state_->closed) {
      co_return std::expected<void, TransportError>();
    }
    state_->closed = true;
    sid = state_->session_id;
  }
  // Closed before the DELETE, so a waiting receive ends without waiting up to five seconds for the
  // server. The outcome of the DELETE is ignored, and close reports success either way.
  state_->inbox_tx.close();
  if (sid) {
    http::HttpRequest request;
    request.method = "DELETE";
    request.url = options_.uri;
    request.headers.set("Mcp-Session-Id", *sid);
    request.timeout = std::chrono::milliseconds(5000);
    (void)co_await options_.client->send(std::move(request));
  }
  co_return std::expected<void, TransportError>();
}

}  // namespace tovan::mcp
