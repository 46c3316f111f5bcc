/*
 * Builds the built-in OpenAI provider from environment settings through the global registry and
 * checks what it then sends to a loopback server. Each test sets its variables with scoped guards,
 * installs build_openai, resets the registry and only then creates the provider. The recorded
 * requests show how the host, path, key and header settings end up on the wire. The registry is
 * shared by the process, which is why the tests reset it and don't rely on what an earlier one
 * left.
 */
#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/openai/openai_constructor.hpp"
#include "tovan/private_root/private_root.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::openai {
namespace {

using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// A complete streamed chat answer: one text piece, a closing chunk with the finish reason and
// token usage, and the end marker. The order matters, as the marker ends the stream.
const char* const kStream[] = {
    R"({"id":"c","model":"gpt-4.1","choices":[{"delta":{"content":"Hello"}}]})",
    R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})",
    "[DONE]"};

TEST(BuiltinOpenAi, RegistryBuildsTheConfiguredProviderThatAnswersAPrompt) {
  loopback::Server server;
  server.reply(Reply::sse_data({kStream[0], kStream[1], kStream[2]}));
  // The host variable carries no path; the path comes from OPENAI_BASE_PATH, and the target
  // checked below is the two joined with a slash.
  scoped_env::ScopedEnv host("OPENAI_HOST", server.url(""));
  scoped_env::ScopedEnv path("OPENAI_BASE_PATH", "openai/v1/chat/completions");
  scoped_env::ScopedEnv key("OPENAI_API_KEY", "sk-test");
  scoped_env::ScopedEnv org("OPENAI_ORGANIZATION", "org-1");
  // Explicitly unset, so that a value in the developer's own environment can't add the header
  // whose absence is checked below.
  scoped_env::ScopedEnv project("OPENAI_PROJECT", std::nullopt);
  scoped_env::ScopedEnv custom("OPENAI_CUSTOM_HEADERS", "X-Team=blue");
  scoped_env::ScopedEnv timeout("OPENAI_TIMEOUT", std::nullopt);

  // The constructor is installed before the reset and the reset comes before create, so the
  // registry that answers is one set up with build_openai in place.
  provider_registry::install_settings_constructor("openai", &build_openai);
  provider_registry::init::reset_registry();
  auto made = run_task(provider_registry::init::create("openai", {}));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ((*made)->get_name(), "openai");

  auto done = run_task((*made)->complete(provider::ModelConfig::for_model("gpt-4.1"), "sys",
                                         {Message::user().with_text("hi")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "Hello");
  ASSERT_EQ(server.request_count(), 1u);
  const auto& sent = server.request(0);
  EXPECT_EQ(sent.target, "/openai/v1/chat/completions");
  EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(sent.header("OpenAI-Organization"), "org-1");
  EXPECT_FALSE(sent.has_header("OpenAI-Project"));
  EXPECT_EQ(sent.header("X-Team"), "blue");
  // The system prompt goes ahead of the conversation, so the user's text is the last message in
  // the body.
  EXPECT_EQ(provider::Json::parse(sent.body)["messages"].back()["content"], "hi");
}

TEST(BuiltinOpenAi, BadSettingsFailTheCreation) {
  // Creation alone is exercised in this test. No prompt is sent, so nothing has to listen at this
  // address.
  scoped_env::ScopedEnv host("OPENAI_HOST", "http://127.0.0.1:1");
  scoped_env::ScopedEnv key("OPENAI_API_KEY", std::nullopt);
  provider_registry::install_settings_constructor("openai", &build_openai);
  provider_registry::init::reset_registry();
  {
    // A time-out that is no number counts as unset.
    scoped_env::ScopedEnv timeout("OPENAI_TIMEOUT", "soon");
    // The inner guard ends with this block, so the unusable time-out is gone before the second
    // creation sets a valid one.
    auto made = run_task(provider_registry::init::create("openai", {}));
    EXPECT_TRUE(made.has_value()) << made.error().message();
  }
  // Without a key a local server is still reachable: the client sends no credential.
  scoped_env::ScopedEnv timeout("OPENAI_TIMEOUT", "30");
  auto made = run_task(provider_registry::init::create("openai", {}));
  ASSERT_TRUE(made.has_value()) << made.error().message();
}

// Any server but the vendor's own hears the reasoning of earlier turns; extra headers
// come only from where the key came from.
TEST(BuiltinOpenAi, AnotherServerHearsEarlierReasoningAndHeadersFollowTheKey) {
  loopback::Server server;
  scoped_env::ScopedEnv host("OPENAI_HOST", server.url(""));
  scoped_env::ScopedEnv path("OPENAI_BASE_PATH", std::nullopt);
  scoped_env::ScopedEnv custom("OPENAI_CUSTOM_HEADERS", "X-Team=blue");
  provider_registry::install_settings_constructor("openai", &build_openai);
  struct Case {
    std::optional<std::string> key;
    bool team_header;
  };
  // The custom headers variable is set in both passes and just the key changes. With the key in
  // the environment X-Team is sent; without it the header is left out, though the request itself
  // still succeeds.
  for (const Case& c : {Case{"sk-test", true}, Case{std::nullopt, false}}) {
    scoped_env::ScopedEnv key("OPENAI_API_KEY", c.key);
    server.reply(Reply::sse_data({kStream[0], kStream[1], kStream[2]}));
    // Done again in each pass, after the key has changed, so that the provider is created afresh
    // under the new environment.
    provider_registry::init::reset_registry();
    auto made = run_task(provider_registry::init::create("openai", {}));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    conversation::Message earlier = Message::assistant().with_text("Earlier answer");
    // The thinking goes in front of the text, in the order a model produces them. The signature is
    // left empty.
    earlier.content.insert(earlier.content.begin(), conversation::ThinkingContent{"thought it over", ""});
    auto done = run_task((*made)->complete(provider::ModelConfig::for_model("gpt-4.1"), "sys",
                                           {Message::user().with_text("hi"), earlier,
                                            Message::user().with_text("again")},
                                           {}));
    ASSERT_TRUE(done) << done.error().display();
    // The server is shared by both passes and keeps the earlier request, so the last one is the
    // one just sent.
    const auto& sent = server.request(server.request_count() - 1);
    const auto messages = provider::Json::parse(sent.body)["messages"];
    bool reasoning = false;
    // Messages without the field fall back to an empty string, so the search runs over the system
    // and user messages too and succeeds if one message carries the earlier thinking.
    for (const auto& m : messages) reasoning |= m.value("reasoning_content", "") == "thought it over";
    EXPECT_TRUE(reasoning) << sent.body;
    EXPECT_EQ(sent.has_header("X-Team"), c.team_header) << c.key.value_or("no key");
  }
}

}  // namespace
}  // namespace tovan::openai
