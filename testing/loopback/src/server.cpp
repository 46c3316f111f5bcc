#include "tovan/loopback/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace tovan::loopback {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {
bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative value, which a byte above 0x7f is
    // where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

// Gives the first header whose name matches without regard to case; a repeated header has to be
// looked up in `headers`.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequal(n, name)) return v;
  }
  return std::nullopt;
}

Reply::Reply(int s, std::string r) : status(s), reason(std::move(r)) {}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r(status);
  r.header("Content-Type", std::move(content_type));
  r.body(std::move(body));
  return r;
}

Reply Reply::sse(std::vector<std::string> events, std::chrono::milliseconds gap) {
  Reply r(200);
  r.header("Content-Type", "text/event-stream");
  bool first = true;
  for (auto& e : events) {
    // The pause goes before each event but the first, so three events with a gap of 10 ms wait
    // twice, 20 ms in all.
    if (!first && gap.count() > 0) r.pause(gap);
    r.chunk(std::move(e));
    first = false;
  }
  return r;
}

Reply Reply::sse_data(std::vector<std::string> payloads, std::chrono::milliseconds gap) {
  // The blank line ends the event. A payload is expected to be a single line, since only its start
  // gets the `data: ` prefix.
  for (auto& p : payloads) p = "data: " + p + "\n\n";
  return sse(std::move(payloads), gap);
}

Reply& Reply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::body(std::string bytes) {
  // These bytes count towards the Content-Length that `head_of` writes, and several calls add up.
  segments.push_back({Segment::Bytes, std::move(bytes), {}});
  return *this;
}

Reply& Reply::chunk(std::string bytes) {
  // A single chunk makes the whole reply chunked: the head then announces Transfer-Encoding,
  // unless the reply names its own framing, and `write_reply` adds the closing zero chunk.
  chunked = true;
  segments.push_back({Segment::Chunk, std::move(bytes), {}});
  return *this;
}

Reply& Reply::pause(std::chrono::milliseconds d) {
  segments.push_back({Segment::Pause, {}, d});
  return *this;
}

Reply& Reply::raw(std::string bytes) {
  segments.push_back({Segment::Raw, std::move(bytes), {}});
  return *this;
}

Reply& Reply::close() {
  segments.push_back({Segment::Close, {}, {}});
  return *this;
}

Reply Reply::hang() {
  // Status 0 never goes out, because the hang segment comes first and ends the reply before a head
  // is written.
  Reply r(0);
  r.segments.push_back({Segment::Hang, {}, {}});
  return r;
}

Reply Reply::disconnect() {
  Reply r(0);
  // The empty raw segment marks the head as sent, so the close after it ends the connection
  // without a byte of an answer. Without it `write_reply` would send a head with status 0 first.
  r.segments.push_back({Segment::Raw, {}, {}});
  r.segments.push_back({Segment::Close, {}, {}});
  return r;
}

TlsIdentity make_self_signed_identity(std::string_view common_name) { return make_self_signed_identity(common_name, {}); }

// Makes a new P-256 key and a certificate signed with that same key, both returned as PEM text. A
// client has to be given the certificate as a trusted root to accept it.
TlsIdentity make_self_signed_identity(std::string_view common_name, const std::vector<std::string>& dns_names) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // X.509 counts versions from zero, so 2 means v3, the version that can carry the extensions
  // added below.
  X509_set_version(cert, 2);
  // The mask keeps the random serial within 31 bits, so it is not negative even where long has 32
  // bits.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
  // Validity starts a minute in the past, so a client whose clock is slightly behind does not find
  // the certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string cn(common_name);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // The issuer is a copy of the subject, so this has to come after the CN is added.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  std::string alt = "subjectAltName=IP:127.0.0.1,DNS:localhost";
  for (const auto& n : dns_names) alt += ",DNS:" + n;
  for (const std::string& text : {alt, std::string("basicConstraints=critical,CA:TRUE"),
                                  std::string("keyUsage=critical,digitalSignature,keyCertSign")}) {
    const auto eq = text.find('=');
    // Only the first `=` splits name from value: `basicConstraints=critical,CA:TRUE` gives
    // `basicConstraints` and `critical,CA:TRUE`.
    X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &v3, text.substr(0, eq).c_str(), text.substr(eq + 1).c_str());
    X509_add_ext(cert, e, -1);
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(e);
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  X509_sign(cert, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied out before BIO_free.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
  };
  TlsIdentity id{pem([&](BIO* b) { PEM_write_bio_X509(b, cert); }),
                 pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); })};
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

// State shared by the server thread and the public methods. `ctx` is declared before `acceptor`,
// which is built on it and so has to be destroyed first.
struct Server::Impl {
  asio::io_context ctx;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{ctx};
  std::thread thread;
  std::uint16_t port = 0;

  // Guards the queue, handler, records, connection count and tunnel targets. The option fields
  // among them are written only in the Server constructor, before the thread exists, and are
  // therefore read without the lock.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::deque<Reply> queue;
  std::function<Reply(const RecordedRequest&)> handler;
  std::vector<RecordedRequest> recorded;
  std::size_t connections = 0;
  bool connect_tunnel = false;
  bool keep_bodies = true;
  std::size_t max_body_bytes = 0;
  ServerOptions::ReplyBeforeBody reply_before_body = ServerOptions::ReplyBeforeBody::off;
  std::vector<std::string> tunnel_targets;

  Reply next_reply(const RecordedRequest& req) {
    std::function<Reply(const RecordedRequest&)> h;
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) {
        Reply r = std::move(queue.front());
        queue.pop_front();
        return r;
      }
      // The handler is copied here and called after the lock is released, so it may itself call
      // methods such as `reply` or `request_count`; called under the lock, those would deadlock.
      h = handler;
    }
    if (h) return h(req);
    return Reply::text(500, "no scripted reply");
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // An accept error ends the loop for good; connections already accepted go on in their own
      // coroutines.
      if (ec) co_return;
      // A reply goes out in several small writes (head, events, chunks): without this,
      // Nagle's algorithm holds each one back until the client's delayed ACK, about
      // 40 ms, which no real provider adds.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      {
        std::lock_guard lock(mutex);
        ++connections;
      }
      // The tunnel is checked before TLS because CONNECT comes in plain text even when the
      // tunnelled exchange is encrypted; `serve_tunnel` starts the handshake itself.
      if (connect_tunnel) {
        asio::co_spawn(ctx, serve_tunnel(std::move(socket)), asio::detached);
      } else if (tls) {
        asio::co_spawn(ctx, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(ctx, serve(std::move(socket)), asio::detached);
      }
    }
  }

  static std::string head_of(const Reply& r, std::size_t body_size) {
    std::string reason = r.reason;
    // An empty reason takes the standard phrase for the status, so 201 gives `Created`.
    if (reason.empty()) reason = std::string(http::obsolete_reason(static_cast<http::status>(r.status)));
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
    bool has_length = false;
    for (const auto& [n, v] : r.headers) {
      out += n + ": " + v + "\r\n";
      // Framing given by the reply replaces the computed one, which lets a test announce a length
      // that the body does not have.
      if (iequal(n, "content-length") || iequal(n, "transfer-encoding")) has_length = true;
    }
    if (!has_length) {
      if (r.chunked) {
        out += "Transfer-Encoding: chunked\r\n";
      } else {
        // An empty body still gets `Content-Length: 0`; without a length the client would wait for
        // the connection to close.
        out += "Content-Length: " + std::to_string(body_size) + "\r\n";
      }
    }
    out += "\r\n";
    return out;
  }

  // Reads the CONNECT head in plain text, answers it, then serves the tunnelled exchange.
  asio::awaitable<void> serve_tunnel(tcp::socket socket) {
    std::string head;
    char byte = 0;
    // The size test comes first, since `head.size() - 4` would wrap around on a shorter head.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      // One byte at a time so that nothing of the tunnelled exchange is read here.
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
      if (ec || head.size() > 64 * 1024) co_return;
      head += byte;
    }
    if (head.rfind("CONNECT ", 0) != 0) co_return;
    {
      std::lock_guard lock(mutex);
      // Takes the text between the first two spaces: in `CONNECT h:443 HTTP/1.1` the second space
      // is at 13, so 13 - 8 = 5 characters from position 8 give `h:443`.
      tunnel_targets.push_back(head.substr(8, head.find(' ', 8) - 8));
    }
    // Held in a named variable because async_write does not copy the bytes, which have to last
    // until the write is done.
    const std::string ok = "HTTP/1.1 200 Connection Established\r\n\r\n";
    auto [wec, written] = co_await asio::async_write(socket, asio::buffer(ok), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return;
    if (tls) {
      co_await serve_tls(std::move(socket));
    } else {
      co_await serve(std::move(socket));
    }
  }

  asio::awaitable<void> serve_tls(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    // When client certificates are required, one that is missing or not signed by the given
    // authority fails here, and the connection is dropped before any request is read.
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    co_await serve(std::move(stream));
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream socket) {
    // Kept across rounds, because one read may bring in the end of a request together with the
    // start of the next; the leftover is parsed first in the next round.
    boost::beast::flat_buffer buffer;
    for (;;) {
      // A Beast parser handles one message, so each request needs a new one.
      http::request_parser<http::string_body> parser;
      parser.body_limit(max_body_bytes);
      parser.header_limit(1024 * 1024);
      std::string raw;
      const bool early = reply_before_body != ServerOptions::ReplyBeforeBody::off;
      // An eager parser goes on from the header into the body within one `put`. For an early reply
      // it has to stop after the header, which is where `complete` then ends the loop.
      parser.eager(!early);
      const auto complete = [&] { return early ? parser.is_header_done() : parser.is_done(); };
      for (;;) {
        if (buffer.size() > 0) {
          boost::system::error_code pec;
          const std::size_t used = parser.put(buffer.data(), pec);
          // Only the bytes the parser took are kept, so `raw` stops where this request stops even
          // when the next one is already buffered. With an early reply it holds the head alone.
          raw.append(static_cast<const char*>(buffer.data().data()), used);
          buffer.consume(used);
          if (complete()) break;
          // need_more is no failure: the buffer ends in the middle of an element, and the unused
          // bytes stay there to be offered again after the next read.
          if (pec && pec != http::error::need_more) co_return;
          // After progress the remaining bytes are tried before reading more; with nothing used
          // the loop has to read, or it would spin.
          if (!pec && used > 0) continue;
        }
        auto [ec, n] = co_await socket.async_read_some(buffer.prepare(65536), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        buffer.commit(n);
      }
      RecordedRequest rec;
      const auto& msg = parser.get();
      rec.method = std::string(msg.method_string());
      rec.target = std::string(msg.target());
      for (const auto& f : msg) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      rec.body = msg.body();
      rec.raw = std::move(raw);
      const bool keep_alive = msg.keep_alive();
      // The reply is chosen before the request is stored, so the handler sees the whole body even
      // when `keep_bodies` is off, but does not find the current request in the records.
      Reply reply = next_reply(rec);
      if (!keep_bodies) {
        rec.body = {};
        rec.raw = {};
      }
      {
        // Stored before the reply is written, so a client that has its answer can rely on
        // `request_count` including its request.
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(rec));
      }
      arrived.notify_all();
      if (!co_await write_reply(socket, reply)) co_return;
      if (reply_before_body == ServerOptions::ReplyBeforeBody::close) {
        co_await end_and_drain(socket, buffer);
        co_return;
      }
      // The body has to be taken off the connection before the next round, or its bytes would be
      // parsed as a new request.
      if (early && !co_await drop_body(socket, buffer, parser)) co_return;
      if (!keep_alive) co_return;
    }
  }

  // Reads the rest of a request answered before its body and drops it; false when the
  // connection ended first.
  template <class Stream>
  static asio::awaitable<bool> drop_body(Stream& socket, boost::beast::flat_buffer& buffer,
                                         http::request_parser<http::string_body>& parser) {
    parser.eager(true);
    for (;;) {
      // Tested before reading, since a request without a body may already be complete and a read
      // would then wait for the next one.
      if (parser.is_done()) co_return true;
      if (buffer.size() > 0) {
        boost::system::error_code pec;
        const std::size_t used = parser.put(buffer.data(), pec);
        buffer.consume(used);
        if (pec && pec != http::error::need_more) co_return false;
        if (!pec && used > 0) continue;
      }
      auto [ec, n] = co_await socket.async_read_some(buffer.prepare(65536), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
      buffer.commit(n);
    }
  }

  // Ends this side of the connection after a reply given before the body was read, and
  // drops what the client still sends until it closes.
  template <class Stream>
  static asio::awaitable<void> end_and_drain(Stream& socket, boost::beast::flat_buffer& buffer) {
    boost::system::error_code ignored;
    // Only the sending side is shut, so the client sees the end of the reply while this side keeps
    // reading. Closing with unread data can make TCP send a reset, which may cost the client the
    // reply.
    boost::beast::get_lowest_layer(socket).shutdown(tcp::socket::shutdown_send, ignored);
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(buffer.prepare(65536), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      buffer.commit(n);
      // Emptied each time so that a long body does not make the buffer grow.
      buffer.consume(buffer.size());
    }
  }

  // False when the connection was closed on purpose or by the peer.
  static void close_stream(tcp::socket& s) {
    boost::system::error_code ec;
    s.shutdown(tcp::socket::shutdown_both, ec);
    s.close(ec);
  }
  // Goes straight to the TCP socket, so a TLS client sees the connection end without a
  // close_notify.
  static void close_stream(asio::ssl::stream<tcp::socket>& s) { close_stream(s.next_layer()); }

  // Returns true only when the connection can carry another request; a failed write, a close or a
  // hang gives false. The head is sent just before the first bytes or chunk, so a pause placed
  // ahead of them delays the head too.
  template <class Stream>
  asio::awaitable<bool> write_reply(Stream& socket, const Reply& r) {
    asio::steady_timer timer(ctx);
    auto write = [&](std::string_view bytes) -> asio::awaitable<bool> {
      auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                                asio::as_tuple(asio::use_awaitable));
      co_return !ec;
    };
    // The length has to be known before the head goes out, so the plain bytes are added up first:
    // bodies `ab` and `c` give `Content-Length: 3`.
    std::size_t body_size = 0;
    for (const auto& s : r.segments) {
      if (s.kind == Reply::Segment::Bytes) body_size += s.bytes.size();
    }
    bool head_sent = false;
    auto send_head = [&]() -> asio::awaitable<bool> {
      if (head_sent) co_return true;
      head_sent = true;
      co_return co_await write(head_of(r, body_size));
    };
    for (const auto& s : r.segments) {
      switch (s.kind) {
        case Reply::Segment::Hang: {
          // The connection stays open and silent for a day, or until the server is destroyed.
          timer.expires_after(std::chrono::hours(24));
          co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
          co_return false;
        }
        case Reply::Segment::Pause:
          timer.expires_after(s.delay);
          co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
          break;
        case Reply::Segment::Raw:
          head_sent = true;  // raw bytes replace whatever framing would follow
          if (!co_await write(s.bytes)) co_return false;
          break;
        case Reply::Segment::Close: {
          if (!head_sent) {
            // A close with nothing sent yet still delivers the head, so a reply can announce ten
            // bytes and then end without any.
            if (!co_await send_head()) co_return false;
          }
          close_stream(socket);
          co_return false;
        }
        case Reply::Segment::Bytes:
          if (!co_await send_head()) co_return false;
          if (!co_await write(s.bytes)) co_return false;
          break;
        case Reply::Segment::Chunk: {
          if (!co_await send_head()) co_return false;
          if (s.bytes.empty()) break;  // an empty chunk would end the body
          char size[32];
          // Chunk sizes are hexadecimal, so ten bytes are announced as `a`.
          std::snprintf(size, sizeof size, "%zx\r\n", s.bytes.size());
          if (!co_await write(std::string(size) + s.bytes + "\r\n")) co_return false;
          break;
        }
      }
    }
    // Covers a reply with no segments or only pauses, whose head is still unsent.
    if (!co_await send_head()) co_return false;
    if (r.chunked) {
      // The zero chunk ends the body. A close segment returns before this point, so chunks
      // followed by a close leave the body visibly cut off.
      if (!co_await write("0\r\n\r\n")) co_return false;
    }
    co_return true;
  }
};

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->connect_tunnel = options.connect_tunnel;
  impl_->keep_bodies = options.keep_bodies;
  impl_->max_body_bytes = options.max_body_bytes;
  impl_->reply_before_body = options.reply_before_body;
  if (options.tls) {
    auto& t = impl_->tls.emplace(asio::ssl::context::tls_server);
    t.use_certificate_chain(asio::buffer(options.tls->cert_pem));
    t.use_private_key(asio::buffer(options.tls->key_pem), asio::ssl::context::pem);
    if (options.client_ca_pem) {
      t.add_certificate_authority(asio::buffer(*options.client_ca_pem));
      // verify_peer alone would ask for a certificate but accept a client that sends none.
      t.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    }
  }
  // Port 0 lets the system pick a free port, which is why the real one is read back after the
  // bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // The accept loop is queued before the thread starts, because `run` returns at once when the
  // context has no work. The socket is already listening, so a client may connect as soon as the
  // constructor returns.
  asio::co_spawn(impl_->ctx, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ctx.run(); });
}

Server::~Server() {
  // Stopping abandons pending reads and waits, including a hang. The join then makes sure that no
  // coroutine is running while `Impl` is destroyed, so a handler still at work delays this.
  impl_->ctx.stop();
  impl_->thread.join();
}

std::uint16_t Server::port() const { return impl_->port; }

std::string Server::url(std::string_view path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void Server::reply(Reply r) {
  std::lock_guard lock(impl_->mutex);
  impl_->queue.push_back(std::move(r));
}

void Server::handle(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::size_t Server::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded.size();
}

// Waits until the request with the zero-based index `i` is recorded and returns a copy of it. One
// that is already there is returned at once, since the condition is checked before waiting; when
// `wait` runs out this throws.
RecordedRequest Server::request(std::size_t i, std::chrono::milliseconds wait) const {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->arrived.wait_for(lock, wait, [&] { return impl_->recorded.size() > i; })) {
    throw std::runtime_error("loopback: request " + std::to_string(i) + " did not arrive");
  }
  return impl_->recorded[i];
}

std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<std::string> Server::tunnels() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tunnel_targets;
}

std::size_t Server::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace tovan::loopback
