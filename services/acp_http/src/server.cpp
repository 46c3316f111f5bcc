/*
 * Serves ACP agents over plain HTTP, event streams and WebSockets, on TCP or TLS. `serve` binds a
 * listener and spawns one coroutine per accepted socket, and `serve_http` there reads requests in
 * turn and passes them to `handle`. The outcome is a finished response, an event stream or a
 * WebSocket, and the last two take the socket over for good. An HTTP client must first POST
 * `initialize`, which enters a connection in the shared table; later POSTs feed its agent, GETs
 * lease its mailboxes and DELETE removes it. A WebSocket carries its own agent and never enters
 * the table. One `State`, held by shared pointer, serves all these coroutines.
 */
#include "tovan/acp_http/serve.hpp"

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_http/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/random.hpp>
#include <tovan/async/strand.hpp>
#include <tovan/async/timer.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include "channel_transport.hpp"
#include "proxy_response.hpp"
#include "response_framing.hpp"
#include "tovan/acp_http/app_proxy.hpp"
#include "cors.hpp"
#include "http_connections.hpp"
#include "tovan/acp_http/origin_policy.hpp"
#include "tovan/acp_http/secret_key.hpp"
#include "tovan/base/try.hpp"

namespace tovan::acp_http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// The one origin the endpoint itself knows: an accepted upgrade is shown to it with this.
constexpr std::string_view kLocalOrigin = "http://tovan-acp.local";
// With this token an operation hands back its error code as the first tuple element instead of
// throwing, so the code after each await has to look at it.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

// Made once per `serve` call. Sessions, agent tasks and the expiry task each hold the shared
// pointer, so it lives as long as the last of them.
struct State {
  RouterConfig config;
  AllowedOrigins origins;
  // Empty when the config does not require a key; handle_acp then skips the key check altogether.
  std::optional<std::string> key;
  // Holds just the connections opened by an `initialize` POST. The agent's end, a DELETE, the
  // expiry task and a failed initialize all remove entries.
  ConnectionTable table;
  // Source of the strand that each HTTP agent runs on, since such an agent outlives the socket
  // that carried its `initialize`.
  asio::any_io_executor executor;
  // Gets the config's secret whether or not `/acp` requires a key.
  mcp_app_proxy::McpAppProxyState proxy;
};

// Borrows the bytes of `s`. A view of a header or of the target dies with the request, or when
// that field is replaced.
std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

// Finds the first field of that name, in any letter case; a repeated header's later values are not
// looked at. An absent header gives nullopt, a present but empty one gives an empty view.
std::optional<std::string_view> first_header(const Request& req, std::string_view name) {
  const auto it = req.find(beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return view(it->value());
}

// Accepts tab and the range 32 to 126, so DEL and bytes from 128 up fail. Empty text passes, which
// is why is_websocket_upgrade tests the Upgrade value for emptiness on its own.
bool visible(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// Folds ASCII letters only ('A' is 65, plus 32 gives 97, 'a'), so the outcome does not depend on
// the locale. The size test comes first because the loop indexes both views by the length of `a`.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A GET whose Connection lists "upgrade" and whose Upgrade is exactly "websocket".
bool is_websocket_upgrade(const Request& req) {
  if (req.method() != bhttp::verb::get) return false;
  const auto connection = first_header(req, "connection");
  if (!connection || !visible(*connection)) return false;
  bool upgrade = false;
  std::string_view rest = *connection;
  // "keep-alive, Upgrade" is taken as "keep-alive", then " Upgrade", which matches once trimmed.
  // On the last element `comma` is npos, so substr takes all that is left and the loop ends after
  // it.
  while (true) {
    const auto comma = rest.find(',');
    if (iequals(trim_blank(rest.substr(0, comma)), "upgrade")) upgrade = true;
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (!upgrade) return false;
  const auto up = first_header(req, "upgrade");
  // This value is not split at commas: "websocket, h2c" is no upgrade here and goes on as an
  // ordinary GET.
  return up && !up->empty() && visible(*up) && iequals(*up, "websocket");
}

// Takes only the HTTP version from the request and leaves length and keep-alive open. serve_http
// settles them with frame_response, or with prepare_payload when it refuses a large body.
Response text_response(const Request& req, bhttp::status status, std::string body,
                       std::string_view type = "text/plain; charset=utf-8") {
  Response res{status, req.version()};
  res.set(bhttp::field::content_type, type);
  res.body() = std::move(body);
  return res;
}

Response empty_response(const Request& req, bhttp::status status) { return Response{status, req.version()}; }

// A message that cannot be read has no id to answer to: JSON-RPC says null then.
Response json_error(const Request& req, int code, std::string message) {
  // The HTTP status is 400 whatever `code` is, so a client tells a parse error from an invalid
  // request by the body alone.
  Json body = Json::object();
  body["jsonrpc"] = "2.0";
  body["id"] = nullptr;
  body["error"] = mcp::ErrorObject{code, std::move(message), std::nullopt}.to_value();
  return text_response(req, bhttp::status::bad_request, body.dump(), "application/json");
}

// "/acp?x=1" gives "/acp"; without a '?' find returns npos and the whole target is kept. Percent
// escapes are not decoded, so routes match only when spelled literally.
std::string path_of(const Request& req) {
  const std::string_view target = view(req.target());
  return std::string(target.substr(0, target.find('?')));
}

// What a request becomes: an answer, or a stream taken over for events or a WebSocket.
struct EventStream {
  // Kept so that serve_events can give `box` back to its connection when the stream ends.
  std::shared_ptr<HttpConnection> connection;
  std::shared_ptr<Mailbox> box;
  // Only its header goes out; the events that follow take the place of a body.
  Response head;
};
// Carries nothing, because serve_http still owns both the request and the stream that
// serve_websocket needs.
struct WebSocketUpgrade {};
using Action = std::variant<Response, EventStream, WebSocketUpgrade>;

// Serves one agent connection, then ends every stream that waits on it.
async::Task<void> run_agent(std::shared_ptr<State> state, std::unique_ptr<mcp::Transport> transport,
                            async::Sender<mcp::Message> reply, std::function<void()> on_end) {
  // Stays suspended here for the agent's whole life. An error is only logged, so the cleanup below
  // runs for a failed connection too.
  auto served = co_await state->config.factory->serve_connection(std::move(transport));
  if (!served) log::debug(kLogTarget, "ACP connection ended with an error");
  reply.close();
  // Null for a WebSocket, which has no table entry to remove.
  if (on_end) on_end();
}

// Hands the agent's output to the connection's mailboxes; the initialize answer goes to
// the POST that carried the request.
async::Task<void> run_router(std::shared_ptr<HttpConnection> connection, async::Receiver<mcp::Message> outbound,
                             mcp::RequestId initialize_id, async::OneshotSender<mcp::Message> initial) {
  // Once the answer has gone out ids are no longer compared, so a later message that reuses the id
  // takes the ordinary route.
  bool answered = false;
  while (true) {
    auto got = co_await outbound.receive();
    if (!got) break;
    if (!answered) {
      // Only a response or an error response can answer `initialize`. A request sent by the agent
      // may carry the same id, so it leaves this null and is routed like the rest.
      const mcp::RequestId* id = nullptr;
      if (auto* r = std::get_if<mcp::Response>(&*got)) id = &r->id;
      if (auto* e = std::get_if<mcp::ErrorResponse>(&*got); e && e->id) id = &*e->id;
      if (id && *id == initialize_id) {
        answered = true;
        (void)std::move(initial).send(std::move(*got));
        continue;
      }
    }
    // Anything the agent sends before its initialize answer is routed here as well, ready for
    // streams opened later. A false result ends the whole connection rather than dropping single
    // messages.
    if (!connection->route(*got)) {
      log::warn(kLogTarget, "HTTP ACP connection ended: its client does not read its event streams",
                {{"connection", connection->id}, {"unread", kMaxUnsentAcpMessages}});
      break;
    }
  }
  // Reached both when the agent's output ends and when the client has left too much unread.
  connection->shutdown();
}

// `req` is a reference across suspensions; that holds because serve_http keeps the request in its
// own frame while it awaits the result.
async::Task<Response> initialize(std::shared_ptr<State> state, const Request& req, mcp::Request request) {
  auto channels = open_agent_channels();
  auto connection = std::make_shared<HttpConnection>(os::uuid_v4(), channels.inbound);
  auto [initial_tx, initial_rx] = async::make_oneshot<mcp::Message>();
  // Entered before the agent is spawned. An agent that ended at once would otherwise find nothing
  // to remove, and the entry added afterwards would be left to the expiry task.
  state->table.add(connection);
  const std::string id = connection->id;
  // The connection's agent and router run beside every other connection's.
  const auto strand = async::fresh_strand(state->executor);
  async::spawn(strand,
               run_agent(state, std::move(channels.transport), std::move(channels.reply),
                         [state, id] {
                           // The entry may be gone already through DELETE, expiry or the failure
                           // path below, so the result is tested before use.
                           if (auto gone = state->table.remove(id)) gone->shutdown();
                         }),
               "acp http connection");
  // The router gets request.id by value here, before the request itself is moved into the channel.
  // With the two swapped it would compare answers with a moved-from id.
  async::spawn(strand,
               run_router(connection, std::move(channels.outbound), request.id, std::move(initial_tx)),
               "acp http router");
  (void)connection->inbound.try_send(mcp::Message(std::move(request)));
  // Holds the POST open until run_router picks the matching answer out of the agent's output.
  auto answer = co_await initial_rx.receive();
  // No answer will come any more. The entry is removed here too, as the client was never told the
  // id and could not DELETE it.
  if (!answer) {
    if (auto gone = state->table.remove(id)) gone->shutdown();
    co_return text_response(req, bhttp::status::internal_server_error, "agent closed before initialize response");
  }
  // An error response from the agent also ends up here: it goes out with status 200 and a
  // connection id, and the JSON-RPC error is in the body.
  auto res = text_response(req, bhttp::status::ok, mcp::encode(*answer), "application/json");
  res.set("acp-connection-id", id);
  co_return res;
}

// Parameters are cut off and case is ignored, so "Application/JSON; charset=utf-8" passes. Unlike
// the app proxy's store, types ending in "+json" are refused.
bool json_content_type(const Request& req) {
  const auto type = first_header(req, "content-type");
  if (!type) return false;
  std::string_view main = trim_blank(type->substr(0, type->find(';')));
  return iequals(main, "application/json");
}

// Checks run from the outside in: media type, JSON syntax, message shape, connection, session.
// Nothing reaches the agent until all have passed, and an `initialize` request branches off before
// the connection lookup.
async::Task<Response> handle_post(std::shared_ptr<State> state, const Request& req) {
  if (!json_content_type(req)) {
    co_return text_response(req, bhttp::status::unsupported_media_type, "Content-Type must be application/json");
  }
  // The last argument turns exceptions off; malformed text comes back as a discarded value, tested
  // next.
  auto value = Json::parse(req.body(), nullptr, false);
  if (value.is_discarded()) co_return json_error(req, mcp::error_code::parse_error, "Parse error");
  // Tested ahead of the object check so that a batch gets its own message instead of the general
  // one.
  if (value.is_array()) co_return json_error(req, mcp::error_code::invalid_request, "JSON-RPC batches are not supported");
  if (!value.is_object()) co_return json_error(req, mcp::error_code::invalid_request, "Invalid Request");
  auto message = mcp::decode_message_value(value);
  if (!message) co_return json_error(req, mcp::error_code::invalid_request, "Invalid Request: " + message.error().text);

  const auto connection_id = first_header(req, "acp-connection-id");
  // Only a request counts. A notification named "initialize" goes on below and needs a connection
  // like any other message.
  if (auto* request = std::get_if<mcp::Request>(&*message); request && request->method == "initialize") {
    if (connection_id) {
      co_return text_response(req, bhttp::status::bad_request, "Initialize not allowed on existing connection");
    }
    co_return co_await initialize(state, req, std::move(*request));
  }
  if (!connection_id) co_return text_response(req, bhttp::status::bad_request, "Acp-Connection-Id header required");
  auto connection = state->table.get(std::string(*connection_id));
  if (!connection) co_return text_response(req, bhttp::status::not_found, "Unknown Acp-Connection-Id");
  connection->touch();

  const auto header_session = first_header(req, "acp-session-id");
  // Points into `message` to avoid a copy. It stays null for a client's responses, which therefore
  // skip the session check.
  const std::optional<Json>* params = nullptr;
  if (auto* r = std::get_if<mcp::Request>(&*message)) params = &r->params;
  if (auto* n = std::get_if<mcp::Notification>(&*message)) params = &n->params;
  if (params) {
    // A session named in the params must be repeated in the header: params "a" with no header, or
    // with header "b", gives 400. A header without a session in the params is accepted.
    const auto param_session = session_of_params(*params);
    if (param_session && !header_session) {
      co_return text_response(req, bhttp::status::bad_request, "Missing Acp-Session-Id");
    }
    if (param_session && header_session && *param_session != *header_session) {
      co_return text_response(req, bhttp::status::bad_request, "Mismatched Acp-Session-Id");
    }
  }
  if (auto* r = std::get_if<mcp::Request>(&*message)) {
    // A default Route is also what a GET without Acp-Session-Id leases. The answer to
    // `session/load` is given that route even when the POST names a session.
    Route route;
    if (header_session && r->method != "session/load") route = std::string(*header_session);
    // Must come before the send: the agent runs on another strand and could answer before the
    // route is recorded. It also reads `r`, whose contents are moved away below.
    connection->expect_answer(r->id, std::move(route));
  }
  // Waits while the agent has not taken the connection's earlier messages.
  auto sending = connection->inbound.send(std::move(*message));
  auto sent = co_await std::move(sending);
  // The connection can end while this POST waits for room, and then it gets the same 404 as an
  // unknown id.
  if (!sent) co_return text_response(req, bhttp::status::not_found, "Unknown Acp-Connection-Id");
  // 202 says only that the message was handed over; what the agent answers travels on an event
  // stream.
  co_return empty_response(req, bhttp::status::accepted);
}

async::Task<Action> handle_acp(std::shared_ptr<State> state, Request& req) {
  // Comes before every other check, so without the key a caller gets 401 and learns nothing about
  // origins or connection ids. The request target is passed along with the header, which may be
  // absent.
  if (state->key) {
    const auto header = first_header(req, "x-secret-key");
    if (!auth::presents_key(*state->key, header, view(req.target()))) {
      co_return empty_response(req, bhttp::status::unauthorized);
    }
  }
  // Tested ahead of the method switch because an upgrade is a GET too, and would otherwise be
  // refused for its Accept header.
  if (is_websocket_upgrade(req)) {
    const auto origin = first_header(req, "origin");
    // Only an Origin that is present and not allowed is refused; browsers send one with a
    // WebSocket handshake, other clients often do not.
    if (origin && !is_origin_allowed(state->origins, *origin)) co_return empty_response(req, bhttp::status::forbidden);
    // Has to follow the check, since `set` replaces the field that `origin` points into.
    req.set(bhttp::field::origin, kLocalOrigin);
    co_return WebSocketUpgrade{};
  }
  switch (req.method()) {
  case bhttp::verb::post:
    co_return co_await handle_post(state, req);
  case bhttp::verb::get: {
    const auto accept = first_header(req, "accept");
    if (!accept || std::string(*accept).find("text/event-stream") == std::string::npos) {
      co_return text_response(req, bhttp::status::not_acceptable, "client must accept text/event-stream");
    }
    const auto connection_id = first_header(req, "acp-connection-id");
    if (!connection_id) co_return text_response(req, bhttp::status::bad_request, "Acp-Connection-Id header required");
    auto connection = state->table.get(std::string(*connection_id));
    if (!connection) co_return text_response(req, bhttp::status::not_found, "Unknown Acp-Connection-Id");
    Route route;
    if (const auto session = first_header(req, "acp-session-id")) route = std::string(*session);
    // One subscriber per route: a second GET for the same session gets 409 until serve_events
    // releases the box.
    auto box = connection->lease(route);
    if (!box) co_return text_response(req, bhttp::status::conflict, "outbound stream already has a subscriber");
    Response head{bhttp::status::ok, req.version()};
    head.set(bhttp::field::content_type, "text/event-stream");
    head.set(bhttp::field::cache_control, "no-cache");
    co_return EventStream{std::move(connection), std::move(box), std::move(head)};
  }
  case bhttp::verb::delete_: {
    const auto connection_id = first_header(req, "acp-connection-id");
    if (!connection_id) co_return text_response(req, bhttp::status::bad_request, "Acp-Connection-Id header required");
    // Removal and lookup are one step, so repeating the DELETE gives 404.
    auto connection = state->table.remove(std::string(*connection_id));
    if (!connection) co_return text_response(req, bhttp::status::not_found, "Unknown Acp-Connection-Id");
    connection->shutdown();
    co_return empty_response(req, bhttp::status::accepted);
  }
  default:
    co_return empty_response(req, bhttp::status::method_not_allowed);
  }
}

// The app proxy's two routes on the transport, under the shared CORS layer.
Response proxy_route(const std::shared_ptr<State>& state, const Request& req, std::string_view path,
                     const std::string& peer) {
  const std::string_view target = view(req.target());
  // The page gets the full target rather than `path`, because its secret and its policy sources
  // come in the query.
  if (path == "/mcp-app-proxy" && (req.method() == bhttp::verb::get || req.method() == bhttp::verb::head)) {
    return mcp_app_proxy::to_response(mcp_app_proxy::serve_proxy_page(state->proxy, peer, target), req.version());
  }
  if (path == "/mcp-app-guest" && req.method() == bhttp::verb::post) {
    return mcp_app_proxy::to_response(
        mcp_app_proxy::store_guest_content(state->proxy, peer, first_header(req, "content-type"), req.body()),
        req.version());
  }
  // Catches the other methods on both paths. A GET of `/mcp-app-guest` ends here as well, because
  // stored pages are served by the separate guest server that `serve` starts.
  return empty_response(req, bhttp::status::method_not_allowed);
}

// Chooses by exact path and adds the CORS headers in one place, after the inner handler is done.
// `req` is mutable because an accepted upgrade has its Origin rewritten.
async::Task<Action> handle(std::shared_ptr<State> state, Request& req, const std::string& peer) {
  const std::string path = path_of(req);
  const std::string method(view(req.method_string()));
  if (path == "/acp") {
    const bool preflight = cors::is_preflight(method, req);
    // No co_await inside a conditional expression: g++ 12 mishandles its temporaries.
    Action action;
    // Answered without going through the key check: a browser's preflight does not carry the
    // custom headers it asks about.
    if (preflight) {
      action = empty_response(req, bhttp::status::ok);
    } else {
      action = co_await handle_acp(state, req);
    }
    // Refusals such as 401 or 404 get the headers too; without them a browser would hide the
    // status from the page. A WebSocketUpgrade matches neither branch and stays as it is.
    if (auto* res = std::get_if<Response>(&action)) cors::apply(cors::Layer::acp, state->origins, req, preflight, *res);
    // The head is written later by serve_events, so this is the last point where headers can be
    // added to it.
    if (auto* events = std::get_if<EventStream>(&action)) {
      cors::apply(cors::Layer::acp, state->origins, req, false, events->head);
    }
    co_return action;
  }
  if (path == "/health" || path == "/status" || path == "/mcp-app-proxy" || path == "/mcp-app-guest") {
    const bool preflight = cors::is_preflight(method, req);
    // The two probes answer "ok" without a key and without touching the table.
    const bool probe = path == "/health" || path == "/status";
    Response res = preflight ? empty_response(req, bhttp::status::ok)
                   : !probe  ? proxy_route(state, req, path, peer)
                   : (req.method() == bhttp::verb::get || req.method() == bhttp::verb::head)
                       ? text_response(req, bhttp::status::ok, "ok")
                       : empty_response(req, bhttp::status::method_not_allowed);
    cors::apply(cors::Layer::shared, state->origins, req, preflight, res);
    co_return res;
  }
  co_return empty_response(req, bhttp::status::not_found);
}

// Runs until the mailbox ends or a write fails. `event` must stay alive across the write, as
// asio::buffer only refers to it.
template <class Stream>
async::Task<void> pump_events(Stream& stream, std::shared_ptr<Mailbox> box) {
  while (true) {
    auto message = co_await box->rx.receive();
    if (!message) co_return;
    // One message becomes one event of a single data line, and the blank line ends it. The message
    // must not contain a raw line break, as that would end the field early.
    std::string event = "data: " + *message + "\n\n";
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(event), kTuple);
    if (ec) co_return;
  }
}

// Waits until the server gives up on a client that has left too much unread, then closes
// the socket under the write that waits for that client, which ends the stream's other
// work. The caller holds a sender of `abandoned`, so this waits on until then.
template <class Stream>
async::Task<void> drop_when_abandoned(Stream& stream, async::Receiver<char> abandoned) {
  auto given_up = co_await abandoned.receive();
  if (!given_up) co_return;
  beast::error_code ignored;
  // Closes the bare socket instead of the TLS or WebSocket layer, whose closing handshakes would
  // have to write to the very client that is not reading.
  beast::get_lowest_layer(stream).socket().close(ignored);
}

// Returns when the client closes its side (an event stream expects nothing from it).
template <class Stream>
async::Task<void> watch_close(Stream& stream) {
  // One byte of scratch space; whatever arrives is overwritten and ignored, and only the error
  // that ends the reads matters.
  char byte = 0;
  while (true) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(&byte, 1), kTuple);
    if (ec) co_return;
  }
}

template <class Stream>
async::Task<void> serve_events(Stream& stream, EventStream events) {
  // The body has no announced length, so its end can be shown only by closing the connection,
  // which serve_http does afterwards.
  events.head.keep_alive(false);
  bhttp::response_serializer<bhttp::string_body> serializer(events.head);
  auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, kTuple);
  if (!ec) {
    // The first of the three to return cancels the other two, so a quiet stream still notices that
    // its client has left.
    co_await (pump_events(stream, events.box) || watch_close(stream) ||
              drop_when_abandoned(stream, events.box->abandoned));
  }
  // Runs after a failed header write too. Without it the route would stay leased and the client's
  // next GET would get 409.
  events.connection->release(events.box);
}

// Decodes one message per WebSocket message. Its error replies go through `reply` instead of
// straight to the socket, because write_frames may have a write under way and Beast allows one at
// a time.
template <class WebSocket>
async::Task<void> read_frames(WebSocket& ws, async::Sender<mcp::Message> inbound, async::Sender<mcp::Message> reply) {
  while (true) {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, kTuple);
    if (ec) break;
    auto decoded = mcp::decode_message(beast::buffers_to_string(buffer.data()));
    if (!decoded) {
      // A bad message does not end the socket: the client gets an error without an id, either
      // parse_error or invalid_request, and reading goes on. The reply is sent without waiting,
      // and a failed send is ignored.
      const bool syntax = decoded.error().kind == mcp::DecodeError::Kind::syntax;
      mcp::ErrorResponse error{std::nullopt,
                               mcp::ErrorObject{syntax ? mcp::error_code::parse_error : mcp::error_code::invalid_request,
                                                syntax ? "Parse error" : "Invalid Request",
                                                Json(decoded.error().text)}};
      (void)reply.try_send(mcp::Message(std::move(error)));
      continue;
    }
    // Waits for room: the socket is not read while the agent has not taken what came.
    auto sending = inbound.send(std::move(*decoded));
    auto sent = co_await std::move(sending);
    if (!sent) break;
  }
  inbound.close();
}

// The only place that writes messages to the socket, one after another. It ends when the agent's
// output does, and that ends the reader as well.
template <class WebSocket>
async::Task<void> write_frames(WebSocket& ws, async::Receiver<mcp::Message> outbound) {
  while (true) {
    auto message = co_await outbound.receive();
    if (!message) co_return;
    const std::string text = mcp::encode(*message);
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), kTuple);
    if (ec) co_return;
  }
}

template <class Stream>
async::Task<void> serve_websocket(std::shared_ptr<State> state, Stream stream, Request req) {
  // From here the WebSocket owns the socket. The id made below only goes into the handshake
  // response; it is not in the table, so HTTP requests cannot use it.
  websocket::stream<Stream> ws(std::move(stream));
  const std::string id = os::uuid_v4();
  ws.read_message_max(kMaxAcpMessageBytes);
  // Replaces the TCP stream's own timer, which serve_http has switched off by now; the two must
  // not run together.
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // Has to be set before async_accept, which calls it while building the 101 response.
  ws.set_option(websocket::stream_base::decorator(
      [id](websocket::response_type& res) { res.set("acp-connection-id", id); }));
  // The upgrade request was already read by serve_http, so it is handed over rather than read
  // again.
  auto [ec] = co_await ws.async_accept(req, kTuple);
  if (ec) co_return;
  // Opened only after the handshake, so a failed one leaves no agent behind.
  auto channels = open_agent_channels();
  // Inside the socket's own strand, beside every other connection.
  auto ex = co_await asio::this_coro::executor;
  async::spawn(ex, run_agent(state, std::move(channels.transport), channels.reply, nullptr), "acp websocket connection");
  co_await (read_frames(ws, channels.inbound, channels.reply) || write_frames(ws, std::move(channels.outbound)) ||
            drop_when_abandoned(ws, std::move(channels.abandoned)));
  // Repeats the close in read_frames for the case where another branch ended first, so the agent
  // is told that no more input will come.
  channels.inbound.close();
  // Still open when the agent was the one to finish, and then the client gets a normal close.
  // After the client's own close there is no handshake left to do.
  if (ws.is_open()) {
    auto [closed] = co_await ws.async_close(websocket::close_code::normal, kTuple);
    (void)closed;
  }
}

// After refusing a body that is too large, reads (and drops) what the client still
// sends for a while, so it sees the answer rather than a reset connection.
template <class Stream>
async::Task<void> drain_refused_body(Stream& stream) {
  // One deadline for the whole drain. It is not renewed in the loop, so a slow sender cannot
  // stretch it.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  std::vector<char> sink(64 * 1024);
  std::size_t total = 0;
  // A second bound, in bytes, for clients that send fast: at most twice the message limit plus one
  // read.
  while (total < 2 * kMaxAcpMessageBytes) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (ec) break;
    total += n;
  }
  beast::get_lowest_layer(stream).expires_never();
}

// Waits up to `limit` for the first byte of the next request, kept in `buffer`.
template <class Stream>
async::Task<bool> await_request(Stream& stream, beast::flat_buffer& buffer, std::chrono::milliseconds limit) {
  // The previous read may have taken in the start of the next request. Waiting on the socket then
  // could stall on bytes that are already here.
  if (buffer.size() > 0) co_return true;
  beast::get_lowest_layer(stream).expires_after(limit);
  auto space = buffer.prepare(4096);
  auto [ec, n] = co_await stream.async_read_some(space, kTuple);
  buffer.commit(n);
  // Bytes that came together with an error still count; the header read that follows will meet the
  // error itself.
  co_return !ec || n > 0;
}

template <class Stream>
async::Task<void> serve_http(std::shared_ptr<State> state, Stream stream) {
  // Lives outside the loop because bytes of a following request may be left in it from one round
  // to the next.
  beast::flat_buffer buffer;
  beast::error_code peer_ec;
  // Read once, while the socket is surely the original one. If it fails the peer is the empty
  // string, which is what the app proxy handlers then receive.
  const auto remote = beast::get_lowest_layer(stream).socket().remote_endpoint(peer_ec);
  const std::string peer = peer_ec ? std::string() : remote.address().to_string();
  // Refers into `stream`, so neither may be used once the stream has been moved to
  // serve_websocket.
  auto& socket_layer = beast::get_lowest_layer(stream);
  while (true) {
    const bool started = co_await await_request(stream, buffer, state->config.idle_timeout);
    if (!started) break;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(kMaxAcpMessageBytes);
    // A peer that trickles its headers, or its body, keeps no socket past its time.
    socket_layer.expires_after(state->config.header_timeout);
    auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
    // body_limit is the one header error that gets an answer; anything else closes the socket
    // silently.
    if (ec && ec != bhttp::error::body_limit) break;
    // A Content-Length over the limit is refused at the header already.
    beast::error_code body_ec = ec;
    if (!body_ec) {
      socket_layer.expires_after(state->config.idle_timeout);
      auto [read_ec, body_n] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
      body_ec = read_ec;
    }
    // No deadline left from reading may run on while the handler waits for an agent, or into a
    // stream that takes the socket over.
    socket_layer.expires_never();
    if (body_ec == bhttp::error::body_limit) {
      // The parser's message is incomplete at this point, so the answer is built from a blank
      // request that has only its version. The path is known, as the header was read in full.
      Request head;
      head.version(parser.get().version());
      const bool guest = path_of(parser.get()) == "/mcp-app-guest";
      auto res = text_response(head, bhttp::status::payload_too_large,
                               guest ? "Failed to buffer the request body: length limit exceeded" : "POST body too large");
      // Part of the body is still unread, so the start of a next request could not be told from
      // it.
      res.keep_alive(false);
      res.prepare_payload();
      (void)co_await bhttp::async_write(stream, res, kTuple);
      co_await drain_refused_body(stream);
      break;
    }
    if (body_ec) break;
    // A parser serves one message only, which is why each round makes a new one and takes the
    // request out of it here.
    Request req = parser.release();
    Action action = co_await handle(state, req, peer);
    if (auto* events = std::get_if<EventStream>(&action)) {
      co_await serve_events(stream, std::move(*events));
      break;
    }
    if (std::holds_alternative<WebSocketUpgrade>(action)) {
      co_await serve_websocket(state, std::move(stream), std::move(req));
      // Returns instead of breaking, because the shutdown after the loop would use the stream that
      // was just moved away.
      co_return;
    }
    auto& res = std::get<Response>(action);
    // Must come before the write and the keep_alive test below, which both rely on the framing it
    // settles.
    frame_response(res, req);
    socket_layer.expires_after(state->config.idle_timeout);
    auto [write_ec, written] = co_await bhttp::async_write(stream, res, kTuple);
    socket_layer.expires_never();
    if (write_ec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

async::Task<void> serve_plain(std::shared_ptr<State> state, tcp::socket socket) {
  co_await serve_http(state, beast::tcp_stream(std::move(socket)));
}

// Holding `tls` as a parameter keeps the context alive for as long as the stream refers to it.
async::Task<void> serve_tls(std::shared_ptr<State> state, tcp::socket socket, std::shared_ptr<asio::ssl::context> tls) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
  // Limits the handshake alone; serve_http sets its own deadlines once this one is cleared.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
  if (ec) co_return;
  beast::get_lowest_layer(stream).expires_never();
  co_await serve_http(state, std::move(stream));
}

// Ends the HTTP ACP connections whose clients left without a DELETE.
async::Task<void> expire_idle_connections(std::shared_ptr<State> state) {
  const auto limit = state->config.session_timeout;
  // Looks four times per limit, but no faster than every 100 ms and no slower than every 30 s: 60
  // s gives 15 s, ten minutes gives 150 s and is cut to 30 s. An idle connection can thus outlast
  // its limit by about one period.
  const auto period = std::clamp<std::chrono::milliseconds>(limit / 4, std::chrono::milliseconds(100),
                                                            std::chrono::milliseconds(30'000));
  while (true) {
    co_await async::sleep_for(period);
    for (const auto& gone : state->table.remove_idle(std::chrono::steady_clock::now() - limit)) {
      log::debug(kLogTarget, "HTTP ACP connection expired without DELETE");
      gone->shutdown();
    }
  }
}

}  // namespace

namespace {

// A host name as the resolver takes it: letters, digits, '-', '_' and '.'.
bool host_name(std::string_view text) {
  // 253 is the longest a DNS name can be in text form. Labels are not checked one by one, so
  // "a..b" passes and is left to the resolver.
  if (text.empty() || text.size() > 253) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.';
  });
}

// An IPv6 address has colons of its own, so brackets set the port apart, as in "[::1]:8080".
std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// The addresses to try in turn: the literal itself, or what the name resolves to.
async::Task<Result<std::vector<tcp::endpoint>>> listen_endpoints(const SocketAddress& address) {
  boost::system::error_code ec;
  // An error here only means that the host is a name, not a literal, so it is not reported.
  const auto literal = asio::ip::make_address(address.host, ec);
  if (!ec) co_return std::vector<tcp::endpoint>{tcp::endpoint(literal, address.port)};
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [resolve_ec, results] = co_await resolver.async_resolve(address.host, std::to_string(address.port),
                                                               tcp::resolver::passive, kTuple);
  if (resolve_ec) co_return tovan::fail(fmt::format("Failed to resolve {}: {}", address.host, resolve_ec.message()));
  std::vector<tcp::endpoint> out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  // IPv4 first, as "localhost" means 127.0.0.1 to most clients.
  std::stable_partition(out.begin(), out.end(), [](const tcp::endpoint& e) { return e.address().is_v4(); });
  if (out.empty()) co_return tovan::fail(fmt::format("Failed to resolve {}: no address", address.host));
  co_return out;
}

// Binds the first address that takes a listener; the error is the first address's.
Result<tcp::acceptor> bind_listener(const asio::any_io_executor& ex, const std::vector<tcp::endpoint>& endpoints,
                                    const SocketAddress& address) {
  boost::system::error_code first;
  for (const auto& endpoint : endpoints) {
    // A new acceptor for each address; a failed one closes as it goes out of scope and leaves
    // nothing for the next try.
    tcp::acceptor acceptor(ex);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the ones before it succeeded, so `ec` ends up holding the first
    // failure. Address reuse must be set before the bind to have an effect on it.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return acceptor;
    if (!first) first = ec;
  }
  return std::unexpected(tovan::Error::with_causes("Failed to listen on " + display(address), {first.message()}));
}

}  // namespace

// Takes "[v6]:port", "v6:port", "v4:port" and "name:port", and stores literals in their normal
// spelling. A port is required; 0 is allowed and leaves the choice to the system.
Result<SocketAddress> parse_socket_address(std::string_view text) {
  const auto bad = [] { return tovan::fail("invalid socket address syntax"); };
  SocketAddress out;
  std::string_view port_text;
  boost::system::error_code ec;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // In "[::1]:8080" the bracket closes at index 4, index 5 must be the colon and the port starts
    // at 6. "[::1]" alone fails, as nothing follows the bracket.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    out.host = std::string(text.substr(1, close - 1));
    out.ipv6 = true;
    auto address = asio::ip::make_address_v6(out.host, ec);
    // Addresses with a zone, such as "fe80::1%eth0", are refused in both spellings.
    if (ec || out.host.find('%') != std::string::npos) return bad();
    out.host = address.to_string();
    port_text = text.substr(close + 2);
  } else {
    // Splitting at the last colon makes "::1:8080" the host "::1" with port 8080. A bare "::1"
    // becomes host ":" with port "1" and is refused, since ":" is neither an address nor a name.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    out.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    if (auto v4 = asio::ip::make_address_v4(out.host, ec); !ec) {
      out.host = v4.to_string();
    } else if (auto v6 = asio::ip::make_address_v6(out.host, ec); !ec && out.host.find('%') == std::string::npos) {
      // "::1" without brackets: the last colon still ends the address.
      out.host = v6.to_string();
      out.ipv6 = true;
    } else if (!host_name(out.host)) {
      return bad();
    }
  }
  // Digits only and at most five, so stoul below can neither throw nor overflow. "99999" gets
  // through here and falls to the range check.
  if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string_view::npos) {
    return bad();
  }
  const unsigned long port = std::stoul(std::string(port_text));
  if (port > 65535) return bad();
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

std::string display(const SocketAddress& address) {
  return address.ipv6 ? fmt::format("[{}]:{}", address.host, address.port) : fmt::format("{}:{}", address.host, address.port);
}

// Returns only with an error: a setup step that failed, or an accept that was aborted. Other
// accept errors are waited out.
async::Task<Result<void>> serve(std::string address_text, RouterConfig config,
                                std::shared_ptr<asio::ssl::context> tls, Listening listening) {
  TOVAN_CO_TRY(auto address, parse_socket_address(address_text));
  auto ex = co_await asio::this_coro::executor;
  auto state = std::make_shared<State>();
  // Origins and key are taken from `config` before it is moved into the state; below that move,
  // only state->config may be read.
  state->origins = make_allowed_origins(config.allowed_origins, config.require_key);
  if (config.require_key) state->key = config.secret_key;
  state->config = std::move(config);
  state->executor = ex;
  auto store = std::make_shared<mcp_app_proxy::GuestContentStore>();
  // Started ahead of the main listener because the proxy state needs its result before the first
  // request can come in.
  TOVAN_CO_TRY(auto guest, mcp_app_proxy::start_guest_server(ex, store));
  state->proxy = mcp_app_proxy::McpAppProxyState{state->config.secret_key, std::move(guest), std::move(store)};

  auto resolving = listen_endpoints(address);
  TOVAN_CO_TRY(auto endpoints, co_await std::move(resolving));
  TOVAN_CO_TRY(auto bound, bind_listener(ex, endpoints, address));
  tcp::acceptor acceptor = std::move(bound);
  boost::system::error_code ec;
  // The address bound, with the port the system chose for port 0.
  const auto local = acceptor.local_endpoint(ec);
  const std::string url = fmt::format("{}://{}", tls ? "https" : "http", ec ? display(address) : endpoint_text(local));
  log::info(kCliLogTarget, "Starting ACP server on " + url);
  // Called once the port is bound and listening, so whoever learns the URL here can connect at
  // once.
  if (listening) listening(url);
  async::spawn(ex, expire_idle_connections(state), "acp http connection expiry");
  while (true) {
    auto [accept_ec, socket] = co_await acceptor.async_accept(async::fresh_strand(ex), kTuple);
    if (accept_ec) {
      if (accept_ec == asio::error::operation_aborted) co_return tovan::fail(accept_ec.message());
      // Out of descriptors and the like: the listener stays, the next accept may work.
      co_await async::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Small writes, such as single events, go out without waiting to be merged. A failure to set
    // this is ignored.
    socket.set_option(tcp::no_delay(true), ec);
    if (tls) {
      async::spawn(async::fresh_strand(ex), serve_tls(state, std::move(socket), tls), "acp https session");
    } else {
      async::spawn(async::fresh_strand(ex), serve_plain(state, std::move(socket)), "acp http session");
    }
  }
}

}  // namespace tovan::acp_http
