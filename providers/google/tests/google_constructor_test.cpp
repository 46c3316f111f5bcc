#include <gtest/gtest.h>

#include "tovan/google/google_constructor.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/provider_registry/provider_registry.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::google {
namespace {

using conversation::Message;
using loopback::Reply;
using loopback::run_task;
using scoped_env::ScopedEnv;

// The kind installed as the program installs it, so that the registry's settings and TLS
// reach the constructor.
void install_google() {
  provider_registry::install_settings_constructor("google", &build_google);
}

// The budget a Gemini 2.5 request carries for each value of the setting: only a 32-bit
// integer counts, and a negative one falls back to the default.
TEST(BuiltinGoogle, ThinkingBudgetSettingAndAnEmptyKey) {
  struct Case {
    std::optional<std::string> setting;
    int budget;
  };
  const std::vector<Case> cases = {{std::nullopt, 8192}, {"2048", 2048},      {"-1", 8192},
                                   {"4294967296", 8192}, {"1.5", 8192},       {"lots", 8192}};
  install_google();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("unset"));
    loopback::Server server;
    server.reply(Reply::sse_data({R"({"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]})"}));
    ScopedEnv host("GOOGLE_HOST", server.url());
    ScopedEnv key("GOOGLE_API_KEY", "");
    ScopedEnv budget("GEMINI25_THINKING_BUDGET", c.setting);
    provider_registry::init::reset_registry();
    auto made = run_task(provider_registry::init::create("google", {}));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    auto done = run_task((*made)->complete(provider::ModelConfig::for_model("gemini-2.5-pro"), "sys",
                                           {Message::user().with_text("hi")}, {}));
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(done->message.as_concat_text(), "ok");
    const auto body = provider::Json::parse(server.request(0).body);
    EXPECT_EQ(body["generationConfig"]["thinkingConfig"]["thinkingBudget"], c.budget);
    EXPECT_EQ(server.request(0).header("x-goog-api-key"), "");
  }
}

}  // namespace
}  // namespace tovan::google
