/*
 * Exercises the HTTP clients against loopback servers and checks both what the caller gets and
 * what went over the wire. A test queues replies, which are served in order, or installs a handler
 * that picks a reply by request; it then runs the client's coroutine to its end with run_task and
 * reads the recorded requests by index. Request counts matter as much as contents, since several
 * tests prove that nothing was sent. The groups cover URL building, posting, errors and deadlines,
 * redirects, proxies, compression, credentials, TLS and default headers.
 */
#include "tovan/http/api_client.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include "tovan/http/http_status.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::http {
namespace {

using namespace std::chrono_literals;
using loopback::Reply;
using loopback::run_task;

// Uses EXPECT because ASSERT works only in functions that return void. The tests that wait for a
// timeout pass 1s, and only the proxy test passes an environment.
ApiClient make(const std::string& host, ApiAuth auth = NoAuth{}, std::chrono::seconds timeout = 10s,
               const os::Environment* env = nullptr) {
  auto c = ApiClient::create(host, std::move(auth), timeout, std::nullopt, env);
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

// Gives the response once its head is there; the body is still to be read, with body_of or piece
// by piece.
std::expected<HttpResponse, ProviderError> get(const ApiClient& c, ApiRequest r) { return run_task(c.api_get(std::move(r))); }

// A failed read is reported here and gives an empty string, so the caller's own comparison still
// runs.
std::string body_of(HttpResponse& r) {
  auto b = run_task(read_body_limited(r, kMaxResponseBodyBytes));
  EXPECT_TRUE(b) << b.error().display();
  return b ? *b : "";
}

// The base path is treated as a folder even without a closing slash, so "v1" survives joining. A
// reference that starts with '/' still replaces the whole path, and an absolute one replaces the
// host too.
TEST(BuildUrl, JoinsLikeRelativeReferences) {
  struct Case {
    const char* host;
    const char* path;
    const char* url;
  };
  // For "/v1/a" and "../b" the folder is "/v1/a/", so ".." takes off "a" and leaves "/v1/b". An
  // escaped "%2e%2E" is no dot segment and stays. An empty path adds only the slash and keeps the
  // base's query.
  const Case cases[] = {
      {"https://h.example/v1", "chat/completions", "https://h.example/v1/chat/completions"},
      {"https://h.example/v1/", "chat/completions", "https://h.example/v1/chat/completions"},
      {"https://h.example", "v1/models", "https://h.example/v1/models"},
      {"https://h.example/v1", "/models", "https://h.example/models"},
      {"https://h.example/v1/a", "../b", "https://h.example/v1/b"},
      // An escape stays one: "%2F" inside a name is no separator.
      {"https://h.example/api", "serving-endpoints/sp%20ace%2Fx", "https://h.example/api/serving-endpoints/sp%20ace%2Fx"},
      {"https://h.example/%7Eu/", "a/%41%2e%2E/./b?q=%2F", "https://h.example/%7Eu/a/%41%2e%2E/b?q=%2F"},
      {"https://h.example", "../../c", "https://h.example/c"},
      {"https://h.example/v1?k=1", "", "https://h.example/v1/?k=1"},
      {"https://h.example/v1", "https://other.example/x", "https://other.example/x"},
      // The host as a browser reads it: the request goes to the name's ASCII form.
      {"https://B\xc3\xbc" "cher.example/v1", "models", "https://xn--bcher-kva.example/v1/models"},
      {" https://0x7f.1:9/ ", "models", "https://127.0.0.1:9/models"},
  };
  for (const auto& c : cases) EXPECT_EQ(make(c.host).build_url(c.path), c.url) << c.host << " + " << c.path;
  // Parameters go after a query the path already has, in form encoding: a space becomes '+', and
  // an '&' inside a name becomes "%26" so that it doesn't split the pair.
  auto q = make("https://h.example/v1").with_query_params({{"api-version", "2024 01"}, {"a&b", "c"}});
  EXPECT_EQ(q.build_url("chat?x=1"), "https://h.example/v1/chat?x=1&api-version=2024+01&a%26b=c");
  EXPECT_FALSE(make("https://h.example").with_query_params({}).build_url("a").value().empty());
  // create accepts a base it can't use; the error comes out of build_url, with the text the caller
  // gave.
  EXPECT_EQ(ApiClient::create("not a url", NoAuth{}, 1s)->build_url("x"),
            std::unexpected("Invalid base URL 'not a url': relative URL without a base"));
  EXPECT_EQ(ApiClient::create("https://xn--a.com", NoAuth{}, 1s)->build_url("x"),
            std::unexpected("Invalid base URL 'https://xn--a.com': invalid international domain name"));
}

// The body is compared byte for byte, which also fixes the key order: "model" stays before
// "messages" as parsed, not sorted.
TEST(ApiClient, PostsCompactJsonWithAuthAndHeaders) {
  loopback::Server server;
  server.reply(Reply::json(200, "{}"));
  server.reply(Reply::json(200, "{}"));
  auto client = make(server.url("/v1"), BearerToken{"tok"});
  // with_header consumes the client and returns a new one or an error, hence the move and the
  // assignment back.
  client = *std::move(client).with_header("X-Default", "d");
  Json payload = Json::parse(R"({"model":"m","messages":[{"role":"user","content":"hi"}]})");
  auto req = *client.request("chat/completions").header("X-Per", "p");
  auto resp = run_task(client.api_post(std::move(req), payload));
  ASSERT_TRUE(resp) << resp.error().display();
  auto r = server.request(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(r.body, R"({"model":"m","messages":[{"role":"user","content":"hi"}]})");
  EXPECT_EQ(r.header("authorization"), "Bearer tok");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("x-default"), "d");
  EXPECT_EQ(r.header("x-per"), "p");
  // With "Expect: 100-continue" the client would hold the body back until the server answers or a
  // wait runs out.
  EXPECT_FALSE(r.has_header("expect"));

  // A content type set on the request takes the place of the JSON default.
  auto own_type = *client.request("x").header("Content-Type", "application/vnd+json");
  ASSERT_TRUE(run_task(client.api_post(std::move(own_type), payload)));
  EXPECT_EQ(server.request(1).header("content-type"), "application/vnd+json");
}

// A body the caller keeps for a retry goes out whole on each attempt and again after a
// 307, and is left as it was.
TEST(ApiClient, ASharedBodyIsSentWholeOnEachAttemptAndAfterA307) {
  loopback::Server server;
  // Three replies serve two attempts: the 307 and the first 200 belong to attempt one, the last
  // 200 to attempt two. The recorded targets are thus the chat path, "/moved" and the chat path
  // again.
  server.reply(Reply(307).header("Location", server.url("/moved")).body(""));
  server.reply(Reply::json(200, "{}"));
  server.reply(Reply::json(200, "{}"));
  auto client = make(server.url("/v1"));
  // Over 100,000 bytes, so a body cut short or already partly consumed shows in the comparison
  // below.
  const std::string text = R"({"model":"m","messages":[{"role":"user","content":")" + std::string(100000, 'x') + R"("}]})";
  const auto shared = std::make_shared<const std::string>(text);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto resp = run_task(client.api_post_json_text(client.request("chat"), shared));
    ASSERT_TRUE(resp) << resp.error().display();
    EXPECT_EQ(resp->status, 200);
  }
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.request(1).target, "/moved");
  // A 307 keeps the method and body, so the request to "/moved" must match the other two.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(server.request(i).method, "POST") << i;
    EXPECT_EQ(server.request(i).body, text) << i;
    EXPECT_EQ(server.request(i).header("content-type"), "application/json") << i;
  }
  EXPECT_EQ(*shared, text);
}

// A line break in a token could start a header of its own, so the request must fail before it
// leaves. Creating the client still succeeds; the error comes with the send and names the URL.
TEST(ApiClient, InvalidCredentialFailsBeforeSending) {
  loopback::Server server;
  auto client = make(server.url(), BearerToken{"a\nb"});
  auto resp = get(client, client.request("x"));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().display(), "Request failed: Request builder error (url: " + server.url("/x") + ")");
  // A request with a deadline must refuse the credential in the same way.
  auto deadline = get(client, client.request("x").with_deadline());
  ASSERT_FALSE(deadline);
  EXPECT_TRUE(deadline.error().details.starts_with("Request builder error"));
  EXPECT_EQ(server.request_count(), 0u);
  // Headers set by the caller are checked at once, not at the send. A space in a name and a line
  // break in a value are refused, while a tab and UTF-8 bytes are allowed in a value.
  EXPECT_FALSE(client.request("x").header("bad name", "v"));
  EXPECT_FALSE(client.request("x").header("n", "line\nbreak"));
  EXPECT_TRUE(client.request("x").header("n", "tab\tand \xc3\xa9"));
}

TEST(ApiClient, TransportFailuresNameTheirCause) {
  loopback::Server server;
  const auto port = server.port();
  std::string dead_url;
  {
    // This server lives only long enough to give a port; after the block nothing should listen
    // there, so connecting is refused.
    loopback::Server gone;
    dead_url = gone.url();
  }
  auto refused = get(make(dead_url), make(dead_url).request("x"));
  ASSERT_FALSE(refused);
  // The text after the last ':' of the URL is the port, which the message must name.
  EXPECT_EQ(refused.error().display(),
            "Network error: Could not connect to 127.0.0.1:" + dead_url.substr(dead_url.rfind(':') + 1) +
                " — check your network connection and try again.");
  (void)port;

  // The server takes the request and never answers, so the client's 1s timeout has to end it.
  server.reply(Reply::hang());
  auto slow = get(make(server.url(), NoAuth{}, 1s), make(server.url(), NoAuth{}, 1s).request("x"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().display(), "Network error: Request timed out — check your network connection and try again.");
}

// One deadline spans both phases, and the message tells which phase it ended in.
TEST(ApiClient, DeadlineCoversHeadAndBody) {
  loopback::Server server;
  // The first chunk comes at once, so the head arrives in time; the 2.5s pause then outlasts the
  // 1s limit while the body is read. The response carries the deadline on to
  // read_body_with_deadline.
  server.reply(Reply(200).chunk("first").pause(2500ms).chunk("late"));
  auto client = make(server.url(), NoAuth{}, 1s);
  auto resp = get(client, client.request("x").with_deadline());
  ASSERT_TRUE(resp) << resp.error().display();
  ASSERT_TRUE(resp->deadline);
  auto body = run_task(read_body_with_deadline(*resp, kMaxResponseBodyBytes));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().display(),
            "Network error: Response body timed out — check your network connection and try again.");

  // Here the pause comes before any body, and the call itself fails with the request's message
  // instead of the body's.
  server.reply(Reply(200).pause(2500ms).body("x"));
  auto head = get(client, client.request("x").with_deadline());
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().details, "Request timed out — check your network connection and try again.");
}

// The events are sent 200ms apart. A client that gathered the body before handing it out would
// give both in the first piece.
TEST(ApiClient, StreamsBodyPiecesAsTheyArrive) {
  loopback::Server server;
  server.reply(Reply::sse({"data: a\n\n", "data: b\n\n"}, 200ms));
  auto client = make(server.url());
  auto resp = get(client, client.request("x"));
  ASSERT_TRUE(resp);
  auto first = run_task(resp->body->next());
  // The outer value is missing on an error, the inner one when there is no piece.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "data: a\n\n");
  // Reading on takes up after the first piece and must not repeat it.
  EXPECT_EQ(body_of(*resp), "data: b\n\n");
}

TEST(ApiClient, MidBodyCloseIsABodyError) {
  loopback::Server server;
  // Seven bytes of a promised 100 arrive before the close. The head is complete, so the request
  // succeeds and only reading the body fails.
  server.reply(Reply(200).header("Content-Length", "100").body("partial").close());
  auto client = make(server.url());
  auto resp = get(client, client.request("x"));
  ASSERT_TRUE(resp);
  auto body = run_task(read_body_limited(*resp, kMaxResponseBodyBytes));
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().details.starts_with("Failed to read response body: ")) << body.error().details;
}

// Follows two redirects: from "/start" to "/same" on server a, then on to server b. The two differ
// only in port, which is enough to make another origin.
TEST(ApiClient, CredentialsStayWithTheirOrigin) {
  loopback::Server a, b;
  a.reply(Reply(302).header("Location", "/same").body(""));
  a.reply(Reply(307).header("Location", b.url("/other")).body(""));
  b.reply(Reply::text(200, "done"));
  auto client = make(a.url(), ApiKey{"x-api-key", "secret"});
  // An Authorization value set as a plain default header must be dropped at the new origin like
  // the key itself.
  client = *std::move(client).with_header("Authorization", "Bearer t");
  auto resp = run_task(client.api_post(client.request("start"), Json::object()));
  ASSERT_TRUE(resp) << resp.error().display();
  EXPECT_EQ(resp->url, b.url("/other"));
  EXPECT_EQ(body_of(*resp), "done");
  auto same = a.request(1);
  EXPECT_EQ(same.method, "GET");  // 302 after POST becomes GET
  EXPECT_EQ(same.header("x-api-key"), "secret");
  auto other = b.request(0);
  // A 307 keeps the method, but the 302 before it had already turned the POST into a GET.
  EXPECT_EQ(other.method, "GET");
  EXPECT_FALSE(other.has_header("x-api-key"));
  EXPECT_FALSE(other.has_header("authorization"));
}

// A key sent in a named header never follows a redirect out of its origin; a bearer token's
// client follows it without the credentials.
TEST(ApiClient, AnOriginBoundKeyedClientStaysInItsOrigin) {
  loopback::Server a, b;
  const std::string elsewhere = b.url("/other");
  // A handler answers by target, because both clients below ask for "/start" and the number of
  // requests is not fixed by a queue.
  a.handle([elsewhere](const loopback::RecordedRequest& r) {
    if (r.target == "/start") return Reply(307).header("Location", elsewhere).body("");
    return Reply::text(200, "same");
  });
  b.handle([](const loopback::RecordedRequest&) { return Reply::text(200, "done"); });
  auto keyed = ApiClient::create_origin_bound(a.url(), ApiKey{"api-key", "secret"}, std::chrono::seconds(5));
  ASSERT_TRUE(keyed) << keyed.error();
  auto refused = run_task(keyed->api_post(keyed->request("start"), Json::object()));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("Redirect error"), std::string::npos) << refused.error().display();
  // The error alone would not prove that the key stayed home; the empty count at b does.
  EXPECT_EQ(b.request_count(), 0u);

  auto bearer = ApiClient::create_origin_bound(a.url(), BearerToken{"t"}, std::chrono::seconds(5));
  ASSERT_TRUE(bearer) << bearer.error();
  auto followed = run_task(bearer->api_post(bearer->request("start"), Json::object()));
  ASSERT_TRUE(followed) << followed.error().display();
  EXPECT_EQ(body_of(*followed), "done");
  EXPECT_FALSE(b.request(0).has_header("authorization"));

  // Unlike create, create_origin_bound refuses an unusable base at once, as there would be no
  // origin to bind to.
  auto broken = ApiClient::create_origin_bound("not a url", ApiKey{"api-key", "secret"}, std::chrono::seconds(5));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("Invalid base URL: ")) << broken.error();
}

TEST(ApiClient, ProxyFromEnvironment) {
  loopback::Server proxy;
  proxy.reply(Reply::text(200, "via proxy"));
  os::MapEnvironment env{{"HTTP_PROXY", proxy.url()}};
  // The name "models.invalid" can't resolve, since .invalid is reserved, so an answer must have
  // come through the proxy.
  auto client = make("http://models.invalid/v1", NoAuth{}, 10s, &env);
  auto resp = get(client, client.request("models"));
  ASSERT_TRUE(resp) << resp.error().display();
  EXPECT_EQ(body_of(*resp), "via proxy");
  // A proxy gets the whole URL as the request target, not just the path.
  EXPECT_EQ(proxy.request(0).target, "http://models.invalid/v1/models");

  // The proxy address points at port 1, where no proxy is expected, so the request can succeed
  // only if NO_PROXY is honoured.
  os::MapEnvironment bypass{{"HTTP_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "127.0.0.1"}};
  loopback::Server direct;
  direct.reply(Reply::text(200, "direct"));
  auto c2 = make(direct.url(), NoAuth{}, 10s, &bypass);
  auto r2 = get(c2, c2.request("x"));
  ASSERT_TRUE(r2) << r2.error().display();
  EXPECT_EQ(body_of(*r2), "direct");
}

std::string gzip(const std::string& in) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib write a gzip wrapper in place of its own.
  deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // compressBound allows for zlib's own small wrapper; the extra 64 bytes make room for the larger
  // gzip one, so a single deflate call can finish.
  std::string out(compressBound(in.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  // The length must be read from the stream before deflateEnd releases it.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string brotli(const std::string& in) {
  // n goes in as the buffer's capacity and comes back as the length written.
  std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

std::string zstd(const std::string& in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  // ZSTD_compress returns the length used, and the resize cuts the buffer to it.
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

// The caller must get plain text whichever coding the server chose, without asking for it.
TEST(ApiClient, DecodesCompressedBodies) {
  loopback::Server server;
  const std::string text(5000, 'z');
  server.reply(Reply::text(200, gzip(text)).header("Content-Encoding", "gzip"));
  server.reply(Reply::text(200, brotli(text)).header("Content-Encoding", "br"));
  server.reply(Reply::text(200, zstd(text)).header("Content-Encoding", "zstd"));
  auto client = make(server.url());
  for (int i = 0; i < 3; ++i) {
    auto resp = get(client, client.request("x"));
    ASSERT_TRUE(resp);
    EXPECT_EQ(body_of(*resp), text) << i;
  }
  // The client must offer each coding it can decode. An absent header reads as an empty string, so
  // the checks fail cleanly.
  auto accept = server.request(0).header("accept-encoding").value_or("");
  for (const char* coding : {"gzip", "br", "zstd"}) EXPECT_NE(accept.find(coding), std::string::npos) << accept;
}

// Certificate files are read when the client is created, so these errors appear before any
// connection. Each stage has its own message: reading the certificate file, parsing the CA bundle,
// and building the identity.
TEST(ApiClient, TlsFilesFailWithTheirMessages) {
  TlsConfig missing{"/nonexistent/cert.pem", "/nonexistent/key.pem", std::nullopt};
  auto c = ApiClient::create("https://h.example", NoAuth{}, 1s, missing);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().starts_with("Failed to read client certificate: ")) << c.error();
  auto dir = os::TempFolder::create();
  ASSERT_TRUE(dir);
  const std::string junk = (dir->path() / "junk.pem").string();
  FILE* f = std::fopen(junk.c_str(), "w");
  std::fputs("not pem", f);
  std::fclose(f);
  auto ca = ApiClient::create("https://h.example", NoAuth{}, 1s, TlsConfig{std::nullopt, std::nullopt, junk});
  ASSERT_FALSE(ca);
  EXPECT_TRUE(ca.error().starts_with("Failed to parse CA certificate bundle: ")) << ca.error();
  // The file can be read but holds neither a certificate nor a key, so the failure comes one stage
  // later than for the missing one.
  auto id = ApiClient::create("https://h.example", NoAuth{}, 1s, TlsConfig{junk, junk, std::nullopt});
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().starts_with("Failed to create identity from cert and key: ")) << id.error();
}

}  // namespace
}  // namespace tovan::http

namespace tovan::http {
namespace {

// Adds a fixed session header, or refuses when fail is set. The test keeps a shared pointer and
// flips the flag while the client is in use.
class SessionHeader final : public RequestDecorator {
public:
  std::expected<void, std::string> decorate(HttpRequest& r) const override {
    if (fail) return std::unexpected(std::string("no session"));
    r.headers.set("agent-session-id", "s-1");
    return {};
  }
  bool fail = false;
};

// Puts its generation into the token, so a recorded header shows whether a refresh took place
// before the request: "Bearer t1" at first, "Bearer t2" after one refresh.
class Rotating final : public AuthHeaderProvider {
public:
  Task<std::expected<std::pair<std::string, std::string>, std::string>> auth_header() override {
    if (broken) co_return std::unexpected(std::string("token source down"));
    co_return std::pair<std::string, std::string>{"Authorization", "Bearer t" + std::to_string(generation)};
  }
  Task<std::expected<void, std::string>> refresh() override {
    ++generation;
    co_return std::expected<void, std::string>{};
  }
  int generation = 1;
  bool broken = false;
};

TEST(ApiClientAuth, DecoratorThenHeaderProvider) {
  loopback::Server server;
  server.reply(loopback::Reply::json(200, "{}"));
  server.reply(loopback::Reply::json(200, "{}"));
  auto source = std::make_shared<Rotating>();
  auto decorator = std::make_shared<SessionHeader>();
  auto client = make(server.url(), HeaderProvider{source}).with_auth_provider(decorator);
  // The provider is asked again for each request; the same client sends the new token once
  // refresh_credentials has run.
  ASSERT_TRUE(get(client, client.request("a")));
  ASSERT_TRUE(run_task(client.refresh_credentials()));
  ASSERT_TRUE(get(client, client.request("b")));
  EXPECT_EQ(server.request(0).header("agent-session-id"), "s-1");
  EXPECT_EQ(server.request(0).header("authorization"), "Bearer t1");
  EXPECT_EQ(server.request(1).header("authorization"), "Bearer t2");

  // Each source is made to fail alone, so the error text shows which of them stopped the request.
  decorator->fail = true;
  auto refused = get(client, client.request("c"));
  EXPECT_EQ(refused.error(), ProviderError::execution_error("no session"));
  decorator->fail = false;
  source->broken = true;
  EXPECT_EQ(get(client, client.request("c")).error(), ProviderError::execution_error("token source down"));
  // Only the two good requests arrived; a failing decorator or provider stops the request before
  // it is sent.
  EXPECT_EQ(server.request_count(), 2u);
  // A fixed bearer token has nothing to renew, so a refresh is an error, not a silent success.
  EXPECT_EQ(run_task(make(server.url(), BearerToken{"x"}).refresh_credentials()).error(),
            "credential refresh not supported");
}

}  // namespace
}  // namespace tovan::http

namespace tovan::http {
namespace {

// Opening with "w" replaces a file of the same name, so each certificate or key needs its own name
// within a folder.
std::string write_temp(const os::TempFolder& folder, const std::string& name, const std::string& text) {
  const std::string path = (folder.path() / name).string();
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

// Goes from no trust, through trust in the server, to both sides proving who they are.
// Certificates are self-signed, so each serves as its own root.
TEST(ApiClientTls, ExtraRootsAndClientIdentity) {
  const auto files = os::TempFolder::create().value();
  const auto server_id = loopback::make_self_signed_identity("loopback server");
  loopback::Server server(loopback::ServerOptions{server_id, std::nullopt});
  server.reply(loopback::Reply::text(200, "secure"));
  // Not trusted by the system roots alone.
  auto untrusted = make(server.url());
  auto refused = get(untrusted, untrusted.request("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, provider::ProviderErrorKind::NetworkError);

  // The server's own certificate is the extra root; with it, the request that was just refused
  // goes through.
  TlsConfig ca{std::nullopt, std::nullopt, write_temp(files, "server-ca.pem", server_id.cert_pem)};
  auto trusted = ApiClient::create(server.url(), NoAuth{}, 10s, ca);
  ASSERT_TRUE(trusted) << trusted.error();
  auto ok = get(*trusted, trusted->request("x"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(body_of(*ok), "secure");

  const auto client_id = loopback::make_self_signed_identity("loopback client");
  // Given a client certificate, this server demands that callers present an identity it accepts.
  loopback::Server strict(loopback::ServerOptions{server_id, client_id.cert_pem});
  strict.reply(loopback::Reply::text(200, "who are you"));
  strict.reply(loopback::Reply::text(200, "welcome"));
  // Trusting the server is not enough here: the client has no identity to show.
  auto anonymous = ApiClient::create(strict.url(), NoAuth{}, 10s, ca);
  EXPECT_FALSE(get(*anonymous, anonymous->request("x")));
  TlsConfig with_identity{write_temp(files, "client.pem", client_id.cert_pem), write_temp(files, "client.key", client_id.key_pem),
                          ca.ca_cert_path};
  auto known = ApiClient::create(strict.url(), NoAuth{}, 10s, with_identity);
  ASSERT_TRUE(known) << known.error();
  auto welcomed = get(*known, known->request("x"));
  ASSERT_TRUE(welcomed) << welcomed.error().display();
  // Either queued reply will do, since which one is served depends on whether the anonymous
  // attempt used one up.
  EXPECT_FALSE(body_of(*welcomed).empty());

  // Certificate and key are each valid but belong to different identities, which must come out at
  // creation, before any connection.
  TlsConfig mismatched{with_identity.client_cert_path, write_temp(files, "other.key", server_id.key_pem), std::nullopt};
  auto bad = ApiClient::create(strict.url(), NoAuth{}, 10s, mismatched);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to create identity from cert and key: ")) << bad.error();
}

}  // namespace
}  // namespace tovan::http

namespace tovan::http {
namespace {

using namespace std::chrono_literals;
using loopback::Reply;
using loopback::run_task;

// The client's own error text: the provider error names only the kind of failure.
std::string fetch_error(const std::string& url, RedirectPolicy policy) {
  ClientOptions o;
  o.redirects = policy;
  auto client = HttpClient::create(o);
  EXPECT_TRUE(client);
  HttpRequest req;
  req.url = url;
  req.headers.set("Authorization", "Bearer tok");
  auto r = run_task((*client)->send(std::move(req)));
  return r ? "ok " + std::to_string(r->status) : r.error().message;
}

// Tries the three policies on real redirects. The error texts are checked because a plain
// connection failure would otherwise look like a refusal by the policy.
TEST(TransportPolicy, LoopbackSameOriginAndHttpsOnly) {
  loopback::Server a, b;
  const std::string b_url = b.url("/landed");
  b.handle([](const loopback::RecordedRequest&) { return Reply::text(200, "b"); });
  a.handle([b_url](const loopback::RecordedRequest& r) {
    if (r.target == "/x") return Reply(302).header("Location", b_url);
    return Reply::text(200, "a");
  });
  // Another port on 127.0.0.1 is a loopback address: followed, without the credentials.
  EXPECT_EQ(fetch_error(a.url("/x"), RedirectPolicy::loopback()), "ok 200");
  EXPECT_FALSE(b.request(0).has_header("authorization"));
  // The same redirect leaves the origin.
  EXPECT_NE(fetch_error(a.url("/x"), RedirectPolicy::same_origin()).find(
                "redirect crosses the authenticated request origin"),
            std::string::npos);
  // The count is still one, from the loopback case above, so the refused redirect never reached b.
  EXPECT_EQ(b.request_count(), 1u);

  loopback::Server c;
  // The name is neither loopback nor resolvable, and the message must show that the policy stopped
  // it, not the lookup.
  c.reply(Reply(302).header("Location", "http://example.invalid/x"));
  EXPECT_NE(fetch_error(c.url("/x"), RedirectPolicy::loopback()).find(
                "redirect violates the loopback transport policy"),
            std::string::npos);

  loopback::Server d;
  // This policy covers the first request too, not only redirects: the plain http URL is refused
  // before d sees anything.
  EXPECT_NE(fetch_error(d.url("/x"), RedirectPolicy::https_only()).find("https is required"), std::string::npos);
  EXPECT_EQ(d.request_count(), 0u);
}

// Header names are matched without regard to case, so setting "x-mixed" must replace "X-Mixed" and
// not add a second line.
TEST(ApiClientHeaders, DefaultHeaderReplacedAndExtraHeadersAdded) {
  loopback::Server server;
  server.reply(Reply::json(200, "{}"));
  auto c = ApiClient::create(server.url("/"), NoAuth{}, 10s);
  ASSERT_TRUE(c);
  auto one = std::move(*c).with_header("X-Mixed", "first");
  ASSERT_TRUE(one);
  auto two = std::move(*one).with_header("x-mixed", "second\twith tab é");
  ASSERT_TRUE(two);
  ApiClient client = std::move(*two).with_headers({{"X-Extra", "e"}});
  ASSERT_TRUE(run_task(client.api_get(client.request("p"))));
  auto req = server.request(0);
  int mixed = 0;
  // Counts the raw list, since a lookup by name could hide a duplicate. Either spelling may be the
  // one that is sent.
  for (const auto& [k, v] : req.headers) {
    if (k == "x-mixed" || k == "X-Mixed") ++mixed;
  }
  EXPECT_EQ(mixed, 1);
  EXPECT_EQ(req.header("x-mixed"), "second\twith tab é");
  EXPECT_EQ(req.header("x-extra"), "e");
  // The first client has been moved from, so the failing case needs a new one.
  auto fresh = ApiClient::create(server.url("/"), NoAuth{}, 10s);
  ASSERT_TRUE(fresh);
  auto bad = std::move(*fresh).with_header("X", "line\nbreak");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "failed to parse header value");
}

}  // namespace
}  // namespace tovan::http
