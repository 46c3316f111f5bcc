#pragma once
// A scriptable HTTP/1.1 server on 127.0.0.1 for tests that talk to real sockets. Replies
// are scripted in order (or made by a handler); every request is recorded byte for byte.
//
//   loopback::Server server;
//   server.reply(loopback::Reply::json(200, R"({"ok":true})"));
//   server.reply(loopback::Reply(200).chunk("data: a\n\n").pause(50ms).chunk("data: b\n\n"));
//   ... send to server.url("/v1/chat/completions") ...
//   EXPECT_EQ(server.request(0).body, R"({"model":"m"})");
//
// The server runs on its own thread; every method may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovan::loopback {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: origin form, or absolute form through a proxy
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // decoded from chunked transfer coding when it was chunked
  std::string raw;   // every byte of the request as it arrived

  // The first value of the header (names compare without regard to case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// One scripted reply: a status line, headers, then body segments written in order.
class Reply {
public:
  explicit Reply(int status = 200, std::string reason = "");

  // A body with Content-Length.
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply json(int status, std::string body) { return text(status, std::move(body), "application/json"); }
  // A server-sent-event stream: each event is written as its own chunk.
  static Reply sse(std::vector<std::string> events, std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  // The same with each payload framed as "data: <payload>\n\n" (pass "[DONE]" to end it).
  static Reply sse_data(std::vector<std::string> payloads,
                        std::chrono::milliseconds gap = std::chrono::milliseconds(0));

  Reply& header(std::string name, std::string value);
  // The body as one piece with Content-Length (unless a Content-Length header was given).
  Reply& body(std::string bytes);
  // Switches to chunked transfer coding; each call writes one chunk.
  Reply& chunk(std::string bytes);
  // Waits before the next segment (or before the head when nothing was added yet).
  Reply& pause(std::chrono::milliseconds d);
  // Writes these bytes as they are, outside any framing.
  Reply& raw(std::string bytes);
  // Closes the connection after what was scripted so far, without finishing the body.
  Reply& close();
  // Never answers: holds the connection open until the server stops.
  static Reply hang();
  // Closes the connection as soon as the request has arrived, before any byte of a reply.
  static Reply disconnect();

  struct Segment {
    enum Kind { Bytes, Chunk, Pause, Raw, Close, Hang } kind;
    std::string bytes;
    std::chrono::milliseconds delay{0};
  };

  int status;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Segment> segments;
  bool chunked = false;
  bool head_written_by_raw = false;
};

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

// A fresh self-signed certificate for 127.0.0.1 and localhost, valid for a day.
TlsIdentity make_self_signed_identity(std::string_view common_name = "tovan loopback");
// The same, also valid for these host names.
TlsIdentity make_self_signed_identity(std::string_view common_name, const std::vector<std::string>& dns_names);

struct ServerOptions {
  // Serve HTTPS with this identity.
  std::optional<TlsIdentity> tls;
  // With TLS: require a client certificate issued by (or equal to) this PEM certificate.
  std::optional<std::string> client_ca_pem;
  // Act as the proxy too: every connection opens with a CONNECT request, which is
  // answered 200 and recorded, and the tunnel then carries the (TLS) exchange.
  bool connect_tunnel = false;
  // Keep each request's body and raw bytes for request(). A long-lived stand-in that is
  // sent large bodies turns this off, so its memory stays that of one request.
  bool keep_bodies = true;
  // The largest request body taken; a larger one closes the connection unanswered.
  std::size_t max_body_bytes = std::size_t{64} * 1024 * 1024;
  // Answer each request once its head has arrived, before reading any of its body, as a
  // peer that refuses a request by its headers does; the recorded body is empty. After the
  // reply the rest of the body is read and dropped and the connection serves the next
  // request (`keep`), or the server ends its side and drops what still comes until the
  // client goes (`close`): a close with the body unread would reset the connection, and
  // the reset can take the reply with it before the client reads it.
  enum class ReplyBeforeBody { off, keep, close };
  ReplyBeforeBody reply_before_body = ReplyBeforeBody::off;
};

class Server {
public:
  explicit Server(ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (https with TLS) followed by the path.
  [[nodiscard]] std::string url(std::string_view path = "") const;

  // Queues a reply; requests take queued replies in order. Without a queued reply the
  // handler answers, and without a handler the server answers 500 "no scripted reply".
  void reply(Reply r);
  void handle(std::function<Reply(const RecordedRequest&)> handler);

  [[nodiscard]] std::size_t request_count() const;
  // The i-th request (from 0); waits up to `wait` for it to arrive, else throws.
  [[nodiscard]] RecordedRequest request(std::size_t i,
                                        std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) const;
  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  // The targets ("host:port") of the CONNECT requests received so far.
  [[nodiscard]] std::vector<std::string> tunnels() const;
  // Connections accepted so far.
  [[nodiscard]] std::size_t connection_count() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovan::loopback
