/*
 * Exercises the Anthropic provider against a loopback HTTP server whose replies are queued before
 * a call, so a test decides what the API answers and then reads back what was sent. The beta
 * header and model listing tests call free functions directly and need no server. The provider
 * tests build a client, hand it to a provider, run the returned task to its end and compare
 * values, error kinds and details. Replies are used up in the order they were queued, so the
 * number and order of requests matter wherever calls share one server.
 */
#include "tovan/anthropic/anthropic_provider.hpp"
#include "tovan/anthropic/anthropic_constructor.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/anthropic_answer.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::anthropic {
namespace {

using namespace std::chrono_literals;
using conversation::Message;
using loopback::anthropic_answer;
using loopback::Reply;
using loopback::run_task;
using provider::ProviderErrorKind;

// The fixed key "sk-ant" is what the replay test later looks for in the recorded x-api-key header.
// Adding the version header consumes the client, hence the moves.
http::ApiClient client_for(loopback::Server& server) {
  auto c = http::ApiClient::create(server.url("/"), http::ApiKey{"x-api-key", "sk-ant"}, 10s);
  EXPECT_TRUE(c) << c.error();
  return *std::move(*c).with_header("anthropic-version", "2023-06-01");
}

// A conversation whose earlier answer carries signed thinking, so a replay has some to strip.
std::vector<Message> with_thinking() {
  return {Message::user().with_text("first"),
          Message::assistant().with_content(conversation::thinking_content("I pondered", "sig-1")).with_text("answer"),
          Message::user().with_text("second")};
}

// A model's own header entry replaces the client default instead of joining it: "m1" wins over
// "c1". The flag that the body calls for is appended to whatever list remains, and only if it is
// not there already.
TEST(AnthropicBetaHeader, PiecesAreTrimmedMergedAndExtendedOnce) {
  // The first body has a block binding setting and so calls for the extra beta flag; the empty one
  // calls for nothing.
  const provider::Json binding = provider::Json::parse(R"({"thinking":{"block_binding":{"prefix_mismatch_behavior":"drop_block"}}})");
  const provider::Json plain = provider::Json::object();
  // `body` points at one of the two documents above, which must outlive the table. An `expected`
  // of nullopt means that there is no header value at all, as opposed to an empty one.
  struct Case {
    std::map<std::string, std::string> extra;
    std::optional<std::string> client_default;
    const provider::Json* body;
    std::optional<std::string> expected;
  };
  // In " a , , b " the blanks are trimmed and the empty middle piece dropped, which leaves "a,b"
  // before the flag is added. The client default with a non-ASCII letter yields no value.
  const std::vector<Case> cases = {
      {{}, std::nullopt, &binding, "thinking-binding-controls-2026-08-01"},
      {{{"anthropic-beta", " a , , b "}}, std::nullopt, &binding, "a,b,thinking-binding-controls-2026-08-01"},
      {{{"ANTHROPIC-BETA", "thinking-binding-controls-2026-08-01"}}, std::nullopt, &binding,
       "thinking-binding-controls-2026-08-01"},
      {{}, "c1", &plain, "c1"},
      {{{"anthropic-beta", "m1"}}, "c1", &plain, "m1"},
      {{}, std::string("caf\xc3\xa9"), &plain, std::nullopt},
      {{}, std::nullopt, &plain, std::nullopt},
  };
  for (const auto& c : cases) {
    ModelConfig config = ModelConfig::for_model("claude-x");
    config.extra_headers = c.extra;
    EXPECT_EQ(beta_header_value(config, c.client_default, *c.body), c.expected) << c.body->dump();
  }
}

TEST(AnthropicModels, ListingsAndTheirErrors) {
  // Entries without an id and entries that are not objects are skipped, and the rest is sorted: b,
  // a, a nameless record and 5 give a, b.
  auto ids = model_ids_from(provider::Json::parse(R"({"data":[{"id":"b"},{"id":"a"},{"name":"x"},5]})"));
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b"}));
  struct Case {
    std::string body;
    ProviderErrorKind kind;
    std::string details;
  };
  // The error's type picks the kind and its message becomes the details. A missing message reads
  // "unknown error"; a type that is no string, such as 7, falls back to RequestFailed but keeps
  // the message. A body with neither an error nor "data" is reported as no models payload.
  const std::vector<Case> cases = {
      {R"({"error":{"type":"overloaded_error"}})", ProviderErrorKind::ServerError, "unknown error"},
      {R"({"error":{"type":"authentication_error","message":"bad key"}})", ProviderErrorKind::Authentication, "bad key"},
      {R"({"error":{"type":"billing_error","message":"pay"}})", ProviderErrorKind::CreditsExhausted, "pay"},
      {R"({"error":{"type":"rate_limit_error","message":"slow"}})", ProviderErrorKind::RateLimitExceeded, "slow"},
      {R"({"error":{"type":7,"message":"odd"}})", ProviderErrorKind::RequestFailed, "odd"},
      {R"({"models":[]})", ProviderErrorKind::RequestFailed, "response is not a models payload (missing 'data' array)"},
  };
  for (const auto& c : cases) {
    auto r = model_ids_from(provider::Json::parse(c.body));
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.body;
    EXPECT_EQ(r.error().details, c.details) << c.body;
  }
}

// The kind built from its settings: an empty key is a key and is sent; only an absent one
// stops the construction, naming the key.
TEST(BuiltinAnthropic, AnEmptyKeyIsSentAnAbsentOneFails) {
  loopback::Server server;
  server.reply(Reply::json(200, R"({"data":[{"id":"claude-x"}],"has_more":false})"));
  // The construction reads its host from the environment, so this override leads it to the
  // loopback server.
  scoped_env::ScopedEnv host("ANTHROPIC_HOST", server.url());
  {
    // Confined to its own block, so that this override has ended before the empty key is set
    // below.
    scoped_env::ScopedEnv key("ANTHROPIC_API_KEY", std::nullopt);
    auto missing = build_anthropic(std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("ANTHROPIC_API_KEY"), std::string::npos) << missing.error().message();
  }
  scoped_env::ScopedEnv key("ANTHROPIC_API_KEY", "");
  auto made = build_anthropic(std::nullopt);
  ASSERT_TRUE(made) << made.error().message();
  (void)run_task((*made)->fetch_supported_models());
  // One request in total: the failed construction sent nothing, and the listing took a single
  // page.
  ASSERT_EQ(server.request_count(), 1u);
  // Presence is checked apart from the value, because an empty value alone need not show that the
  // header was sent.
  EXPECT_TRUE(server.request(0).has_header("x-api-key"));
  EXPECT_EQ(server.request(0).header("x-api-key"), "");
}

// Three requests reach `server`: a 404 and two HTML pages. The first two go to `bare`, the third
// to `listed`, and the later checks on index 2 and on the count of 3 depend on that order.
TEST(AnthropicProvider, MissingOrNonJsonModelsEndpointFallsBackToTheDeclaredList) {
  loopback::Server server;
  server.reply(Reply::json(404, R"({"error":{"message":"no such route"}})"));
  server.reply(Reply::text(200, "<html>hi</html>", "text/html"));
  // Empty settings declare no models, so there is nothing to fall back to and the errors reach the
  // caller.
  AnthropicProvider bare(client_for(server), {});
  auto missing = run_task(bare.fetch_supported_models());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ProviderErrorKind::EndpointNotFound);
  EXPECT_EQ(missing.error().details, "no such route");
  // A page that is no JSON is a missing endpoint too, and the parser says where it failed.
  server.reply(Reply::text(200, "<html>hi</html>", "text/html"));
  auto page = run_task(bare.fetch_supported_models());
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, ProviderErrorKind::EndpointNotFound);
  EXPECT_TRUE(page.error().details.starts_with("Response body is not valid JSON: ")) << page.error().details;
  EXPECT_NE(page.error().details.find("line 1, column 1"), std::string::npos) << page.error().details;
  // A listing cut off mid-transfer is a network failure, said once.
  {
    // A server of its own keeps this exchange out of the request count checked on `server` further
    // down.
    loopback::Server cut;
    auto reply = Reply(200);
    // The chunk opens a JSON array and the connection closes before it ends, so the failure lies
    // in reading the body, not in parsing it.
    reply.header("Content-Type", "application/json").chunk(R"({"data":[)").close();
    cut.reply(std::move(reply));
    AnthropicProvider cut_off(client_for(cut), {});
    auto broken = run_task(cut_off.fetch_supported_models());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ProviderErrorKind::NetworkError);
    const std::string prefix = "Failed to read response body: ";
    EXPECT_TRUE(broken.error().details.starts_with(prefix)) << broken.error().details;
    // Searching from offset 1 passes over the match at the start; another hit would mean that the
    // prefix was added twice.
    EXPECT_EQ(broken.error().details.find(prefix, 1), std::string::npos) << broken.error().details;
  }

  AnthropicSettings declared;
  declared.name = "acme";
  declared.known_models = std::vector<provider::ModelInfo>{{.name = "m2", .context_limit = 9000}, {.name = "m1"}};
  AnthropicProvider listed(client_for(server), declared);
  // The same kind of HTML page that failed for `bare` now gives the declared names, in declared
  // order: m2 stays before m1, unlike a fetched listing, which is sorted.
  auto fallback = run_task(listed.fetch_supported_models());
  ASSERT_TRUE(fallback) << fallback.error().display();
  EXPECT_EQ(*fallback, (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(server.request(2).target, "/v1/models");

  // With dynamic models off the declared list is the answer itself and no request is made, so the
  // count stays at 3.
  declared.dynamic_models = false;
  AnthropicProvider authoritative(client_for(server), declared);
  EXPECT_EQ(run_task(authoritative.fetch_supported_models()).value(), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(server.request_count(), 3u);
  // A limit passed by the caller wins (5 over the declared 9000), then the declared one; a model
  // with neither gets 128000.
  EXPECT_EQ(run_task(authoritative.fetch_context_limit("m2", std::nullopt)), 9000u);
  EXPECT_EQ(run_task(authoritative.fetch_context_limit("m2", 5u)), 5u);
  EXPECT_EQ(run_task(authoritative.fetch_context_limit("unknown-model", std::nullopt)), 128000u);
  auto refresh = run_task(authoritative.refresh_credentials());
  ASSERT_FALSE(refresh);
  EXPECT_EQ(refresh.error().kind, ProviderErrorKind::Authentication);
  EXPECT_EQ(refresh.error().details, "credential refresh not supported");
}

TEST(AnthropicProvider, RefusedThinkingIsReplayedOnceWithoutIt) {
  const std::string refusal =
      R"({"type":"error","error":{"type":"invalid_request_error","message":"messages.1: thinking block signature is invalid"}})";
  loopback::Server server;
  // The refusal must be queued first: it answers the original request, and the success answers the
  // replay.
  server.reply(Reply::json(400, refusal));
  server.reply(anthropic_answer("second try"));
  AnthropicProvider p(client_for(server), {});
  std::vector<std::string> warnings;
  // Level and target are both checked, so that unrelated log lines do not disturb the count of
  // exactly one warning.
  provider::set_log_sink([&warnings](provider::LogLevel level, std::string_view target, std::string_view text) {
    if (level == provider::LogLevel::Warn && target == "tovan_providers::anthropic") warnings.emplace_back(text);
  });
  auto done = run_task(p.complete(ModelConfig::for_model("claude-x"), "sys", with_thinking(), {}));
  // The sink refers to the local `warnings`, so it is taken out before an ASSERT can leave the
  // test early.
  provider::set_log_sink({});
  ASSERT_TRUE(done) << done.error().display();
  // The warning names what the API refused.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("API rejected replayed thinking blocks; retrying once")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with(" error=Bad request (400): messages.1: thinking block signature is invalid"))
      << warnings[0];
  EXPECT_EQ(done->message.as_concat_text(), "second try");
  ASSERT_EQ(server.request_count(), 2u);
  // The original request still carries the thinking text and the replay does not, which shows that
  // the stripping happens only after the refusal.
  EXPECT_NE(server.request(0).body.find("I pondered"), std::string::npos) << server.request(0).body;
  EXPECT_EQ(server.request(1).body.find("I pondered"), std::string::npos) << server.request(1).body;
  EXPECT_EQ(server.request(1).target, "/v1/messages");
  EXPECT_EQ(server.request(1).header("x-api-key"), "sk-ant");

  // Refused again: the second answer is final; a provider that already strips thinking does not replay.
  loopback::Server twice;
  // Both queued refusals are used up; a count of 2 shows that there is no third attempt.
  twice.reply(Reply::json(400, refusal));
  twice.reply(Reply::json(400, refusal));
  AnthropicProvider again(client_for(twice), {});
  auto failed = run_task(again.complete(ModelConfig::for_model("claude-x"), "sys", with_thinking(), {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ProviderErrorKind::RequestFailed);
  EXPECT_EQ(twice.request_count(), 2u);

  loopback::Server strict;
  strict.reply(Reply::json(400, refusal));
  AnthropicSettings stripped;
  // Nothing is left to strip on a second try, so the first refusal is returned after a single
  // request.
  stripped.options.strip_thinking = true;
  AnthropicProvider no_replay(client_for(strict), stripped);
  auto refused = run_task(no_replay.complete(ModelConfig::for_model("claude-x"), "sys", with_thinking(), {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ProviderErrorKind::RequestFailed) << refused.error().display();
  EXPECT_EQ(strict.request_count(), 1u);
}

}  // namespace
}  // namespace tovan::anthropic
