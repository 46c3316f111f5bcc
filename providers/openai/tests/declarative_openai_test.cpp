/*
 * Runs JSON provider definitions through the whole chain: parsing, registration, construction by
 * build_declarative_openai, and then real requests to a loopback server. create_from does the
 * building for each test, and the recorded requests show which path, credential and headers a
 * definition leads to. Server replies are queued before the request that consumes them, and
 * environment guards must be in place before create_from runs, since a definition names its key by
 * variable.
 */
#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/openai/openai_constructor.hpp"
#include "tovan/private_root/private_root.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/scoped_env/scoped_env.hpp"
#include "tovan/session_context/session_context.hpp"
#include "tovan/base/try.hpp"

namespace tovan::openai {
namespace {

using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// Parses the definition, installs the OpenAI-compatible build function, registers the definition
// in a fresh registry and creates the provider under the name the definition itself gives.
// Construction errors are returned, not asserted, so that the fault cases can look at their
// messages. The registry is local and gone on return, so the provider must not depend on it.
Result<provider_registry::ProviderPtr> create_from(const std::string& json) {
  auto d = provider_registry::DeclarativeProviderConfig::parse(json);
  // EXPECT records a failed parse without leaving the function; a definition that does not parse
  // is a mistake in the test, not one of the faults under test.
  EXPECT_TRUE(d.has_value());
  TOVAN_TRY_VOID(d);
  provider_registry::install_declarative_build(provider_registry::DeclarativeKind::OpenAiCompatible,
                                               &build_declarative_openai);
  provider_registry::ProviderRegistry r;
  provider_registry::register_declarative(r, *d, provider_registry::ProviderType::Custom);
  return run_task(r.all().at(d->name).create({}));
}

TEST(DeclarativeOpenAi, CustomDefinitionAnswersUnderItsPathWithKeyAndHeaders) {
  loopback::Server server;
  server.reply(Reply::sse_data({R"({"id":"c","model":"m","choices":[{"delta":{"content":"Hi"}}]})",
                                R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", "[DONE]"}));
  // The guard lives to the end of the test, so the key is present while the provider is built and
  // while it sends its request.
  scoped_env::ScopedEnv key("ACME_KEY", "acme-secret");
  auto made = create_from(R"({"name":"acme","engine":"openai","display_name":"Acme","base_url":")" + server.url("/v1") +
                          R"(","api_key_env":"ACME_KEY","requires_auth":true,"headers":{"X-Org":"o1"}})");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ((*made)->get_name(), "acme");
  auto done = run_task((*made)->complete(provider::ModelConfig::for_model("m"), "sys", {Message::user().with_text("q")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "Hi");
  ASSERT_EQ(server.request_count(), 1u);
  // The base URL ends in /v1 and the target has a single v1: the version segment of the base is
  // not doubled when the endpoint path is added.
  EXPECT_EQ(server.request(0).target, "/v1/chat/completions");
  EXPECT_EQ(server.request(0).header("Authorization"), "Bearer acme-secret");
  EXPECT_EQ(server.request(0).header("X-Org"), "o1");
}

// The session a request runs for goes under the definition's header name; outside a session
// no such header is sent.
TEST(DeclarativeOpenAi, TheSessionIdGoesUnderTheConfiguredHeader) {
  loopback::Server server;
  // One reply for each of the two complete calls below.
  for (int i = 0; i < 2; ++i) {
    server.reply(Reply::sse_data({R"({"id":"c","model":"m","choices":[{"delta":{"content":"Hi"}}]})",
                                  R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", "[DONE]"}));
  }
  auto made = create_from(R"({"name":"acme","engine":"openai","display_name":"Acme","base_url":")" + server.url("/v1") +
                          R"(","requires_auth":false,"session_id_header_override":"X-Acme-Session"})");
  ASSERT_TRUE(made.has_value()) << made.error().message();
  const auto config = provider::ModelConfig::for_model("m");
  const std::vector<Message> question = {Message::user().with_text("q")};
  // The same provider serves both calls, so the id has to be looked up for each request; an id
  // fixed at construction would make one of the two checks fail.
  auto in_session =
      run_task(session_context::with_session_id(std::string("20261219_7"), (*made)->complete(config, "sys", question, {})));
  ASSERT_TRUE(in_session) << in_session.error().display();
  auto outside = run_task((*made)->complete(config, "sys", question, {}));
  ASSERT_TRUE(outside) << outside.error().display();
  ASSERT_EQ(server.request_count(), 2u);
  // Header lookup ignores case: the definition spells the name X-Acme-Session.
  EXPECT_EQ(server.request(0).header("x-acme-session"), "20261219_7");
  // The configured name takes the place of agent-session-id; the id is not sent under both.
  EXPECT_EQ(server.request(0).header("agent-session-id"), std::nullopt);
  EXPECT_EQ(server.request(1).header("x-acme-session"), std::nullopt);
}

TEST(DeclarativeOpenAi, DefinitionFaultsAreReported) {
  // std::nullopt makes the variable unset for the test, whatever the surrounding environment
  // holds.
  scoped_env::ScopedEnv key("ACME_MISSING_KEY", std::nullopt);
  struct Case {
    std::string extra;
    std::string message;
  };
  // In order: a required key that cannot be found, a fixed model list that is empty, and a header
  // name with a space in it. Each one has to stop the creation itself, before a request is made.
  const std::vector<Case> cases = {
      {R"("api_key_env":"ACME_MISSING_KEY","requires_auth":true)", "missing required key ACME_MISSING_KEY: "},
      {R"("requires_auth":false,"dynamic_models":false)",
       "Provider 'acme' has dynamic_models: false but no static models listed; at least one entry in `models` is "
       "required."},
      {R"("requires_auth":false,"headers":{"bad name":"v"})", "invalid HTTP header name: bad name"},
  };
  for (const auto& c : cases) {
    auto made = create_from(R"({"name":"acme","engine":"openai","display_name":"Acme","base_url":"http://127.0.0.1:1",)" +
                            c.extra + "}");
    ASSERT_FALSE(made.has_value()) << c.extra;
    // Compares as many characters as the expected text has. The first case stops after the colon
    // because what follows it is not pinned here.
    EXPECT_EQ(made.error().message().substr(0, c.message.size()), c.message);
  }
  // Without a required key the definition still builds: nothing is sent with the requests.
  auto open = create_from(R"({"name":"acme","engine":"openai","display_name":"Acme","base_url":"http://127.0.0.1:1",)"
                          R"("api_key_env":"ACME_MISSING_KEY","requires_auth":false})");
  EXPECT_TRUE(open.has_value());
}

}  // namespace
}  // namespace tovan::openai
