/*
 * Checks how the Ollama provider shapes its requests, retries failures, lists models and picks a
 * context limit. Two tests call the body and tag helpers directly on JSON text; the others build a
 * provider against a loopback server that hands out scripted replies and records what it was sent.
 * ask() drives one whole turn through that server, while the listing and context limit tasks go
 * straight to run_task. Scripted replies are used up in the order they were queued, so a request
 * more or fewer than planned shifts the later ones.
 */
#include "tovan/ollama/ollama_provider.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::ollama {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using loopback::Reply;
using loopback::run_task;
using provider::ProviderErrorKind;

// The text arrives in the first event and the finish reason in the second, whose delta is empty,
// so a turn read from this reply must end up as exactly "Hello".
Reply hello() {
  return Reply::sse_data({R"({"id":"c","model":"qwen3","choices":[{"delta":{"content":"Hello"}}]})",
                          R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", "[DONE]"});
}

// The client is aimed at this server's address, so the server has to outlive the provider.
// Settings come in by value, which lets a caller change its own copy and build a second provider
// from it.
std::shared_ptr<OllamaProvider> provider_for(loopback::Server& server, OllamaSettings settings = {}) {
  auto c = http::ApiClient::create(server.url("/"), http::NoAuth{}, 10s);
  EXPECT_TRUE(c) << c.error();
  return std::make_shared<OllamaProvider>(std::move(*c), std::move(settings));
}

// The task runs to its end inside the return expression, so the config held here and the
// temporaries passed to complete() stay alive for the whole turn.
provider::ProviderResult<provider::CompletedMessage> ask(OllamaProvider& p, provider::ModelConfig config) {
  return run_task(p.complete(config, "sys", {Message::user().with_text("hi")}, {}));
}

// The variable belongs to the whole process, so an object of this type must live across every
// request whose retry pauses are to be skipped.
struct SkipBackoff {
  SkipBackoff() { ::setenv("TOVAN_PROVIDER_SKIP_BACKOFF", "true", 1); }
  ~SkipBackoff() { ::unsetenv("TOVAN_PROVIDER_SKIP_BACKOFF"); }
};

TEST(OllamaBody, LimitsTravelAsOptionsAndUsageCanBeLeftOut) {
  struct Case {
    std::string body;
    OllamaSettings settings;
    std::string expected;
  };
  OllamaSettings windowed;
  windowed.input_limit = 8192;
  OllamaSettings quiet;
  quiet.stream_usage = false;
  // Traced for the third case: max_tokens 64 leaves the top level and becomes num_predict, the
  // input limit 8192 becomes num_ctx, and the seed already in options is kept. When options is not
  // an object it stays as it is, yet max_tokens is still removed. A body that is not an object
  // passes through unchanged.
  const std::vector<Case> cases = {
      {R"({"model":"m","max_tokens":100,"stream":true,"stream_options":{"include_usage":true}})", {},
       R"({"model":"m","stream":true,"stream_options":{"include_usage":true},"options":{"num_predict":100}})"},
      // Only max_completion_tokens moves when both are there.
      {R"({"max_completion_tokens":5,"max_tokens":9})", {}, R"({"max_tokens":9,"options":{"num_predict":5}})"},
      {R"({"max_tokens":64,"options":{"seed":1}})", windowed, R"({"options":{"seed":1,"num_predict":64,"num_ctx":8192}})"},
      {R"({"max_tokens":64,"options":"x"})", windowed, R"({"options":"x"})"},
      {R"({"stream_options":{"include_usage":true},"stream":true})", quiet, R"({"stream":true})"},
      {R"([1,2])", windowed, R"([1,2])"},
  };
  for (const auto& c : cases) {
    auto body = provider::Json::parse(c.body);
    adjust_request_body(body, c.settings);
    // The comparison is on the dumped text, so the order of the keys counts as well as their
    // values: new keys come after those already there.
    EXPECT_EQ(body.dump(), c.expected) << c.body;
  }
}

TEST(OllamaProvider, StreamsFromTheChatRouteWithOllamaOptions) {
  loopback::Server server;
  server.reply(hello());
  OllamaSettings settings;
  settings.input_limit = 8192;
  auto p = provider_for(server, settings);
  auto config = provider::ModelConfig::for_model("qwen3");
  config.max_tokens = 256;
  config.extra_headers = {{"X-Extra", "1"}};
  auto done = ask(*p, config);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "Hello");
  auto sent = server.request(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.header("X-Extra"), "1");
  EXPECT_FALSE(sent.has_header("Authorization"));
  auto body = provider::Json::parse(sent.body);
  // Both limits meet in one object: 256 comes from the model config of this turn, 8192 from the
  // provider's settings.
  EXPECT_EQ(body["options"], provider::Json::parse(R"({"num_predict":256,"num_ctx":8192})"));
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_FALSE(body.contains("max_completion_tokens"));
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], provider::Json::parse(R"({"include_usage":true})"));
}

TEST(OllamaProvider, RetriesOnlyTransientFailures) {
  SkipBackoff skip;
  {
    loopback::Server server;
    // Four failures and one success make the five requests counted below; the limit of ten retries
    // leaves room for them.
    for (int i = 0; i < 4; ++i) server.reply(Reply::json(503, R"({"error":"loading model"})"));
    server.reply(hello());
    auto done = ask(*provider_for(server), provider::ModelConfig::for_model("qwen3"));
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(done->message.as_concat_text(), "Hello");
    EXPECT_EQ(server.request_count(), 5u);
  }
  struct Case {
    int status;
    ProviderErrorKind kind;
  };
  for (const auto& c : {Case{400, ProviderErrorKind::RequestFailed}, Case{401, ProviderErrorKind::Authentication}}) {
    loopback::Server server;
    // A handler answers however many requests come, so an unwanted retry would get the same status
    // again and show up in the count instead of running out of scripted replies.
    server.handle([&](const loopback::RecordedRequest&) { return Reply::json(c.status, R"({"error":"no"})"); });
    auto done = ask(*provider_for(server), provider::ModelConfig::for_model("qwen3"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, c.kind) << c.status;
    EXPECT_EQ(server.request_count(), 1u) << c.status;
  }
  const auto r = ollama_retry_config();
  EXPECT_EQ(r.max_retries, 10u);
  EXPECT_TRUE(r.transient_only);
  // Nominal pauses 2, 3, 4.5, 6.75 s ... capped at 15 s, each within the ±20 % jitter.
  const std::vector<double> nominal = {2000, 3000, 4500, 6750, 10125, 15000, 15000};
  // Attempts are counted from 1, hence n + 1. The first pause must lie between 1600 and 2400 ms,
  // the fifth between 8100 and 12150 ms; a pause at the cap may still reach 18000 ms, since the
  // jitter is allowed around the capped value. The extra millisecond on both sides leaves room for
  // rounding.
  for (std::size_t n = 0; n < nominal.size(); ++n) {
    const auto ms = static_cast<double>(r.delay_for_attempt(n + 1).count());
    EXPECT_GE(ms, nominal[n] * 0.8 - 1) << n + 1;
    EXPECT_LT(ms, nominal[n] * 1.2 + 1) << n + 1;
  }
}

TEST(OllamaTags, NamesAreSortedAndOddEntriesSkipped) {
  auto names = tag_names(provider::Json::parse(
      R"({"models":[{"name":"qwen3:8b"},{"name":5},{"size":1},"x",{"name":"llama3.2"},{"name":"llama3.2"}]})"));
  ASSERT_TRUE(names);
  // A name listed twice is kept twice: sorting does not remove duplicates.
  EXPECT_EQ(*names, (std::vector<std::string>{"llama3.2", "llama3.2", "qwen3:8b"}));
  // A bare array, a "models" that is not an array and a missing "models" all give the same error,
  // unlike a single odd entry inside a proper array, which is just skipped.
  for (const char* bad : {R"([{"name":"a"}])", R"({"models":{"name":"a"}})", R"({})"}) {
    auto r = tag_names(provider::Json::parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().details, "No models array in response");
  }
}

TEST(OllamaTags, ListingFollowsTheServerOrTheDeclaredModels) {
  loopback::Server server;
  // One reply is meant for each fetch below, in this order. The 500 must not be retried, or the
  // retry would take the "not json" reply and the later checks would see the wrong answers. The
  // last 404 stands ready for the provider with declared models.
  server.reply(Reply::json(200, R"({"models":[{"name":"b"},{"name":"a"}]})"));
  server.reply(Reply::json(500, "{}"));
  server.reply(Reply::text(200, "not json"));
  server.reply(Reply::json(404, "{}"));
  server.reply(Reply::json(404, "{}"));
  auto plain = provider_for(server);
  EXPECT_EQ(run_task(plain->fetch_supported_models()).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(server.request(0).target, "/api/tags");
  auto failed = run_task(plain->fetch_supported_models());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().details, "Failed to fetch models: HTTP 500 Internal Server Error");
  auto garbled = run_task(plain->fetch_supported_models());
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().details.starts_with("Failed to parse response: ")) << garbled.error().details;
  auto missing = run_task(plain->fetch_supported_models());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProviderErrorKind::EndpointNotFound);
  EXPECT_EQ(missing.error().details, "Ollama models endpoint not found");

  OllamaSettings declared;
  // Declared as z before y on purpose: the result keeps the declared order, while names from the
  // server come back sorted.
  declared.known_models = {{.name = "z"}, {.name = "y"}};
  declared.dynamic_models = true;
  EXPECT_EQ(run_task(provider_for(server, declared)->fetch_supported_models()).value(),
            (std::vector<std::string>{"z", "y"}));
  // The count is taken after the dynamic fetch, so the check at the end shows that turning
  // dynamic_models off answers from the declared list without any request.
  const auto asked = server.request_count();
  declared.dynamic_models = false;
  EXPECT_EQ(run_task(provider_for(server, declared)->fetch_supported_models()).value(),
            (std::vector<std::string>{"z", "y"}));
  EXPECT_EQ(server.request_count(), asked);
}

TEST(OllamaProvider, ContextLimitsFromDeclaredModelsTheInputLimitThenDefaults) {
  loopback::Server server;
  struct Case {
    std::vector<provider::ModelInfo> models;
    std::optional<std::uint64_t> input_limit;
    std::optional<std::uint64_t> known;
    std::uint64_t expected;
  };
  // The model asked for is "Llama3". In the second case "llama3" matches despite its case and its
  // 8192 wins over the input limit 2048. In the third, two entries match that way with different
  // limits, so neither is taken and 2048 applies. A declared limit of 0 counts as none, which
  // gives 3000.
  const std::vector<Case> cases = {
      {{}, std::nullopt, 4096, 4096},
      {{{.name = "llama3", .context_limit = 8192}, {.name = "mistral", .context_limit = 32768}}, 2048, std::nullopt, 8192},
      {{{.name = "llama3", .context_limit = 8192}, {.name = "LLAMA3", .context_limit = 9000}}, 2048, std::nullopt, 2048},
      {{{.name = "Llama3", .context_limit = 0}}, 3000, std::nullopt, 3000},
  };
  for (const auto& c : cases) {
    OllamaSettings s;
    s.known_models = c.models;
    s.input_limit = c.input_limit;
    EXPECT_EQ(run_task(provider_for(server, s)->fetch_context_limit("Llama3", c.known)), c.expected);
  }
}

}  // namespace
}  // namespace tovan::ollama
