/*
 * Runs the built-in compatible kinds from environment variables to an answered request. For each
 * kind the registry is reset after the environment changes and before `create`, so the provider is
 * made from the current values. A missing key must fail at creation, while an empty host gets
 * through creation and fails at the first request.
 */
#include <gtest/gtest.h>

#include "hello_turn.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/openai_compatible/compatible_constructors.hpp"
#include "tovan/private_root/private_root.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::openai_compatible {
namespace {

using loopback::run_task;
using openai_compatible::testing::ask;
using openai_compatible::testing::hello_stream;

TEST(BuiltinCompatible, EachKindAnswersUnderItsOwnKeyAndHost) {
  struct Case {
    std::string kind, key, host;
  };
  const std::vector<Case> cases = {{"xai", "XAI_API_KEY", "XAI_HOST"},
                                   {"avian", "AVIAN_API_KEY", "AVIAN_HOST"},
                                   {"gondola", "GONDOLA_API_KEY", "GONDOLA_HOST"}};
  // The kinds must be installed before the registry is asked to create them by name.
  install_compatible_kinds();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    loopback::Server server;
    server.reply(hello_stream());
    scoped_env::ScopedEnv host(c.host, server.url("/v1"));
    {
      // The inner scope ends this override before the real key is set. The error must name the
      // variable, so that a user can tell which one to set.
      scoped_env::ScopedEnv key(c.key, std::nullopt);
      provider_registry::init::reset_registry();
      auto missing = run_task(provider_registry::init::create(c.kind, {}));
      ASSERT_FALSE(missing.has_value());
      EXPECT_NE(missing.error().message().find(c.key), std::string::npos) << missing.error().message();
    }
    scoped_env::ScopedEnv key(c.key, "k-" + c.kind);
    provider_registry::init::reset_registry();
    auto made = run_task(provider_registry::init::create(c.kind, {}));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ((*made)->get_name(), c.kind);
    EXPECT_EQ(ask(**made), "Hello");
    // A count of one also shows that the attempt without a key sent nothing. The "/v1" of the host
    // variable stays in front of the endpoint path.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.request(0).target, "/v1/chat/completions");
    EXPECT_EQ(server.request(0).header("Authorization"), "Bearer k-" + c.kind);
    // An empty host is a host given, not the default endpoint: the request has no address.
    scoped_env::ScopedEnv empty(c.host, "");
    provider_registry::init::reset_registry();
    auto unaddressed = run_task(provider_registry::init::create(c.kind, {}));
    ASSERT_TRUE(unaddressed.has_value()) << unaddressed.error().message();
    auto done = run_task((*unaddressed)->complete(provider::ModelConfig::for_model("m"), "sys",
                                                  {conversation::Message::user().with_text("hi")}, {}));
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().display().starts_with("Execution error: Invalid base URL ''")) << done.error().display();
  }
}

}  // namespace
}  // namespace tovan::openai_compatible
