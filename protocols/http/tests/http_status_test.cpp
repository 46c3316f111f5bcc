/*
 * Checks how HTTP replies turn into provider errors, retry delays and parsed JSON. The first tests
 * call the mapping functions directly, with literal payloads and a fixed clock. The fixture tests
 * queue replies on a loopback server and then send requests through a real client, so a reply has
 * to be queued before the request that takes it, and replies are used in order. The last test runs
 * the same path inside the retry loop.
 */
#include "tovan/http/http_status.hpp"

#include <gtest/gtest.h>

#include "tovan/http/api_client.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/base/try.hpp"

namespace tovan::http {
namespace {

using namespace std::chrono_literals;
using provider::ProviderErrorKind;

std::optional<Json> js(const char* text) { return Json::parse(text); }

TEST(StatusMapping, Table) {
  const std::string url = "https://api.example.com/v1/chat";
  struct Case {
    int status;
    std::optional<Json> payload;
    ProviderErrorKind kind;
    std::string details;
  };
  // A 400 counts as a context overflow by its message text, by its error code, or by its token
  // counts: 9000 prompt tokens against 8192 qualify, but a context of 0 does not, and that row
  // stays a plain bad request. Where the message is not a string, as with 5, the details fall back
  // to the whole payload as JSON.
  const Case cases[] = {
      {400, js(R"({"error":{"message":"This model's maximum context length is 8192 tokens"}})"),
       ProviderErrorKind::ContextLengthExceeded, "This model's maximum context length is 8192 tokens"},
      {400, js(R"({"error":{"code":"CONTEXT_LENGTH_EXCEEDED","message":5}})"), ProviderErrorKind::ContextLengthExceeded,
       R"({"error":{"code":"CONTEXT_LENGTH_EXCEEDED","message":5}})"},
      {400, js(R"({"error":{"n_prompt_tokens":9000,"n_ctx":8192}})"), ProviderErrorKind::ContextLengthExceeded,
       R"({"error":{"n_prompt_tokens":9000,"n_ctx":8192}})"},
      {400, js(R"({"error":{"n_prompt_tokens":9000,"n_ctx":0}})"), ProviderErrorKind::RequestFailed,
       R"(Bad request (400): {"error":{"n_prompt_tokens":9000,"n_ctx":0}})"},
      {400, std::nullopt, ProviderErrorKind::RequestFailed, "Bad request (400): "},
      {401, js(R"({"message":"bad key"})"), ProviderErrorKind::Authentication,
       "Authentication failed for https://api.example.com/v1/chat. Status: 401 Unauthorized. Response: bad key"},
      {403, js(R"("no")"), ProviderErrorKind::Authentication,
       "Authentication failed for https://api.example.com/v1/chat. Status: 403 Forbidden. Response: \"no\""},
      {402, js(R"({"message":"pay"})"), ProviderErrorKind::CreditsExhausted, "pay"},
      {404, js(R"({"message":"gone"})"), ProviderErrorKind::RequestFailed,
       "Resource not found (404) at https://api.example.com/v1/chat: gone"},
      {413, std::nullopt, ProviderErrorKind::ContextLengthExceeded, ""},
      {429, js(R"({"error":{"message":"slow down"}})"), ProviderErrorKind::RateLimitExceeded, "slow down"},
      {503, js(R"({"message":"busy"})"), ProviderErrorKind::ServerError,
       "Server error (503 Service Unavailable) at https://api.example.com/v1/chat: busy"},
      {599, std::nullopt, ProviderErrorKind::ServerError,
       "Server error (599 <unknown status code>) at https://api.example.com/v1/chat: "},
      {409, js(R"({"message":"c"})"), ProviderErrorKind::RequestFailed,
       "Request failed with status 409 Conflict at https://api.example.com/v1/chat: c"},
  };
  for (const auto& c : cases) {
    auto e = provider_error_from_status(c.status, c.payload, url);
    EXPECT_EQ(e.kind, c.kind) << c.status;
    EXPECT_EQ(e.details, c.details) << c.status;
    // The payload names no link, so the field has to stay empty.
    if (c.status == 402) {
      EXPECT_FALSE(e.top_up_url);
    }
    // The mapping gets no headers and this payload holds no delay, so none is set. A Retry-After
    // header takes effect in handle_response, as the fixture test for 429 shows.
    if (c.status == 429) {
      EXPECT_FALSE(e.retry_delay);
    }
  }
}

TEST(StatusMapping, ContextLengthTexts) {
  struct Case {
    const char* text;
    bool hit;
  };
  // No payload is passed, so the text alone decides. The near misses matter most: "payload size"
  // without "exceeds" is no hit, and "1000 kbytes" is none although "1000 bytes" is.
  const Case cases[] = {
      {"Request payload size exceeds the maximum", true},
      {"payload size is fine", false},
      {"content-length exceeds 1000 bytes", true},
      {"content-length exceeds 1000 kbytes", false},
      {"Please reduce the length of the messages", true},
      {"Prompt is too long", true},
      {"input tokens exceed the model's limit", true},
      {"input token count exceeds the model limit", true},
      {"Request body too large", true},
      {"invalid parameter", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_context_length_error(std::nullopt, c.text), c.hit) << c.text;
}

TEST(RetryAfter, HeaderAndPayload) {
  auto with = [](const char* v) {
    HeaderMap h;
    h.add("Retry-After", v);
    return h;
  };
  // Passing the clock in makes the date forms exact: 08:49:47 less 08:49:37 gives 10 s.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));  // 1994-11-06 08:49:37
  EXPECT_EQ(retry_after(with("120"), std::nullopt, now), std::chrono::nanoseconds(120s));
  // Blanks around the number and a leading plus sign are accepted.
  EXPECT_EQ(retry_after(with(" +7 "), std::nullopt, now), std::chrono::nanoseconds(7s));
  // Delays are capped at one hour, so 7200 s comes back as 3600 s.
  EXPECT_EQ(retry_after(with("7200"), std::nullopt, now), std::chrono::nanoseconds(3600s));
  // A negative or unreadable value yields no delay at all, unlike a date in the past, which yields
  // a delay of zero.
  EXPECT_EQ(retry_after(with("-1"), std::nullopt, now), std::nullopt);
  EXPECT_EQ(retry_after(with("soon"), std::nullopt, now), std::nullopt);
  // The three date layouts HTTP recipients accept follow: the usual one, the one with a two-digit
  // year (94 is read as 1994), and the C asctime form with a space-padded day.
  EXPECT_EQ(retry_after(with("Sun, 06 Nov 1994 08:49:47 GMT"), std::nullopt, now), std::chrono::nanoseconds(10s));
  EXPECT_EQ(retry_after(with("Sunday, 06-Nov-94 08:49:57 GMT"), std::nullopt, now), std::chrono::nanoseconds(20s));
  EXPECT_EQ(retry_after(with("Sun Nov  6 08:50:07 1994"), std::nullopt, now), std::chrono::nanoseconds(30s));
  EXPECT_EQ(retry_after(with("Sat, 05 Nov 1994 08:49:37 GMT"), std::nullopt, now), std::chrono::nanoseconds(0));
  // A delay in the payload wins over the header, and its fraction survives: 2.5 s becomes 2500 ms,
  // not 120 s.
  EXPECT_EQ(retry_after(with("120"), js(R"({"error":{"metadata":{"retry_after_seconds":2.5}}})"), now),
            std::chrono::nanoseconds(2500ms));
  EXPECT_EQ(retry_after(HeaderMap{}, std::nullopt, now), std::nullopt);
  // Negative zero compares equal to zero, so it must not be refused as a negative delay.
  EXPECT_EQ(retry_delay_from_seconds(-0.0), std::chrono::nanoseconds(0));
  EXPECT_EQ(retry_delay_from_seconds(std::nan("")), std::nullopt);
}

TEST(SanitizeUrl, DropsCredentialsAndQuery) {
  // The user, password and query are removed, while the fragment is kept.
  EXPECT_EQ(sanitize_url("https://user:pw@h.example/p?key=secret#frag"), "https://h.example/p#frag");
  // Text that does not parse as a URL comes back unchanged.
  EXPECT_EQ(sanitize_url("not a url"), "not a url");
}

TEST(PayloadText, Rules) {
  EXPECT_EQ(payload_text(std::nullopt), "");
  // The nested error message takes precedence over the top-level one.
  EXPECT_EQ(payload_text(js(R"({"error":{"message":"a"},"message":"b"})")), "a");
  EXPECT_EQ(payload_text(js(R"({"message":"b"})")), "b");
  // A message that is not a string is passed over, and the whole payload is written out as JSON. A
  // bare string payload goes the same way, so it keeps its quotes.
  EXPECT_EQ(payload_text(js(R"({"message":1})")), R"({"message":1})");
  EXPECT_EQ(payload_text(js(R"("s")")), R"("s")");
}

// Gives each test its own server and a client without credentials that points at it.
class HttpStatusServer : public ::testing::Test {
protected:
  // Must stay declared before the client, whose initialiser reads this server's URL; members are
  // initialised in declaration order.
  loopback::Server server;
  ApiClient client = *ApiClient::create(server.url(), NoAuth{}, std::chrono::seconds(10));

  // Sends a GET and passes the reply to handle_response. A failed send returns early, so the error
  // may come from either step. The coroutine reads its captures through the temporary lambda,
  // which lives to the end of the return expression, long enough for run_task to finish.
  std::expected<HttpResponse, ProviderError> handled(ApiRequest req) {
    return loopback::run_task([&]() -> Task<std::expected<HttpResponse, ProviderError>> {
      TOVAN_CO_TRY(auto resp, co_await client.api_get(std::move(req)));
      co_return co_await handle_response(std::move(resp));
    }());
  }
};

TEST_F(HttpStatusServer, RateLimitCarriesRetryAfterAndBadUtf8IsReplaced) {
  // The last two bytes open a three-byte character that is never completed. The JSON must still
  // parse after the replacement, or the details would not be the message alone.
  server.reply(loopback::Reply::json(429, "{\"message\":\"slow \xff\xe2\x82\"}").header("Retry-After", "120"));
  auto r = handled(client.request("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProviderErrorKind::RateLimitExceeded);
  // One U+FFFD a bad byte, the cut-short sequence too.
  EXPECT_EQ(r.error().details, "slow \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(r.error().retry_delay, std::chrono::nanoseconds(120s));
}

TEST_F(HttpStatusServer, BodyLimitIsInclusive) {
  // Exactly the limit must pass and one byte more must fail; both replies are queued up front and
  // read in that order.
  const std::string exact(kMaxResponseBodyBytes, 'a');
  server.reply(loopback::Reply::text(200, exact));
  server.reply(loopback::Reply::text(200, exact + "b"));
  auto read = [&]() {
    return loopback::run_task([&]() -> Task<std::expected<std::string, ProviderError>> {
      // The response is a local of this coroutine, so it outlives the read that takes it as an
      // argument.
      TOVAN_CO_TRY(auto resp, co_await client.api_get(client.request("x")));
      co_return co_await read_body_limited(resp, kMaxResponseBodyBytes);
    }());
  };
  auto first = read();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->size(), kMaxResponseBodyBytes);
  auto second = read();
  ASSERT_FALSE(second);
  // The limit in the text is 16 * 1024 * 1024 = 16777216 bytes.
  EXPECT_EQ(second.error().details, "Provider response body exceeds the 16777216 byte limit");
}

TEST_F(HttpStatusServer, ErrorBodyCutShortStillMapsTheStatus) {
  // The header promises 100 bytes, but the connection closes after 11, so the body can never be
  // read in full.
  server.reply(loopback::Reply(500).header("Content-Length", "100").body("{\"message\":").close());
  auto r = handled(client.request("x"));
  ASSERT_FALSE(r);
  // The status still decides the error, and the text after the colon is empty because the partial
  // body is dropped.
  EXPECT_EQ(r.error().details, "Server error (500 Internal Server Error) at " + server.url("/x") + ": ");
}

TEST_F(HttpStatusServer, JsonBodyIsRead) {
  server.reply(loopback::Reply::json(200, R"({"ok":true})"));
  // A success status does not excuse a body that is not JSON.
  server.reply(loopback::Reply::json(200, "nope"));
  auto run = [&]() {
    return loopback::run_task([&]() -> Task<std::expected<Json, ProviderError>> {
      TOVAN_CO_TRY(auto resp, co_await client.api_get(client.request("x")));
      co_return co_await handle_json_response(std::move(resp));
    }());
  };
  EXPECT_EQ(*run(), Json::parse(R"({"ok":true})"));
  auto bad = run();
  ASSERT_FALSE(bad);
  // Only the prefix is compared, which leaves the rest of the message free to change.
  EXPECT_TRUE(bad.error().details.starts_with("Response body is not valid JSON: ")) << bad.error().details;
}

}  // namespace
}  // namespace tovan::http

#include "tovan/provider/retry.hpp"

namespace tovan::http {
namespace {

// The whole chain a provider runs: post, map the status, wait the server's delay, retry.
TEST(RetryChain, RateLimitThenSuccess) {
  using namespace std::chrono_literals;
  loopback::Server server;
  // The server asks for 0.2 s, far above the 10 ms configured below, so the elapsed time shows
  // which of the two was used.
  server.reply(loopback::Reply::json(429, R"({"error":{"message":"busy","metadata":{"retry_after_seconds":0.2}}})"));
  server.reply(loopback::Reply::json(503, R"({"message":"warming up"})"));
  server.reply(loopback::Reply::json(200, R"({"ok":1})"));
  auto client = *ApiClient::create(server.url("/v1"), BearerToken{"k"}, std::chrono::seconds(10));
  provider::RetryConfig config;
  config.initial_interval_ms = 10;
  const auto start = std::chrono::steady_clock::now();
  // The lambda runs once per attempt and builds a fresh request each time, because the request is
  // handed over to api_post. Both the 429 and the 503 must come back as errors worth retrying.
  auto result = loopback::run_task(provider::with_retry(nullptr, config, [&]() -> Task<std::expected<Json, ProviderError>> {
    TOVAN_CO_TRY(auto resp, co_await client.api_post(client.request("chat/completions"), Json::object()));
    co_return co_await handle_json_response(std::move(resp));
  }));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, Json::parse(R"({"ok":1})"));
  // One request for each queued reply: 429, 503, then 200.
  EXPECT_EQ(server.request_count(), 3u);
  // A lower bound only, since a slow machine may take longer; the steady clock is not moved by
  // changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

}  // namespace
}  // namespace tovan::http
