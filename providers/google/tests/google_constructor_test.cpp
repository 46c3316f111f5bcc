#include <gtest/gtest.h>

#include "test_env.hpp"
#include "tovan/builtin_providers/install_builtin_providers.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::builtin_providers {
namespace {

using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// The budget a Gemini 2.5 request carries for each value of the setting: only a 32-bit
// integer counts, and a negative one falls back to the default.
TEST(BuiltinGoogle, ThinkingBudgetSettingAndAnEmptyKey) {
  struct Case {
    std::optional<std::string> setting;
    int budget;
  };
  const std::vector<Case> cases = {{std::nullopt, 8192}, {"2048", 2048},      {"-1", 8192},
                                   {"4294967296", 8192}, {"1.5", 8192},       {"lots", 8192}};
  install_builtin_providers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("unset"));
    loopback::Server server;
    server.reply(Reply::sse_data({R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})"}));
    Env host("GOOGLE_HOST", server.url());
    Env key("GOOGLE_API_KEY", "");
    Env budget("GEMINI25_THINKING_BUDGET", c.setting);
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
}  // namespace tovan::builtin_providers
