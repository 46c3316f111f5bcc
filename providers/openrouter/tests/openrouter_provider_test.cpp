/*
 * Checks the provider against a loopback server that hands out queued replies in order and records
 * the requests. The tests cover the adjusted body of a streamed turn, the single fallback for
 * models that insist on reasoning, and the catalogue, which is tested both as a plain function and
 * over HTTP. Request counts matter as much as contents, since they show when a second request was
 * or was not sent.
 */
#include "tovan/openrouter/openrouter_provider.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::openrouter {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using loopback::Reply;
using loopback::run_task;
using provider::ProviderError;

http::ApiClient client_for(loopback::Server& server) {
  auto c = http::ApiClient::create(server.url("/"), http::BearerToken{"or"}, 10s);
  EXPECT_TRUE(c) << c.error();
  return *std::move(*c).with_header("X-Title", "tovan");
}

// The first event carries only reasoning and the second the text, finish reason and usage, so the
// joined text of the answer must be "ok" without "hmm".
const std::vector<std::string> kAnswer = {
    R"({"id":"gen-1","model":"openai/o3","choices":[{"delta":{"reasoning":"hmm","reasoning_details":[{"type":"reasoning.text","text":"hmm"}]}}]})",
    R"({"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":2,"cost":0.0001}})",
    "[DONE]"};

TEST(OpenRouterProvider, StreamsWithAdjustedBodyAndConfiguredParameters) {
  loopback::Server server;
  server.reply(Reply::sse_data(kAnswer));
  std::map<std::string, Json> params{{"top_p", 0.5}, {"provider", Json::parse(R"({"order":["x"]})")}};
  OpenRouterProvider p(client_for(server), params, [] { return std::optional<std::string>("s-1"); });
  // The same key is set here and in the provider's parameters: the body must carry the provider's
  // 0.5, while this config must still hold 0.9 afterwards.
  ModelConfig config = ModelConfig::for_model("openai/o3").merge_request_params(Json::parse(R"({"top_p":0.9})"));
  auto done = run_task(p.complete(config, "sys", {Message::user().with_text("q")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "ok");
  EXPECT_EQ(done->usage.cost, 0.0001);
  EXPECT_EQ(config.request_params->at("top_p"), 0.9);
  auto req = server.request(0);
  EXPECT_EQ(req.target, "/api/v1/chat/completions");
  EXPECT_EQ(req.header("x-title"), "tovan");
  auto body = Json::parse(req.body);
  EXPECT_EQ(body["top_p"], 0.5);
  EXPECT_EQ(body["provider"], Json::parse(R"({"order":["x"]})"));
  // One session id from the source fills both keys.
  EXPECT_EQ(body["user"], "s-1");
  EXPECT_EQ(body["session_id"], "s-1");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["transforms"], Json::array({"middle-out"}));
  EXPECT_EQ(body["usage"], Json::parse(R"({"include":true})"));
}

TEST(OpenRouterProvider, ReasoningFallbackOnlyWhenSwitchedOff) {
  loopback::Server server;
  const std::string mandatory = R"({"error":{"message":"Reasoning is mandatory for this endpoint"}})";
  // Replies are queued in the order they will be used: the refusal for the first body, the answer
  // for the fallback.
  server.reply(Reply::json(400, mandatory));
  server.reply(Reply::sse_data(kAnswer));
  OpenRouterProvider p(client_for(server));
  // A reasoning model whose family takes no effort word: switching off sends {"enabled": false}.
  ModelConfig off = ModelConfig::for_model("deepseek/deepseek-r1").with_thinking_effort(provider::ThinkingEffort::Off);
  // apply_reasoning sends {"enabled": false} only for a model that counts as reasoning; otherwise
  // it adds nothing and the fallback has no cause to start.
  off.reasoning = true;
  auto done = run_task(p.complete(off, "sys", {Message::user().with_text("q")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  // Exactly two requests also shows that the 400 was not retried with the same body before the
  // fallback.
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(Json::parse(server.request(0).body)["reasoning"], Json::parse(R"({"enabled":false})"));
  EXPECT_EQ(Json::parse(server.request(1).body)["reasoning"], Json::parse(R"({"effort":"low"})"));
  // This provider has no session source, so the id is empty and no attribution is added.
  EXPECT_FALSE(Json::parse(server.request(0).body).contains("user"));

  // The same refusal now meets a model with reasoning on. No fallback may follow, so the total
  // grows by one, from 2 to 3, and the error reaches the caller.
  server.reply(Reply::json(400, mandatory));
  ModelConfig high = ModelConfig::for_model("openai/o3").with_thinking_effort(provider::ThinkingEffort::High);
  auto failed = run_task(p.stream(high, "sys", {Message::user().with_text("q")}, {}));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().details.find("Reasoning is mandatory") != std::string::npos) << failed.error().details;
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(OpenRouterCapabilities, CatalogueFilteringAndErrors) {
  // The first id sorts last, which shows the ordering. "a/plain" declares nothing and "m/x" gives
  // a string where an array is needed, so both appear only in the full list; the entry without an
  // id appears in neither.
  const Json catalogue = Json::parse(
      R"({"data":[{"id":"z/tools","supported_parameters":["temperature","tools"]},{"id":"a/plain"},{"id":"m/x","supported_parameters":"tools"},{"name":"no id"}]})");
  EXPECT_EQ(catalogue_ids(catalogue, false), (std::vector<std::string>{"z/tools"}));
  EXPECT_EQ(catalogue_ids(catalogue, true), (std::vector<std::string>{"a/plain", "m/x", "z/tools"}));
  // An empty catalogue is a success with no ids, whereas "data" of the wrong type below is an
  // error.
  EXPECT_EQ(catalogue_ids(Json::parse(R"({"data":[]})"), false), (std::vector<std::string>{}));
  EXPECT_EQ(catalogue_ids(Json::parse(R"({"error":{}})"), false).error(),
            ProviderError::request_failed("OpenRouter API returned an error: unknown error"));
  EXPECT_EQ(catalogue_ids(Json::parse(R"({"data":{}})"), false).error(),
            ProviderError::usage_error("Missing data field in JSON response"));

  loopback::Server server;
  server.reply(Reply::json(200, catalogue.dump()));
  server.reply(Reply::json(500, "oops"));
  OpenRouterProvider p(client_for(server));
  EXPECT_EQ(run_task(p.fetch_model_capabilities(false)), (std::vector<std::string>{"z/tools"}));
  EXPECT_EQ(server.request(0).target, "/api/v1/models");
  // The second reply, "oops", is not JSON, so the failure is reported by the parse step.
  auto bad = run_task(p.fetch_model_capabilities(false));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().details.starts_with("Failed to parse OpenRouter API response as JSON: ")) << bad.error().details;
  // OpenRouterProvider does not override this call; the inherited one must succeed with an empty
  // list.
  EXPECT_EQ(run_task(p.fetch_supported_models()), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tovan::openrouter
