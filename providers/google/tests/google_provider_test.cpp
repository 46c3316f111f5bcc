/*
 * Runs the provider against a loopback HTTP server that plays back prepared replies, then checks
 * both the decoded results and the requests the server recorded. One test covers the model
 * listing, first as a pure parser and then over HTTP. The other covers a streamed chat that
 * succeeds on its second attempt and one that is refused at once. Replies are used in the order
 * they are queued, so that order is part of each test.
 */
#include "tovan/google/google_provider.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::google {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using loopback::Reply;
using loopback::run_task;
using provider::ProviderErrorKind;

// Sets the same key header name and content type as build_google, but points at the loopback
// server and has a much shorter time limit.
http::ApiClient client_for(loopback::Server& server) {
  auto c = http::ApiClient::create(server.url("/"), http::ApiKey{"x-goog-api-key", "g-key"}, 10s);
  EXPECT_TRUE(c) << c.error();
  return *std::move(*c).with_header("Content-Type", "application/json");
}

TEST(GoogleModels, ListingsAndTheirErrors) {
  // "models/b" is cut to "b", "a" has no slash and stays, the entry without a name and the bare 5
  // are skipped, and "models/a" gives a second "a" that is kept.
  auto names = model_names_from(Json::parse(R"({"models":[{"name":"models/b"},{"name":"a"},{"display":"x"},5,{"name":"models/a"}]})"));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "a", "b"}));
  // Three ways to lack the array: "models" is an object, the top level is itself an array, or the
  // key is absent.
  for (const char* body : {R"({"models":{"name":"models/a"}})", R"([{"name":"models/a"}])", R"({})"}) {
    auto r = model_names_from(Json::parse(body));
    ASSERT_FALSE(r) << body;
    EXPECT_EQ(r.error().kind, ProviderErrorKind::RequestFailed) << body;
    EXPECT_EQ(r.error().details, "Missing 'models' array in Google models response") << body;
  }

  loopback::Server server;
  server.reply(Reply::json(200, R"({"models":[{"name":"models/gemini-2.5-pro"},{"name":"models/gemini-2.0-flash"}]})"));
  // Answers the second listing call, showing that a 403 becomes an authentication error before the
  // body is parsed as a listing.
  server.reply(Reply::json(403, R"({"error":{"code":403,"message":"API key not valid","status":"PERMISSION_DENIED"}})"));
  GoogleProvider p(client_for(server), std::nullopt);
  auto listed = run_task(p.fetch_supported_models());
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_EQ(*listed, (std::vector<std::string>{"gemini-2.0-flash", "gemini-2.5-pro"}));
  EXPECT_EQ(server.request(0).method, "GET");
  EXPECT_EQ(server.request(0).target, "/v1beta/models");
  EXPECT_EQ(server.request(0).header("x-goog-api-key"), "g-key");
  auto refused = run_task(p.fetch_supported_models());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProviderErrorKind::Authentication);
}

TEST(GoogleProvider, StreamsFromTheModelsPathWithExtraHeadersAndRetriesServerErrors) {
  setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1);
  loopback::Server server;
  server.reply(Reply::json(503, R"({"error":{"message":"busy"}})"));
  server.reply(Reply::sse_data({
      R"({"candidates":[{"content":{"parts":[{"text":"Hello "}]}}]})",
      R"({"candidates":[{"content":{"parts":[{"text":"there"}]},"finishReason":"STOP"}],)"
      R"("usageMetadata":{"promptTokenCount":7,"candidatesTokenCount":2,"thoughtsTokenCount":1},"modelVersion":"gemini-2.5-flash-001","responseId":"resp-1"})",
  }));
  GoogleProvider p(client_for(server), 512);
  ModelConfig config = ModelConfig::for_model("gemini-2.5-flash");
  config.extra_headers = {{"x-extra", "one"}};
  auto done = run_task(p.complete(config, "sys", {Message::user().with_text("hi")}, {}));
  // Unset before the first assertion on the result, since a failed ASSERT leaves the test at once
  // and the variable would leak into later tests.
  unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF");
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "Hello there");
  EXPECT_EQ(done->usage.model, "gemini-2.5-flash-001");
  EXPECT_EQ(done->usage.usage.input_tokens, 7);
  // Thinking tokens count as output: 2 candidate tokens plus 1 thought token make 3.
  EXPECT_EQ(done->usage.usage.output_tokens, 3);
  EXPECT_EQ(done->usage.response_id, "resp-1");
  // The 503 used up the first request and the event stream answered the second. Both must carry
  // the same path, key and extra header, so the loop below checks each one.
  ASSERT_EQ(server.request_count(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& r = server.request(i);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(r.header("x-goog-api-key"), "g-key");
    EXPECT_EQ(r.header("x-extra"), "one");
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
  // Looks at the retried request, which shows that the budget of 512 given to the constructor is
  // still in the body on the second attempt.
  EXPECT_NE(server.request(1).body.find(R"("thinkingConfig":{"thinkingBudget":512,"includeThoughts":true})"),
            std::string::npos)
      << server.request(1).body;

  // A refused key is not retried.
  loopback::Server denied;
  // Only one reply is queued, and the count of 1 below proves that the 401 ended the call without
  // another attempt.
  denied.reply(Reply::json(401, R"({"error":{"message":"bad key"}})"));
  GoogleProvider q(client_for(denied), std::nullopt);
  auto failed = run_task(q.stream(config, "sys", {Message::user().with_text("hi")}, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProviderErrorKind::Authentication);
  EXPECT_EQ(denied.request_count(), 1u);
}

}  // namespace
}  // namespace tovan::google
