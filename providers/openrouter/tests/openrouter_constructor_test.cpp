/*
 * Takes the constructor through the provider registry against a loopback server, first with
 * parameters it must refuse and then with none. The second provider answers one turn, and the
 * recorded request shows that the host, key and headers from the build reached the wire.
 */
#include <gtest/gtest.h>

#include "hello_turn.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/openrouter/openrouter_constructor.hpp"
#include "tovan/private_root/private_root.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::openrouter {
namespace {

using loopback::run_task;
using openai_compatible::testing::ask;
using openai_compatible::testing::hello_stream;

TEST(BuiltinOpenRouter, AnswersThroughItsRouteAndRefusesBadParameters) {
  loopback::Server server;
  server.reply(hello_stream());
  scoped_env::ScopedEnv host("OPENROUTER_HOST", server.url(""));
  scoped_env::ScopedEnv key("OPENROUTER_API_KEY", "or-key");
  provider_registry::install_settings_constructor("openrouter", &build_openrouter);
  {
    // The text parses as JSON but is an array, so it passes the parse and fails the object check.
    scoped_env::ScopedEnv params("OPENROUTER_PARAMETERS", "[1]");
    provider_registry::init::reset_registry();
    auto bad = run_task(provider_registry::init::create("openrouter", {}));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "OPENROUTER_PARAMETERS must be a JSON object");
  }
  // With the variable unset the parameters count as not found, and the build goes on without them.
  scoped_env::ScopedEnv params("OPENROUTER_PARAMETERS", std::nullopt);
  provider_registry::init::reset_registry();
  auto made = run_task(provider_registry::init::create("openrouter", {}));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(ask(**made), "Hello");
  // One request in total shows that the refused build sent nothing.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.request(0).target, "/api/v1/chat/completions");
  EXPECT_EQ(server.request(0).header("Authorization"), "Bearer or-key");
  EXPECT_EQ(server.request(0).header("HTTP-Referer"), "https://tovan.dev/docs");
  EXPECT_EQ(server.request(0).header("X-Title"), "tovan");
  EXPECT_EQ(server.request(0).header("X-OpenRouter-Categories"), "cli-agent,productivity");
}

}  // namespace
}  // namespace tovan::openrouter
