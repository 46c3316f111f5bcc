/*
 * Builds the two Databricks provider kinds by name through the provider registry, with their
 * settings taken from environment variables. Each test sets the variables, installs the
 * constructors, resets the registry and then calls create, so construction sees that test's
 * values. The scoped variables have to stay alive until create has run. One test goes on to send a
 * completion to a loopback server, and the others check the error or the name that comes back.
 */
#include <gtest/gtest.h>

#include "tovan/databricks/databricks_constructor.hpp"
#include "tovan/databricks_v2/databricks_v2_constructor.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/private_root/private_root.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::databricks_v2 {
namespace {

using conversation::Message;
using loopback::Reply;
using loopback::run_task;

// Both kinds as the program installs them.
void install_databricks() {
  // Registers the build functions under the names that create looks up. The tests call this before
  // reset_registry, and the reset must leave the lookup working.
  provider_registry::install_settings_constructor("databricks", &databricks::build_databricks);
  provider_registry::install_settings_constructor("databricks_v2", &build_databricks_v2);
}

// Follows the settings from the environment into the retry configuration and then onto the wire.
TEST(BuiltinDatabricks, WorkspaceTokenAndRetrySettingsReachTheProvider) {
  loopback::Server server;
  // Two replies for one completion: the first answers a request for the endpoint's description,
  // the second is the streamed answer.
  server.reply(Reply::json(200, R"({"name":"my-endpoint","config":{"served_entities":[]}})"));
  server.reply(Reply::sse_data({R"({"id":"c","model":"m","choices":[{"delta":{"content":"done"}}]})",
                                R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", "[DONE]"}));
  scoped_env::ScopedEnv host("DATABRICKS_HOST", server.url("/"));
  scoped_env::ScopedEnv token("DATABRICKS_TOKEN", "pat");
  scoped_env::ScopedEnv retries("DATABRICKS_MAX_RETRIES", "7");
  // A malformed interval must not make construction fail, unlike a missing host.
  scoped_env::ScopedEnv interval("DATABRICKS_INITIAL_RETRY_INTERVAL_MS", "soon");
  install_databricks();
  provider_registry::init::reset_registry();
  auto made = run_task(provider_registry::init::create("databricks", {}));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ((*made)->get_name(), "databricks");
  EXPECT_EQ((*made)->retry_config().max_retries, 7u);
  EXPECT_EQ((*made)->retry_config().initial_interval_ms, 1000u);  // unparsable: the default

  auto done = run_task((*made)->complete(provider::ModelConfig::for_model("my-endpoint"), "sys",
                                         {Message::user().with_text("q")}, {}));
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(done->message.as_concat_text(), "done");
  ASSERT_EQ(server.request_count(), 2u);
  // Index 1 is the completion itself; it is addressed by endpoint name and carries the token from
  // the environment.
  EXPECT_EQ(server.request(1).target, "/serving-endpoints/my-endpoint/invocations");
  EXPECT_EQ(server.request(1).header("authorization"), "Bearer pat");
}

// Without a host, creation must fail for either kind with an error that names the variable to set.
TEST(BuiltinDatabricks, BothKindsNeedAWorkspace) {
  // nullopt removes the variable for this scope, so a host set in the developer's own environment
  // cannot make the test pass or fail by accident.
  scoped_env::ScopedEnv host("DATABRICKS_HOST", std::nullopt);
  install_databricks();
  for (const char* kind : {"databricks", "databricks_v2"}) {
    provider_registry::init::reset_registry();
    auto made = run_task(provider_registry::init::create(kind, {}));
    ASSERT_FALSE(made.has_value()) << kind;
    EXPECT_NE(made.error().message().find("DATABRICKS_HOST"), std::string::npos) << made.error().message();
  }
  // Overrides the unset host from above. Locals are destroyed in reverse order, so this one is
  // undone before the outer one.
  scoped_env::ScopedEnv present("DATABRICKS_HOST", "https://adb-1.example.net");
  scoped_env::ScopedEnv token("DATABRICKS_TOKEN", "pat");
  provider_registry::init::reset_registry();
  auto v2 = run_task(provider_registry::init::create("databricks_v2", {}));
  ASSERT_TRUE(v2.has_value()) << v2.error().message();
  EXPECT_EQ((*v2)->get_name(), "databricks_v2");
}

TEST(BuiltinDatabricks, BothKindsSpeakWithTheConfiguredTlsMaterial) {
  // A CA file that cannot be read stops every HTTP provider, the gateway kind as well.
  scoped_env::ScopedEnv host("DATABRICKS_HOST", "https://adb-1.example.net");
  scoped_env::ScopedEnv token("DATABRICKS_TOKEN", "pat");
  scoped_env::ScopedEnv ca("TOVAN_CA_CERT_PATH", "/nonexistent/tovan-test-ca.pem");
  install_databricks();
  for (const char* kind : {"databricks", "databricks_v2"}) {
    provider_registry::init::reset_registry();
    auto made = run_task(provider_registry::init::create(kind, {}));
    ASSERT_FALSE(made.has_value()) << kind;
    // Searches the whole error chain, because the file error may sit beneath a more general
    // message.
    EXPECT_NE(made.error().display_chain().find("Failed to read CA certificate"), std::string::npos)
        << kind << ": " << made.error().display_chain();
  }
  // Leaves a freshly reset registry behind, not one last used with the unreadable CA path.
  provider_registry::init::reset_registry();
}

}  // namespace
}  // namespace tovan::databricks_v2
