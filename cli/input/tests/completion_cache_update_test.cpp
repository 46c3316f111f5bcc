/*
 * Runs the completion cache update against a real agent, session and provider registry over a
 * temporary folder, and checks the conversion of a prompt record by itself. The fixture first
 * overrides the environment, then builds the global configuration, the storage, the session
 * manager, the agent and a session, each needed by a later step. A test sets up providers, calls
 * update and reads the cache afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <tovan/agent/agent.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/scoped_env/scoped_env.hpp>

#include "tovan/input/completion_cache_update.hpp"

namespace tovan::input {
namespace {

using Names = std::vector<std::string>;
using ::tovan::scoped_env::ScopedEnv;

// Each test case runs in its own process, so the process-wide configuration and registry
// are built once over this test's private folder.
class CompletionCacheUpdate : public ::testing::Test {
protected:
  // Members are initialised before this body runs, so the environment overrides are already in
  // force when the configuration is built from the process environment.
  CompletionCacheUpdate() {
    std::filesystem::create_directories(folder.path() / "config");
    config::Config::install_global(config::Config::for_folder(folder.path() / "config", os::process_environment()));
    storage = session::SessionStorage::create(folder.path() / "data").value();
    sessions = std::make_shared<session::SessionManager>(storage);
    agent = agent::Agent::create({.sessions = sessions, .session_naming_disabled = true});
    session_id = runtime.block_on(sessions->create_session(folder.path(), "t", session_record::SessionType::User,
                                                           provider::TovanMode::Auto))
                     .value()
                     .id;
  }
  // A destructor body runs before the members are destroyed, so the registry is reset while the
  // folder, runtime and sessions still exist.
  ~CompletionCacheUpdate() override { provider_registry::init::reset_registry(); }

  // Blocks until the asynchronous update is done, so a test reads the cache only after the outcome
  // is settled.
  Result<void> update(std::shared_ptr<const provider_registry::inventory::ProviderInventory> inventory = nullptr) {
    return runtime.block_on(update_completion_cache(agent, session_id, cache, std::move(inventory),
                                                    config::Config::global()));
  }

  // The order of these members matters: root reads the folder's path, and the runtime, declared
  // before the storage, sessions and agent, is destroyed after them.
  os::TempFolder folder = os::TempFolder::create().value();
  ScopedEnv root{"TOVAN_PATH_ROOT", folder.path().string()};
  // The first test relies on this: a provider taken over from the caller's environment would keep
  // its update from failing as expected.
  ScopedEnv no_provider{"TOVAN_PROVIDER", nullptr};
  ScopedEnv no_model{"TOVAN_MODEL", nullptr};
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  std::shared_ptr<session::SessionStorage> storage;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<agent::Agent> agent;
  std::string session_id;
  std::shared_ptr<CompletionCache> cache = std::make_shared<CompletionCache>();
};

TEST_F(CompletionCacheUpdate, WithoutAProviderFailsAndKeepsTheEarlierContent) {
  CompletionSources earlier;
  earlier.current_provider = "kept";
  earlier.providers = {{.name = "kept", .known_models = {"m"}, .inventory_models = {}, .configured_model = {}}};
  // Filled beforehand so that an update which cleared or partly rewrote the cache before failing
  // would show up.
  cache->rebuild(earlier);

  auto result = update();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Provider not set");
  EXPECT_EQ(cache->current_provider, "kept");
  EXPECT_EQ(cache->provider_names, Names{"kept"});
}

TEST_F(CompletionCacheUpdate, FillsProvidersModelsAndTheConfiguredModel) {
  ASSERT_TRUE(config::providers::set_provider_model(config::Config::global(), "openai",
                                                    {.enabled = true, .model = "my-own-model", .configured = true}));
  // The agent needs a provider before the update, which otherwise fails with "Provider not set".
  // Its name matches the configured entry, so the current provider and the configured model belong
  // together.
  auto provider = std::make_shared<provider_testing::ScriptedProvider>("openai");
  ASSERT_TRUE(runtime.block_on(agent->update_provider(provider, provider::ModelConfig::for_model("gpt-4o"), session_id)));

  // A failing inventory only means no inventory models.
  auto broken = std::make_shared<provider_registry::inventory::ProviderInventory>(
      []() -> Result<sqlite::ConnectionPool*> { return std::unexpected(Error("no database")); });
  ASSERT_TRUE(update(broken));

  auto registered = runtime.block_on(provider_registry::init::providers()).value();
  Names expected_names;
  for (const auto& [metadata, type] : registered) expected_names.push_back(metadata.name);
  // Compares whole vectors, so the cache must keep the registry's order as well as its names.
  EXPECT_EQ(cache->provider_names, expected_names);
  EXPECT_EQ(cache->models.size(), expected_names.size());
  EXPECT_EQ(cache->current_provider, "openai");

  const auto& openai = cache->models.at("openai");
  // Fatal on purpose: calling back() on an empty vector is undefined.
  ASSERT_FALSE(openai.empty());
  // The model name is this test's own, so finding it last, and once, shows that the configured
  // model is added after the others.
  EXPECT_EQ(openai.back(), "my-own-model");
  EXPECT_EQ(std::count(openai.begin(), openai.end(), "my-own-model"), 1);
  EXPECT_TRUE(cache->prompts.empty());
}

// The raw record has no description of its own and the typed fields have no arguments, so the
// result has to draw on both.
TEST(PromptInfoFrom, ReadsTheArgumentsOfThePromptRecord) {
  mcp::Prompt with;
  with.name = "draft";
  with.description = "a draft";
  with.value = Json::parse(
      R"({"name":"draft","arguments":[{"name":"topic","description":"what","required":true},{"name":"tone"},{"x":1}]})");
  auto info = prompt_info_from(with, "writer");
  EXPECT_EQ(info.name, "draft");
  EXPECT_EQ(info.description, "a draft");
  EXPECT_EQ(info.extension, "writer");
  ASSERT_TRUE(info.arguments);
  // Three entries go in and two come out: {"x":1} has no name and is dropped without spoiling the
  // others.
  ASSERT_EQ(info.arguments->size(), 2u);
  EXPECT_EQ((*info.arguments)[0], (PromptArgumentInfo{.name = "topic", .description = "what", .required = true}));
  EXPECT_EQ((*info.arguments)[1], (PromptArgumentInfo{.name = "tone", .description = {}, .required = {}}));

  mcp::Prompt without;
  without.name = "plain";
  without.value = Json{{"name", "plain"}};
  // A record without an arguments key gives no list at all, which differs from an empty list.
  EXPECT_FALSE(prompt_info_from(without, "e").arguments);
}

}  // namespace
}  // namespace tovan::input
