/*
 * Drives OpenAiProvider directly against a loopback server, without registry or environment. It
 * covers chat answers in streamed and whole form, the model listing with its fallbacks, and the
 * lookup of a context limit. Replies are consumed in the order they were queued, so the sequence
 * of calls in a test must match the sequence of replies. Request counts prove where an answer came
 * from a cache or from settings and not from the network.
 */
#include "tovan/openai/openai_provider.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::openai {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using loopback::Reply;
using loopback::run_task;
using provider::ProviderError;
using provider::ProviderErrorKind;

// Gives each provider a client of its own, rooted at the server. The 10 s time-out matters to the
// deadline test below, which has to finish well before it.
http::ApiClient client_for(loopback::Server& server) {
  auto c = http::ApiClient::create(server.url("/"), http::BearerToken{"sk"}, 10s);
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

TEST(OpenAiProvider, ChatCompletionsStreamedAndWhole) {
  loopback::Server server;
  server.reply(Reply::sse_data({R"({"id":"c","model":"gpt-4.1","choices":[{"delta":{"content":"Hi"}}]})",
                                R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})",
                                "[DONE]"}));
  server.reply(Reply::json(200, R"({"id":"w","choices":[{"message":{"content":"Whole"},"finish_reason":"stop"}],"usage":{"prompt_tokens":1,"completion_tokens":1}})"));
  OpenAiProvider streamed(client_for(server));
  auto done = run_task(streamed.complete(provider::ModelConfig::for_model("gpt-4.1"), "sys", {Message::user().with_text("q")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "Hi");
  // The reply has no total, so it is added up from 3 prompt and 1 completion tokens.
  EXPECT_EQ(done->usage.usage.total_tokens, 4);
  EXPECT_EQ(server.request(0).target, "/v1/chat/completions");
  EXPECT_EQ(provider::Json::parse(server.request(0).body)["stream"], true);

  OpenAiSettings s;
  s.supports_streaming = false;
  s.name = "groq";
  OpenAiProvider whole(client_for(server), s);
  provider::ModelConfig config = provider::ModelConfig::for_model("llama");
  config.max_tokens = 100;
  // Without streaming support stream() still hands back a stream, made from the one whole reply,
  // so callers need not tell the two cases apart.
  auto one = run_task(whole.stream(config, "sys", {Message::user().with_text("q")}, {}));
  ASSERT_TRUE(one) << one.error().display();
  auto collected = run_task(provider::collect_stream(std::move(*one)));
  ASSERT_TRUE(collected);
  EXPECT_EQ(collected->message.as_concat_text(), "Whole");
  EXPECT_EQ(collected->usage.response_id, "w");
  auto body = provider::Json::parse(server.request(1).body);
  // The field is left out altogether, not sent as false.
  EXPECT_FALSE(body.contains("stream"));
  EXPECT_FALSE(body.contains("max_completion_tokens"));
  // For this server name and model the limit travels as max_tokens in place of
  // max_completion_tokens.
  EXPECT_EQ(body["max_tokens"], 100);
}

TEST(OpenAiModels, ListingShapesAndConfiguredFallback) {
  loopback::Server server;
  // Six replies for six calls: a bare array, an empty data list, an object with no list, two error
  // objects sent with status 200, and a 404.
  server.reply(Reply::json(200, R"([{"id":"b"},{"id":"a"},{"x":1}])"));
  server.reply(Reply::json(200, R"({"data":[]})"));
  server.reply(Reply::json(200, R"({"object":"list"})"));
  server.reply(Reply::json(200, R"({"error":{"message":"nope"}})"));
  server.reply(Reply::json(200, R"({"error":{}})"));
  server.reply(Reply::text(404, "no such route"));
  OpenAiProvider p(client_for(server));
  // A bare array is accepted, entries without an id are skipped and the names come back sorted.
  EXPECT_EQ(run_task(p.fetch_supported_models()), (std::vector<std::string>{"a", "b"}));
  // An empty listing is a valid answer, unlike the missing list in the next call.
  EXPECT_EQ(run_task(p.fetch_supported_models()), (std::vector<std::string>{}));
  EXPECT_EQ(run_task(p.fetch_supported_models()).error(), ProviderError::request_failed("Missing models array in JSON response"));
  // An error object counts as an authentication failure despite the 200 status; without a message
  // a fixed text stands in.
  EXPECT_EQ(run_task(p.fetch_supported_models()).error(), ProviderError::authentication("nope"));
  EXPECT_EQ(run_task(p.fetch_supported_models()).error(), ProviderError::authentication("unknown error"));
  OpenAiSettings s;
  s.base_path = "/openai/v1/responses";
  s.models = std::vector<provider::ModelInfo>{{"m2"}, {"m1"}};
  OpenAiProvider configured(client_for(server), s);
  // The 404 makes the provider fall back to its configured models, which keep their own order and
  // are not sorted.
  EXPECT_EQ(run_task(configured.fetch_supported_models()), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(server.request(5).target, "/openai/v1/models");
  // The earlier provider is already built with its settings; this change concerns the next one,
  // which answers from the configured list without a request. The count therefore stays at six.
  s.dynamic_models = false;
  OpenAiProvider fixed(client_for(server), s);
  EXPECT_EQ(run_task(fixed.fetch_supported_models()), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(server.request_count(), 6u);
}

TEST(OpenAiContextLimit, KnownConfiguredDiscoveredAndCached) {
  loopback::Server server;
  server.reply(Reply::json(200, R"({"data":[{"id":"local","meta":{"n_ctx":4096}}]})"));
  OpenAiProvider p(client_for(server));
  // A limit that the caller already knows is returned as it is, with no request, so the single
  // queued reply is left for the next call.
  EXPECT_EQ(run_task(p.fetch_context_limit("any", 32000)), 32000u);
  // The server lists one model, under another name, and its n_ctx of 4096 is still used. The
  // repeat is answered from the cache, as the count of one shows.
  EXPECT_EQ(run_task(p.fetch_context_limit("other", std::nullopt)), 4096u);
  EXPECT_EQ(run_task(p.fetch_context_limit("other", std::nullopt)), 4096u);
  EXPECT_EQ(server.request_count(), 1u);

  OpenAiSettings s;
  provider::ModelInfo entry{"configured"};
  entry.context_limit = 8192;
  s.models = std::vector<provider::ModelInfo>{entry};
  OpenAiProvider configured(client_for(server), s);
  // The configured name matches regardless of case, and no request is made.
  EXPECT_EQ(run_task(configured.fetch_context_limit("Configured", std::nullopt)), 8192u);
  EXPECT_EQ(server.request_count(), 1u);
  // A lone configured entry of another name does not answer: discovery runs.
  EXPECT_EQ(run_task(configured.fetch_context_limit("local-2", std::nullopt)), 128000u);
  // No reply was queued for this discovery, so the lookup ended with the default of 128000.
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(OpenAiContextLimit, FailedDiscoveryFallsBackAndIsNotRepeatedAtOnce) {
  loopback::Server server;
  server.reply(Reply::json(500, R"({"error":{"message":"down"}})"));
  OpenAiProvider p(client_for(server));
  EXPECT_EQ(run_task(p.fetch_context_limit("m", std::nullopt)), 128000u);
  EXPECT_EQ(run_task(p.fetch_context_limit("m", std::nullopt)), 128000u);
  // One request for two lookups: discovery does not retry a 500, and the failure is remembered, so
  // the second call goes straight to the default.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(OpenAiContextLimit, SlowServerHitsTheDeadline) {
  loopback::Server server;
  server.reply(Reply::hang());
  OpenAiProvider p(client_for(server));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_task(p.fetch_context_limit("m", std::nullopt)), 128000u);
  // The client itself would wait 10 s, so finishing in under 8 s shows that discovery has a
  // shorter deadline of its own.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  // A lookup that ran out of time is remembered like a failed one, so this call does not wait
  // again.
  EXPECT_EQ(run_task(p.fetch_context_limit("m", std::nullopt)), 128000u);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace tovan::openai
