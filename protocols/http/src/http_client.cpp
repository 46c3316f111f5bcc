/*
 * Sends HTTP requests through the curl engine and follows redirects itself, so that each target
 * can be checked against the client's transport policy. Creating a client loads its TLS material
 * and libcurl; sending then configures a new Transfer for each hop, starts it and waits on its
 * signal until the head is in. The final response carries a body reader that hands out what the
 * engine's thread has collected, and abandons the transfer if it is destroyed early. The status,
 * headers and pending body of a started transfer are shared with that thread, so they are accessed
 * under its mutex.
 */
#include "tovan/http/http_client.hpp"
#include "tovan/http/web_host.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>

#include "curl_engine.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/http/reference_resolution.hpp"

namespace tovan::http {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace detail {

// Owns one reference to each certificate in `roots`. Transfers share it because curl reads the PEM
// texts in place and `add_roots` gets a plain pointer to it.
struct TlsMaterial {
  std::string cert_pem;  // certificate and key joined, when a client identity is set
  std::string key_pem;
  std::vector<X509*> roots;
  ~TlsMaterial() {
    for (X509* x : roots) X509_free(x);
  }
};

}  // namespace detail

namespace {

using detail::curl;
using detail::curl_library;
using detail::Engine;
using detail::TlsMaterial;
using detail::Transfer;

// Reports the oldest queued error and clears the rest, so that they do not turn up in a later,
// unrelated message.
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

std::expected<std::string, std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // `errno` is read at once, before another call can overwrite it.
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loads the client identity only when both of its paths are set, and the extra roots independently
// of it. Files are read and checked here, so a bad one fails the creation of the client and not
// its first request.
std::expected<std::shared_ptr<const TlsMaterial>, std::string> load_tls(const TlsConfig& cfg) {
  auto m = std::make_shared<TlsMaterial>();
  if (cfg.client_cert_path && cfg.client_key_path) {
    auto cert = read_text_file(*cfg.client_cert_path);
    if (!cert) return std::unexpected("Failed to read client certificate: " + cert.error());
    auto key = read_text_file(*cfg.client_key_path);
    if (!key) return std::unexpected("Failed to read client private key: " + key.error());
    // The newline keeps the certificate's END line apart from the key's BEGIN line when the first
    // file has no final line break.
    const std::string pem = *cert + "\n" + *key;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A new BIO starts at the beginning again; the first was consumed by the certificate reader.
    bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    const bool ok = x != nullptr && pkey != nullptr && X509_check_private_key(x, pkey) == 1;
    // Built before the clean-up below, which empties the error queue that explains a mismatched
    // pair.
    std::string why = ok ? "" : (x == nullptr ? "no certificate found in PEM data"
                                 : pkey == nullptr ? "no private key found in PEM data"
                                                   : openssl_error_text());
    X509_free(x);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    if (!ok) return std::unexpected("Failed to create identity from cert and key: " + why);
    m->cert_pem = *cert;
    m->key_pem = *key;
  }
  if (cfg.ca_cert_path) {
    auto ca = read_text_file(*cfg.ca_cert_path);
    if (!ca) return std::unexpected("Failed to read CA certificate: " + ca.error());
    BIO* bio = BIO_new_mem_buf(ca->data(), static_cast<int>(ca->size()));
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (infos == nullptr) return std::unexpected("Failed to parse CA certificate bundle: " + openssl_error_text());
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr) {
        // Freeing the list below drops the list's own reference, so an extra one is taken for
        // `roots`.
        X509_up_ref(info->x509);
        m->roots.push_back(info->x509);
      }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    // A file can parse and still hold no certificate, only a key for instance. That is an error,
    // so the caller is not left believing its roots are in use.
    if (m->roots.empty()) {
      return std::unexpected(std::string("Failed to parse CA certificate bundle: no certificates found"));
    }
  }
  return std::shared_ptr<const TlsMaterial>(std::move(m));
}

// Adds the extra roots to the store curl already filled with the system's roots.
CURLcode add_roots(CURL*, void* ssl_ctx, void* user) {
  // `user` is the plain pointer set in `configure`; the transfer's `tls` member keeps it alive for
  // as long as curl may call this.
  auto* m = static_cast<const TlsMaterial*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* x : m->roots) {
    X509_STORE_add_cert(store, x);  // a duplicate of a system root is harmless
  }
  // Errors left by the additions would otherwise stay queued and could be taken for the
  // handshake's own.
  ERR_clear_error();
  return CURLE_OK;
}

// The order of `names` is the precedence: the first one that yields a value wins.
std::optional<std::string> env_first(const os::Environment& env, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (auto v = env.get_non_empty(n)) return v;
  }
  return std::nullopt;
}

struct Origin {
  std::string scheme, host, port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::nullopt;
  Origin o{std::string(u->scheme()), std::string(u->encoded_host()), std::string(u->port())};
  for (auto& c : o.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (o.port.empty()) o.port = o.scheme == "https" ? "443" : o.scheme == "http" ? "80" : "";
  return o;
}

// Maps a curl error to the client's own kinds. `after_head` decides only the unlisted codes: a
// connection lost before the head is a Request error, and the same loss while the body is read is
// a Body error.
HttpError classify(CURLcode code, const std::string& text, const std::string& url, bool after_head) {
  HttpError e;
  e.message = text;
  e.url = sanitize_url(url);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: e.kind = HttpErrorKind::Timeout; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: e.kind = HttpErrorKind::Connect; break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT: e.kind = HttpErrorKind::Builder; break;
    case CURLE_TOO_MANY_REDIRECTS: e.kind = HttpErrorKind::Redirect; break;
    case CURLE_BAD_CONTENT_ENCODING: e.kind = HttpErrorKind::Decode; break;
    default: e.kind = after_head ? HttpErrorKind::Body : HttpErrorKind::Request; break;
  }
  return e;
}

// Abandons the transfer when the reader goes away before it finished.
struct TransferGuard {
  std::shared_ptr<Transfer> t;
  explicit TransferGuard(std::shared_ptr<Transfer> x) : t(std::move(x)) {}
  TransferGuard(TransferGuard&&) = default;
  ~TransferGuard() {
    // A guard whose pointer was moved away does nothing, so the transfer has one guard at a time
    // when it passes from `send` to the body reader.
    if (!t) return;
    bool done;
    {
      std::lock_guard lock(t->mutex);
      done = t->done;
    }
    // The source is released before the abandon, because abandoning is only queued: an upload
    // callback that still runs in between then aborts instead of reading the caller's data.
    detail::release_source(*t);
    if (!done) Engine::instance().abandon(t);
  }
};

// Waits for the transfer's signal, or for the deadline; false when the deadline passed
// or the wait was cancelled.
Task<bool> wait_signal(Transfer& t, std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    auto [ec] = co_await t.signal.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(*deadline);
  // The first of the two to complete cancels the other; index 0 is the signal. True means only
  // that the signal woke the wait, so callers check the transfer's state again in a loop.
  auto r = co_await (t.signal.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 0) {
    co_return !std::get<0>(std::get<0>(r));
  }
  co_return false;
}

// Holds the guard, so dropping the response before the body's end also stops the download.
class CurlBody final : public BodyReader {
public:
  CurlBody(std::shared_ptr<Transfer> t) : guard_(std::move(t)) {}

  // Gives the next chunk, an empty optional at the end of the body, or an error. Pending bytes are
  // looked at before `done`, so whatever arrived before a failure is delivered first and the error
  // follows on a later call.
  Task<std::expected<std::optional<std::string>, HttpError>> next(std::optional<Clock::time_point> deadline) override {
    Transfer& t = *guard_.t;
    for (;;) {
      bool resume = false;
      {
        std::unique_lock lock(t.mutex);
        if (!t.pending.empty()) {
          std::string chunk;
          // Takes all pending bytes at once without copying them, so a chunk has no fixed size; it
          // can slightly exceed the high-water mark.
          chunk.swap(t.pending);
          resume = t.paused;
          t.paused = false;
          // Unlocked before the engine is called, so that the transfer's mutex and the engine's
          // are never held together here.
          lock.unlock();
          if (resume) Engine::instance().resume(guard_.t);
          co_return std::optional<std::string>(std::move(chunk));
        }
        if (t.done) {
          if (t.result == CURLE_OK) co_return std::optional<std::string>();
          co_return std::unexpected(classify(t.result, t.error_text, t.url, true));
        }
      }
      // Tested only when nothing is pending: bytes already buffered are handed out even after the
      // deadline.
      if (deadline && Clock::now() >= *deadline) {
        co_return std::unexpected(HttpError{HttpErrorKind::Timeout, "body deadline passed", sanitize_url(t.url), {}});
      }
      if (!co_await wait_signal(t, deadline)) {
        std::lock_guard lock(t.mutex);
        // Data or the end may have arrived just as the timer fired. Looking again under the lock
        // lets the next round deliver it instead of reporting a timeout.
        if (t.pending.empty() && !t.done) {
          co_return std::unexpected(HttpError{HttpErrorKind::Timeout, "body deadline passed", sanitize_url(t.url), {}});
        }
      }
    }
  }

  // Counts the body bytes as curl delivered them, after any content decoding, including those the
  // reader has not taken yet.
  std::uint64_t received() const override {
    std::lock_guard lock(guard_.t->mutex);
    return guard_.t->received;
  }

private:
  TransferGuard guard_;
};

// Other 3xx answers, such as 300 and 304, go back to the caller as ordinary responses.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class ClientImpl final : public HttpClient, public std::enable_shared_from_this<ClientImpl> {
public:
  ClientImpl(ClientOptions o, std::shared_ptr<const TlsMaterial> tls) : options_(std::move(o)), tls_(std::move(tls)) {}

  const ClientOptions& options() const override { return options_; }

  // Returns once the final answer's head is in; the body is read later through the response. The
  // request is taken by value because each redirect replaces it.
  Task<std::expected<HttpResponse, HttpError>> send(HttpRequest req) override {
    if (req.build_error) co_return std::unexpected(*req.build_error);
    // Defaults fill in only names the request lacks. This happens once, before the loop, so a
    // default credential that `follow` strips on a change of origin is not put back on the next
    // hop.
    for (const auto& [name, value] : options_.default_headers.fields()) {
      if (!req.headers.contains(name)) req.headers.add(name, value);
    }
    // Runs after the merge, so default headers are checked as well as the request's own.
    for (const auto& [name, value] : req.headers.fields()) {
      if (!valid_header_name(name) || !valid_header_value(value)) {
        co_return std::unexpected(
            HttpError{HttpErrorKind::Builder, "invalid HTTP header " + name, sanitize_url(req.url), {}});
      }
    }
    // Fixed before the loop, so the same-origin policy compares each target with the start of the
    // chain and not with the previous hop.
    const auto first_origin = origin_of(options_.redirects.origin ? *options_.redirects.origin : req.url);
    for (int redirects = 0;; ++redirects) {
      if (options_.redirects.transport == TransportPolicy::HttpsOnly && !is_https(req.url)) {
        co_return std::unexpected(
            HttpError{HttpErrorKind::Builder, "URL scheme is not allowed: https is required", sanitize_url(req.url), {}});
      }
      auto t = std::make_shared<Transfer>();
      if (auto err = configure(*t, req)) co_return std::unexpected(*err);
      // Created before the start, so every way out of this round, including a cancelled coroutine,
      // releases the source and abandons an unfinished transfer. Following a redirect also drops
      // the rest of that answer's body this way.
      TransferGuard guard(t);
      Engine::instance().start(t);
      for (;;) {
        {
          std::lock_guard lock(t->mutex);
          // A body read as it is sent is read to its end before an answer is handed on
          // (past 300 curl stops sending it).
          if (t->head_ready && (t->status >= 300 || !detail::sending_source(*t))) break;
          // Reached when the transfer ended without a completed head. A failure after the head
          // does not come here: the loop has already ended, and the body reader reports the error.
          if (t->done) {
            if (t->result != CURLE_OK) {
              co_return std::unexpected(classify(t->result, t->error_text, t->url, false));
            }
            long code = 0;
            // Using the easy handle from this thread works because the engine removes it from the
            // multi handle before it sets `done`.
            curl().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            t->status = static_cast<int>(code);
            t->head_ready = true;
            break;
          }
        }
        // No deadline is passed, since the request's timeout is enforced by curl itself. A false
        // result here therefore means the wait was cancelled.
        if (!co_await wait_signal(*t, std::nullopt)) {
          co_return std::unexpected(HttpError{HttpErrorKind::Request, "request cancelled", sanitize_url(req.url), {}});
        }
      }
      int status;
      HeaderMap headers;
      {
        std::lock_guard lock(t->mutex);
        status = t->status;
        // Copied under the lock, because trailer fields can still be added to the transfer's map
        // while the body arrives.
        headers = t->headers;
      }
      auto location = headers.get("location");
      // With `max_redirects` at 0 the redirect answer itself is returned.
      if (is_redirect(status) && location && options_.redirects.max_redirects > 0) {
        // With a limit of 2, the answers seen at `redirects` 0 and 1 are followed, and a third
        // redirect fails.
        if (redirects >= options_.redirects.max_redirects) {
          co_return std::unexpected(HttpError{HttpErrorKind::Redirect, "too many redirects", sanitize_url(req.url), {}});
        }
        // `configure` moved the body out of the request, so it is lent back here; a 307 or 308 has
        // to send it again.
        req.shared_body = t->request_body;
        req.source = t->request_source;
        TOVAN_CO_TRY(auto next, follow(req, status, *location));
        // Checked before a transfer exists for the target, so a refused one is never contacted.
        if (auto refused = policy_refuses(next.url, first_origin)) {
          co_return std::unexpected(HttpError{HttpErrorKind::Redirect, *refused, sanitize_url(req.url), {}});
        }
        req = std::move(next);
        continue;
      }
      HttpResponse resp;
      resp.status = status;
      resp.headers = std::move(headers);
      resp.url = req.url;
      // Must precede the next line, which moves the pointer out of the guard. From here on the
      // caller may change what the source reads from.
      detail::release_source(*guard.t);
      resp.body = std::make_unique<CurlBody>(std::move(guard.t));
      co_return resp;
    }
  }

private:
  static bool is_https(const std::string& url) {
    auto u = boost::urls::parse_uri(url);
    return u && u->scheme() == "https";
  }

  static bool loopback_host(const boost::urls::url_view& u) { return is_loopback_host(u.encoded_host()); }

  // The policy's reason to refuse a redirect target, if any.
  std::optional<std::string> policy_refuses(const std::string& target, const std::optional<Origin>& first) const {
    switch (options_.redirects.transport) {
      case TransportPolicy::Standard: return std::nullopt;
      case TransportPolicy::HttpsOnly:
        if (!is_https(target)) return "URL scheme is not allowed: https is required";
        return std::nullopt;
      case TransportPolicy::Loopback: {
        auto u = boost::urls::parse_uri(target);
        // Any host is accepted over https, but plain http only on a loopback host.
        if (u && (u->scheme() == "https" || (u->scheme() == "http" && loopback_host(*u)))) return std::nullopt;
        return "redirect violates the loopback transport policy";
      }
      case TransportPolicy::SameOrigin:
        // Scheme and port count as well as the host, so going from http to https on the same host
        // is refused too.
        if (origin_of(target) != first) return "redirect crosses the authenticated request origin";
        return std::nullopt;
    }
    return std::nullopt;
  }

  // Builds the request for the next hop from the current one. The Location value may be relative,
  // so it is resolved against the current URL first.
  std::expected<HttpRequest, HttpError> follow(const HttpRequest& req, int status, const std::string& location) {
    auto resolved = resolve_reference(req.url, location);
    if (!resolved || !boost::urls::parse_uri(*resolved)) {
      return std::unexpected(HttpError{HttpErrorKind::Redirect, "invalid Location header", sanitize_url(req.url), {}});
    }
    boost::urls::url dest(boost::urls::parse_uri(*resolved).value());
    HttpRequest next = req;
    next.url = std::string(dest.buffer());
    if (dest.scheme() != "http" && dest.scheme() != "https") {
      return std::unexpected(HttpError{HttpErrorKind::Redirect, "redirect to an unsupported scheme", sanitize_url(req.url), {}});
    }
    // These cases become a GET without a body, and HEAD stays HEAD. A POST answered with 302 turns
    // into GET, while a PUT answered with 302, or a POST with 307, keeps its method and body.
    if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
      if (next.method != "HEAD") next.method = "GET";
      next.body.clear();
      next.shared_body.reset();
      next.source.reset();
      next.form.reset();
      // These two describe the body that was just dropped.
      next.headers.remove("content-type");
      next.headers.remove("content-length");
    }
    // Compares this hop with the next, not with the first. What is removed stays removed, even if
    // a later redirect leads back to the first origin.
    if (origin_of(req.url) != origin_of(next.url)) {
      // Credentials belong to the origin they were given for.
      next.headers.remove("authorization");
      next.headers.remove("proxy-authorization");
      next.headers.remove("cookie");
      for (const auto& name : req.sensitive_headers) next.headers.remove(name);
    }
    return next;
  }

  // The form as the transfer's MIME body; curl copies every part's data and names.
  static std::optional<std::string> attach_form(Transfer& t, const MultipartForm& form) {
    // Stored in the transfer straight away, so its destructor frees the form on the error returns
    // below too.
    t.mime = curl().mime_init(t.easy);
    if (t.mime == nullptr) return std::string("could not create a multipart body");
    for (const auto& part : form) {
      curl_mimepart* p = curl().mime_addpart(t.mime);
      if (p == nullptr) return std::string("could not create a multipart part");
      CURLcode rc = curl().mime_name(p, part.name.c_str());
      // The explicit size lets a part contain zero bytes.
      if (rc == CURLE_OK) rc = curl().mime_data(p, part.data.data(), part.data.size());
      if (rc == CURLE_OK && part.file_name) rc = curl().mime_filename(p, part.file_name->c_str());
      if (rc == CURLE_OK && part.content_type) rc = curl().mime_type(p, part.content_type->c_str());
      if (rc != CURLE_OK) return std::string(curl().easy_strerror(rc));
    }
    curl().easy_setopt(t.easy, CURLOPT_MIMEPOST, t.mime);
    return std::nullopt;
  }

  // Sets up the easy handle for one hop and returns an error if that is not possible. It moves the
  // body or source out of `req` into the transfer, which must keep them alive while curl reads
  // them.
  std::optional<HttpError> configure(Transfer& t, HttpRequest& req) {
    CURL* e = t.easy;
    if (e == nullptr) return HttpError{HttpErrorKind::Builder, "could not create a transfer", sanitize_url(req.url), {}};
    t.url = req.url;
    t.tls = tls_;
    detail::install_callbacks(t);
    auto builder_error = [&](const std::string& what) {
      return HttpError{HttpErrorKind::Builder, what, sanitize_url(req.url), {}};
    };
    auto parsed = boost::urls::parse_uri(req.url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
      return builder_error("URL is not an absolute http or https URL");
    }
    curl().easy_setopt(e, CURLOPT_URL, req.url.c_str());
    // Stops curl from using signals for timeouts, which would not work in a program with several
    // threads.
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are left to `send`, where the policy and the removal of credentials apply.
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this the header lines of a proxy's CONNECT reply would reach `on_header`, and its
    // 200 would pass for the answer's head.
    curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    if (req.timeout) curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
    // If the caller sets accept-encoding itself, curl's decoding stays off and the body arrives as
    // the server encoded it.
    if (!req.headers.contains("accept-encoding")) curl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

    // A body given with GET or HEAD is not sent. For other methods a form takes precedence over a
    // source, and a source over body bytes.
    if (req.method == "GET") {
      curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (req.form) {
        if (auto err = attach_form(t, *req.form)) return builder_error(*err);
        // Changes only the method's name on the wire; curl still sends the body the way it does
        // for a POST.
        if (req.method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      } else if (req.source) {
        t.request_source = std::move(req.source);
        if (req.method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        detail::install_body_source(t);
      } else {
        // The body is never copied: the transfer holds the caller's, or takes the request's;
        // a redirect shares it again.
        t.request_body = req.shared_body ? std::move(req.shared_body)
                                         : std::make_shared<const std::string>(std::move(req.body));
        if (req.method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        curl().easy_setopt(e, CURLOPT_POST, 1L);
        // curl keeps this pointer without copying the bytes, so `request_body` must live as long
        // as the easy handle.
        curl().easy_setopt(e, CURLOPT_POSTFIELDS, t.request_body->data());
        // With the size given, curl does not look for a terminating zero, so binary and empty
        // bodies work.
        curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body->size()));
      }
    }

    auto append = [&](const std::string& line) { t.header_list = curl().slist_append(t.header_list, line.c_str()); };
    for (const auto& [name, value] : req.headers.fields()) {
      // curl reads "Name:" with nothing after it as a request to drop that header; "Name;" is its
      // form for sending one with an empty value.
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Drops the Expect header that curl may add to an upload, and with it the wait for a 100
    // Continue.
    append("Expect:");
    // curl writes the multipart type with its boundary itself.
    if (!req.headers.contains("content-type") && !req.form) append("Content-Type:");
    curl().easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);

    const os::Environment& env = options_.environment != nullptr ? *options_.environment : os::process_environment();
    const bool https = parsed->scheme() == "https";
    // The first variable with a value wins. For http the lower-case name is tried before the
    // upper-case one, the reverse of https.
    auto proxy = https ? env_first(env, {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
                       : env_first(env, {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"});
    // Under the loopback policy a proxy from the environment is ignored, as it would carry the
    // request off the machine's direct path.
    if (options_.redirects.transport == TransportPolicy::Loopback) proxy.reset();
    curl().easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    if (auto no_proxy = env_first(env, {"NO_PROXY", "no_proxy"})) {
      curl().easy_setopt(e, CURLOPT_NOPROXY, no_proxy->c_str());  // curl copies string options
    }

    if (tls_) {
      if (!tls_->cert_pem.empty()) {
        // The small blob structs may be local, but with NOCOPY curl goes on reading the PEM texts
        // themselves; `t.tls` keeps those alive.
        curl_blob cert{const_cast<char*>(tls_->cert_pem.data()), tls_->cert_pem.size(), CURL_BLOB_NOCOPY};
        curl_blob key{const_cast<char*>(tls_->key_pem.data()), tls_->key_pem.size(), CURL_BLOB_NOCOPY};
        curl().easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
        curl().easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
        curl().easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
        curl().easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
      }
      if (!tls_->roots.empty()) {
        curl().easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &add_roots);
        // The cast only satisfies curl's untyped pointer; `add_roots` turns it back to const.
        curl().easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<TlsMaterial*>(tls_.get()));
      }
    }
    return std::nullopt;
  }

  ClientOptions options_;
  std::shared_ptr<const TlsMaterial> tls_;
};

}  // namespace

// Fails early on bad TLS files or a missing libcurl. The library has to be loaded before the
// engine is touched, since the engine's constructor already calls curl.
std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(ClientOptions options) {
  std::shared_ptr<const TlsMaterial> tls;
  if (options.tls) {
    TOVAN_TRY(auto loaded, load_tls(*options.tls));
    tls = std::move(loaded);
  }
  TOVAN_TRY_VOID(curl_library());
  Engine::instance();
  return std::make_shared<ClientImpl>(std::move(options), std::move(tls));
}

// Collects the body until its end, or fails with the reader's error or when the limit would be
// passed; what was read so far is then discarded.
Task<std::expected<std::string, HttpError>> read_all(HttpResponse& response, std::size_t limit) {
  std::string out;
  for (;;) {
    TOVAN_CO_TRY(auto chunk, co_await response.body->next(response.deadline));
    if (!chunk) co_return out;
    // Compares with the room left, which cannot overflow as a sum of sizes could. With a limit of
    // 10 and 8 bytes held, a chunk of 2 fits exactly and one of 3 fails.
    if ((chunk)->size() > limit - std::min(limit, out.size())) {
      co_return std::unexpected(HttpError{HttpErrorKind::Body, "body exceeds the limit", sanitize_url(response.url), {}});
    }
    out += *chunk;
  }
}

}  // namespace tovan::http
