/*
 * Drives the provider against a loopback server and checks both sides: what the caller gets back
 * and what was sent. Replies are served in the order they were queued, one for each request, so
 * the order of the `reply` calls scripts retries, redirects and refreshes, and the request count
 * shows whether an attempt was repeated. Streamed and whole answers go through the same `complete`
 * call, chosen by `set_supports_streaming`. The last tests cover the listing of models, first its
 * parsing alone and then over HTTP.
 */
#include "tovan/openai_compatible/openai_compatible_provider.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::openai_compatible {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using conversation::ToolRequest;
using loopback::Reply;
using loopback::run_task;
using provider::CompletedMessage;
using provider::ProviderError;

// The path becomes the base of the requests, so the targets seen by the server begin with it.
http::ApiClient client_for(loopback::Server& server, const std::string& path = "/v1") {
  auto c = http::ApiClient::create(server.url(path), http::BearerToken{"k"}, 10s);
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

// Sends one fixed turn, the system prompt "sys" and the user text "hello", without tools. Tests
// that care about the messages themselves call the provider directly.
std::expected<CompletedMessage, ProviderError> complete(provider::Provider& p, ModelConfig config) {
  return run_task(p.complete(config, "sys", {Message::user().with_text("hello")}, {}));
}

// Sets the variable before each test that uses this fixture and removes it afterwards, so the
// plain `TEST` cases in this file do not depend on it.
struct SkipBackoff : ::testing::Test {
  void SetUp() override { ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1); }
  void TearDown() override { ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF"); }
};

using OpenAiCompatible = SkipBackoff;

TEST_F(OpenAiCompatible, StreamsAnAnswerWithToolCallsEndToEnd) {
  loopback::Server server;
  // The calls arrive out of order, index 1 before index 0, and the arguments of "c1" are split:
  // `{"pa` and `th":"a"}` join to `{"path":"a"}`. The later fragment carries no id or name, so its
  // index is what ties it to its call.
  server.reply(Reply::sse_data(
      {R"({"id":"r1","model":"grok-4","choices":[{"delta":{"role":"assistant","content":"Let me look."}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c2","function":{"name":"dev__ls","arguments":""}},)"
       R"({"index":0,"id":"c1","function":{"name":"dev__read","arguments":"{\"pa"}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"th\":\"a\"}"}}]}}]})",
       R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":11,"completion_tokens":7,"cost":0.002}})",
       "[DONE]"},
      5ms));
  OpenAiCompatibleProvider p("xai", client_for(server));
  ModelConfig config = ModelConfig::for_model("grok-4");
  config.extra_headers["X-Trace"] = "t1";
  auto done = complete(p, config);
  ASSERT_TRUE(done) << done.error().display();
  const auto& m = done->message;
  // One text and two calls. The calls are ordered by index, not by arrival, so "c1" comes before
  // "c2".
  ASSERT_EQ(m.content.size(), 3u);
  EXPECT_EQ(m.as_concat_text(), "Let me look.");
  const auto& first = std::get<ToolRequest>(m.content[1]);
  EXPECT_EQ(first.id, "c1");
  // The arguments are compared as parsed JSON, so spacing in the joined text would not matter.
  EXPECT_EQ(first.tool_call->arguments, provider::Json::parse(R"({"path":"a"})"));
  EXPECT_EQ(std::get<ToolRequest>(m.content[2]).id, "c2");
  EXPECT_EQ(done->usage.usage.input_tokens, 11);
  EXPECT_EQ(done->usage.cost, 0.002);
  EXPECT_EQ(done->usage.finish_reasons, (std::vector<std::string>{"tool_calls"}));

  auto req = server.request(0);
  EXPECT_EQ(req.target, "/v1/chat/completions");
  // The header was set as "X-Trace" and is looked up in lower case, since HTTP header names ignore
  // case.
  EXPECT_EQ(req.header("x-trace"), "t1");
  EXPECT_EQ(req.header("authorization"), "Bearer k");
  auto body = provider::Json::parse(req.body);
  EXPECT_EQ(body["model"], "grok-4");
  EXPECT_EQ(body["stream"], true);
  // The user text is at index 1 although it is the one message passed in.
  EXPECT_EQ(body["messages"][1]["content"], "hello");
}

TEST_F(OpenAiCompatible, WholeAnswerWithUsageAndCost) {
  loopback::Server server;
  // The first attempt meets a 503 and is retried, so the answer belongs to request 1 and the count
  // is 2.
  server.reply(Reply::json(503, R"({"error":{"message":"busy"}})"));
  server.reply(Reply::json(
      200, R"({"id":"r2","choices":[{"message":{"role":"assistant","content":"fine"},"finish_reason":"stop"}],)"
           R"("usage":{"prompt_tokens":4,"completion_tokens":2,"cost":0}})"));
  // The prefix goes between the base path and the endpoint: "/openai", "deployments/d1/" and
  // "chat/completions" give the target checked below.
  OpenAiCompatibleProvider p("azure_openai", client_for(server, "/openai"), "deployments/d1/");
  p.set_supports_streaming(false);
  auto done = complete(p, ModelConfig::for_model("gpt-4o"));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "fine");
  // The reply names no model, so the one from the configuration is reported. The total is also
  // absent there and is computed as 4 + 2 = 6.
  EXPECT_EQ(done->usage.model, "gpt-4o");
  EXPECT_EQ(done->usage.usage.total_tokens, 6);
  // A cost of 0 in the reply is a reported price, not a missing one; the source checked next tells
  // the two apart.
  EXPECT_EQ(done->usage.cost, 0.0);
  EXPECT_EQ(done->usage.cost_source, provider::UsageCostSource::ProviderReported);
  EXPECT_EQ(done->usage.response_id, "r2");
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.request(1).target, "/openai/deployments/d1/chat/completions");
  // The streaming options belong to streamed requests and must stay out of a whole one.
  EXPECT_FALSE(provider::Json::parse(server.request(1).body).contains("stream_options"));
}

TEST_F(OpenAiCompatible, FailuresOfTheWholeAnswer) {
  loopback::Server server;
  // Each of the three calls below uses up one reply. If a malformed 200 were retried, the next
  // call would get the wrong reply and the count of 3 would not hold.
  server.reply(Reply::json(200, "not json"));
  server.reply(Reply::json(200, R"({"choices":[]})"));
  server.reply(Reply::json(401, R"({"error":{"message":"bad key"}})"));
  OpenAiCompatibleProvider p("gondola", client_for(server));
  p.set_supports_streaming(false);
  auto not_json = complete(p, ModelConfig::for_model("m"));
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().details.starts_with("Response body is not valid JSON: ")) << not_json.error().details;
  // Valid JSON with no choices is a different failure from a body that does not parse, and its
  // message says so.
  auto no_message = complete(p, ModelConfig::for_model("m"));
  ASSERT_FALSE(no_message);
  EXPECT_TRUE(no_message.error().details.starts_with("Failed to parse message: No message in API response"));
  // A fixed key cannot be refreshed, so the authentication error comes back after one attempt.
  auto auth = complete(p, ModelConfig::for_model("m"));
  ASSERT_FALSE(auth);
  EXPECT_EQ(auth.error().kind, provider::ProviderErrorKind::Authentication);
  EXPECT_EQ(server.request_count(), 3u);
  auto refresh = run_task(p.refresh_credentials());
  ASSERT_FALSE(refresh);
  EXPECT_EQ(refresh.error(), ProviderError::authentication("credential refresh not supported"));
  // The model is turned down while the request is being built, and the error comes from `stream`
  // itself, not as an item of a stream.
  auto bad_model = run_task(p.stream(ModelConfig::for_model("o1-mini"), "", {}, {}));
  ASSERT_FALSE(bad_model);
  EXPECT_TRUE(bad_model.error().details.starts_with("Failed to create request: o1-mini model is not currently supported"));
}

// A credential that a refresh replaces.
class Rotating final : public http::AuthHeaderProvider {
public:
  // The header is built from the current generation at each call, so a request made after one
  // refresh carries "Bearer t2" in place of "Bearer t1".
  Task<std::expected<std::pair<std::string, std::string>, std::string>> auth_header() override {
    co_return std::pair<std::string, std::string>{"Authorization", "Bearer t" + std::to_string(generation)};
  }
  Task<std::expected<void, std::string>> refresh() override {
    ++generation;
    co_return std::expected<void, std::string>{};
  }
  int generation = 1;
};

// The body is read as it is sent; each new start reads it again from its first byte:
// a retry after a 503, the 307's redirect, and the attempt after a refreshed credential.
TEST_F(OpenAiCompatible, ABodyReadAsItIsSentGoesOutWholeOnEveryAttempt) {
  loopback::Server server;
  // The four replies script one call: the 503 is retried, the retry is redirected by the 307, the
  // moved request gets a 401, and after the refresh the fourth request is answered.
  server.reply(Reply::json(503, R"({"error":{"message":"busy"}})"));
  server.reply(Reply(307).header("Location", server.url("/v1/moved")).body(""));
  server.reply(Reply::json(401, R"({"error":{"message":"expired"}})"));
  server.reply(Reply::json(
      200, R"({"choices":[{"message":{"role":"assistant","content":"fine"},"finish_reason":"stop"}]})"));
  // The test and the client share ownership of the credential through this pointer.
  auto rotating = std::make_shared<Rotating>();
  auto client = http::ApiClient::create(server.url("/v1"), http::HeaderProvider{rotating}, 10s);
  ASSERT_TRUE(client) << client.error();
  OpenAiCompatibleProvider p("gondola", std::move(*client));
  p.set_supports_streaming(false);
  // Many stretches of text, with escapes and invalid UTF-8 across their edges.
  std::string prompt;
  while (prompt.size() < 600000) prompt += "a \"quote\"\n\t\xc3\xa9 \xe2\x82 \xff line ";
  const ModelConfig config = ModelConfig::for_model("m");
  const std::vector<Message> messages = {Message::user().with_text(prompt)};
  // The expected bytes come from the same builder the provider's requests are compared with. The
  // last argument must agree with `set_supports_streaming(false)` above, or the two bodies would
  // differ.
  auto built = chat_request_body(config, "sys", messages, {}, false);
  ASSERT_TRUE(built);
  const std::string expected = provider::compact(*built);

  auto done = run_task(p.complete(config, "sys", messages, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "fine");
  ASSERT_EQ(server.request_count(), 4u);
  // Request 2 is the redirected one: 0 met the 503 and 1 the 307. Request 3 then carries the
  // refreshed credential.
  EXPECT_EQ(server.request(2).target, "/v1/moved");
  EXPECT_EQ(server.request(3).header("authorization"), "Bearer t2");
  // Comparing whole bodies catches a restart from the middle as well as a truncated one, whichever
  // of the four requests it happens in.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto request = server.request(i);
    EXPECT_EQ(request.body, expected) << i;
    // Sent with its length, as a body held whole is, never chunked.
    EXPECT_EQ(request.header("content-length"), std::to_string(expected.size())) << i;
    EXPECT_FALSE(request.has_header("transfer-encoding")) << i;
  }
}

// A peer that stops taking the body part way through and drops the connection: the
// request fails, it is not taken for an answer and nothing waits on the rest of the body.
TEST_F(OpenAiCompatible, ABodyThePeerStopsTakingFailsTheRequest) {
  loopback::ServerOptions options;
  // The server takes at most 4096 bytes, far less than the 600000 of the prompt, so the limit is
  // reached while most of the body is still unsent.
  options.max_body_bytes = 4096;
  loopback::Server server(options);
  auto client = http::ApiClient::create(server.url("/v1"), http::BearerToken{"k"}, 10s);
  ASSERT_TRUE(client) << client.error();
  OpenAiCompatibleProvider p("gondola", std::move(*client));
  p.set_supports_streaming(false);
  const std::string prompt(600000, 'x');
  const std::vector<Message> messages = {Message::user().with_text(prompt)};
  auto done = run_task(p.complete(ModelConfig::for_model("m"), "sys", messages, {}));
  // That the call returns at all is half of the check. The kind of error is left open.
  ASSERT_FALSE(done);
}

// A peer that refuses the request by its headers, answering 413 before it reads any of the
// body, then closes the connection or keeps it for the next request, streamed or not: the
// request fails at once with the status's error, is not asked again and is not taken for
// an answer.
TEST_F(OpenAiCompatible, ARefusalBeforeTheBodyIsReadFailsWithTheStatusError) {
  // The text is 4 MiB, built once and shared by the four combinations, so that much of the body is
  // still to be sent when the refusal comes.
  const std::vector<Message> messages = {Message::user().with_text(std::string(4 * 1024 * 1024, 'x'))};
  for (const bool closes : {true, false}) {
    for (const bool streaming : {true, false}) {
      SCOPED_TRACE(std::string(closes ? "closed" : "kept") + (streaming ? ", streamed" : ", whole"));
      loopback::ServerOptions options;
      options.reply_before_body =
          closes ? loopback::ServerOptions::ReplyBeforeBody::close : loopback::ServerOptions::ReplyBeforeBody::keep;
      loopback::Server server(options);
      server.reply(Reply::json(
          413, R"({"error":{"message":"Request Entity Too Large","type":"invalid_request_error","code":null}})"));
      OpenAiCompatibleProvider p("gondola", client_for(server));
      p.set_supports_streaming(streaming);
      // The limit of 5 seconds is below the 10 seconds given to the client, so a call that ended
      // just by running out of that time would not pass.
      const auto started = std::chrono::steady_clock::now();
      auto done = run_task(p.complete(ModelConfig::for_model("m"), "sys", messages, {}));
      EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
      ASSERT_FALSE(done) << done->message.as_concat_text();
      // The 413 is mapped to a context length error, with the message taken from the JSON body. It
      // has to be read even though the request was never fully sent.
      EXPECT_EQ(done.error(), ProviderError::context_length_exceeded("Request Entity Too Large"))
          << done.error().display();
      // A repeat would meet the same refusal, so the count must stay at one.
      EXPECT_EQ(server.request_count(), 1u);
    }
  }
}

TEST(ModelIds, ListingShapes) {
  using provider::Json;
  // The ids come back sorted. The object without an id and the bare number are skipped and do not
  // fail the listing.
  EXPECT_EQ(model_ids(Json::parse(R"({"data":[{"id":"b"},{"id":"a"},{"name":"x"},3]})")),
            (std::vector<std::string>{"a", "b"}));
  // An error object in the listing is reported as an authentication error. If it has no message to
  // read, as when it is a plain string, the text is "unknown error".
  EXPECT_EQ(model_ids(Json::parse(R"({"error":{"message":"no"}})")).error(), ProviderError::authentication("no"));
  EXPECT_EQ(model_ids(Json::parse(R"({"error":"no"})")).error(), ProviderError::authentication("unknown error"));
  EXPECT_EQ(model_ids(Json::parse(R"({"models":[]})")).error(),
            ProviderError::request_failed("Missing 'data' array in models response"));
}

TEST(OpenAiCompatibleModels, ListsFromTheModelsEndpoint) {
  loopback::Server server;
  server.reply(Reply::json(200, R"({"data":[{"id":"m2"},{"id":"m1"}]})"));
  // The prefix applies to chat requests; the listing goes to "models" directly under the base
  // path, as the target below shows.
  OpenAiCompatibleProvider p("avian", client_for(server), "ignored/");
  auto models = run_task(p.fetch_supported_models());
  ASSERT_TRUE(models) << models.error().display();
  EXPECT_EQ(*models, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(server.request(0).target, "/v1/models");
}

TEST(OpenAiCompatibleModels, MissingEndpointIsToldApartFromOtherFailures) {
  loopback::Server server;
  // If the 404 were retried, the first call would meet the 500 queued after it and report the
  // wrong error.
  server.reply(Reply::json(404, R"({"detail":"Not Found"})"));
  server.reply(Reply::json(500, R"({"error":{"message":"down"}})"));
  OpenAiCompatibleProvider p("avian", client_for(server), "");
  auto missing = run_task(p.fetch_supported_models());
  ASSERT_FALSE(missing);
  // The body is kept as raw text, since it does not have the usual error object with a message.
  EXPECT_EQ(missing.error(), ProviderError::endpoint_not_found(R"({"detail":"Not Found"})"));
  auto down = run_task(p.fetch_supported_models());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, provider::ProviderErrorKind::ServerError);
}

}  // namespace
}  // namespace tovan::openai_compatible
