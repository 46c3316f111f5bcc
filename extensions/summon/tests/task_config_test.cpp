/*
 * Exercises build_task_config, which settles a delegate's provider, model settings, extensions,
 * turn limit and working folder from several competing sources. Each test shapes the sources
 * through the fixture: the environment map, a config.yaml in a temporary folder, the parent
 * session record, and the call's own parameters and recipe settings. The fixture's build() then
 * runs the coroutine to its end and hands back either the task or an error whose exact text is
 * compared. State set on the fixture stays for later builds in the same test, so the table tests
 * reset it for each row.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/extension/enabled_extensions_state.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/summon/task_config.hpp>

#include "summon_test_support.hpp"

namespace tovan::summon {
namespace {

namespace fs = std::filesystem;
using provider_testing::ScriptedProvider;

// A parent session in a real folder, a configuration over a file of the test's own and
// a fixed environment, and provider kinds alpha, beta and gamma (defaults "<name>-default")
// plus "bare" without a default model and "locked" whose constructor refuses.
class TaskConfigBuild : public ::testing::Test {
protected:
  // This sets the real process environment, unlike the env member, which reaches only the Config
  // that build() makes. Code that consults XDG_CONFIG_HOME directly thus lands inside the
  // temporary folder.
  TaskConfigBuild() {
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "xdg").c_str(), 1);
    // The folder has to exist on disk because the working folder test canonicalises it and creates
    // entries below it.
    fs::create_directories(parent_dir);
    for (const char* name : {"alpha", "beta", "gamma"}) testing::register_kind(runtime, name, std::string(name) + "-default");
    testing::register_kind(runtime, "bare", "");
    testing::register_kind(runtime, "locked", "locked-default", true);
    parent.id = "20260101_1";
    parent.working_dir = parent_dir.string();
    record_extensions({"a", "b"});
  }

  // Replaces the parent's recorded extensions. The list goes through EnabledExtensionsState, so
  // the session holds the form that class writes, and the entries are then copied key by key into
  // a fresh JSON object.
  void record_extensions(const std::vector<std::string>& names) {
    std::vector<extension::ExtensionConfig> configs;
    for (const auto& n : names) configs.push_back(extension::StdioExtension{.name = n, .cmd = "c"});
    extension::ExtensionData entries;
    extension::EnabledExtensionsState::to_extension_data(configs, entries);
    parent.extension_data = session_record::ExtensionData::object();
    for (const auto& [key, value] : entries) parent.extension_data[key] = value;
  }

  // Each call truncates the file, so the text given is the whole configuration. The temporary
  // stream closes at the end of the statement, which puts the text on disk before the next
  // build().
  void configure(const std::string& yaml) { std::ofstream(folder.path() / "config.yaml") << yaml; }

  // Installs `with` on the parent agent for a stored session of its own.
  void install(agent::Agent& agent, provider::ProviderPtr with, std::string model) {
    // The provider is installed under a session id, so a session is created first. A failing
    // ASSERT leaves only this helper, not the test that called it.
    auto id = runtime.block_on(sessions->create_session(parent_dir, "parent", session_record::SessionType::User,
                                                        provider::TovanMode::Auto));
    ASSERT_TRUE(id);
    auto done = runtime.block_on(agent.update_provider(std::move(with), provider::ModelConfig::for_model(model), id->id));
    ASSERT_TRUE(done) << done.error().message();
  }

  // Left at their defaults, the arguments mean a call without parameters, without a recipe and
  // without a live parent agent. The Config is obtained inside the call, so changes to env or
  // config.yaml made between two builds are there for the second one.
  Result<TaskConfig> build(DelegateParams params = {}, std::optional<recipe::Settings> settings = std::nullopt,
                           std::weak_ptr<agent::Agent> parent_agent = {}) {
    auto config = config::Config::for_folder(folder.path(), env);
    return runtime.block_on(build_task_config(SummonContext(parent_agent, *config), params, settings, parent));
  }

  // Members are initialised in this order: folder must come before parent_dir and sessions, which
  // take their paths from it, and it is destroyed after them.
  os::TempFolder folder = os::TempFolder::create().value();
  fs::path parent_dir = folder.path() / "work";
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 1}};
  os::MapEnvironment env;
  session_record::Session parent;
  std::shared_ptr<session::SessionManager> sessions =
      std::make_shared<session::SessionManager>(session::SessionStorage::create(folder.path() / "data").value());
};

// One row of the source table. An empty optional means that the source says nothing, and rows are
// filled by position, so a new field has to go into every row at the same place.
struct SourceCase {
  const char* name;
  std::optional<std::string> env_provider, env_model;
  std::optional<std::string> param_provider, param_model;
  std::optional<std::string> recipe_provider, recipe_model;
  std::string config_yaml;
  std::optional<std::string> parent_provider, parent_model;
  std::string want_provider;
  std::string want_model;  // or the error text when want_provider is empty
};

// Providers are tried in the order environment, parameter, recipe, configuration, parent. An
// environment model counts for whichever provider wins; a model from a later source is skipped
// when that source names a different provider. With nothing left, the provider kind's default
// model is used, and without one the build fails.
TEST_F(TaskConfigBuild, ProviderAndModelComeFromTheFirstSourceThatApplies) {
  // For example, in the row "parameter model of another provider is passed over" the environment
  // picks beta, so param-model, which came with alpha, is dropped. The recipe names no provider,
  // so its recipe-model applies, and the result is beta with recipe-model.
  const std::vector<SourceCase> cases = {
      {"environment provider beats the parameter", "beta", {}, "alpha", {}, "gamma", {},
       "TOVAN_SUBAGENT_PROVIDER: gamma\n", "gamma", {}, "beta", "beta-default"},
      {"parameter provider beats the recipe", {}, {}, "alpha", {}, "beta", {}, "", "gamma", {}, "alpha",
       "alpha-default"},
      {"recipe provider beats the configuration", {}, {}, {}, {}, "beta", {}, "TOVAN_SUBAGENT_PROVIDER: gamma\n",
       "alpha", {}, "beta", "beta-default"},
      {"configured provider beats the parent", {}, {}, {}, {}, {}, {}, "TOVAN_SUBAGENT_PROVIDER: gamma\n", "alpha",
       {}, "gamma", "gamma-default"},
      {"the parent's provider last", {}, {}, {}, {}, {}, {}, "", "alpha", {}, "alpha", "alpha-default"},
      {"nothing names a provider", {}, {}, {}, {}, {}, {}, "", {}, {}, "", "No provider configured"},
      {"environment model whatever the provider", "beta", "env-model", "alpha", "param-model", {}, {}, "", {}, {},
       "beta", "env-model"},
      {"parameter model of the chosen provider", {}, {}, "alpha", "param-model", {}, "recipe-model", "", {}, {},
       "alpha", "param-model"},
      {"parameter model of another provider is passed over", "beta", {}, "alpha", "param-model", {}, "recipe-model",
       "", {}, {}, "beta", "recipe-model"},
      {"parameter model without a provider parameter", {}, {}, {}, "param-model", {}, {}, "", "alpha", {}, "alpha",
       "param-model"},
      {"recipe model of another provider is passed over", {}, {}, "alpha", {}, "beta", "recipe-model",
       "TOVAN_SUBAGENT_MODEL: configured-model\n", {}, {}, "alpha", "configured-model"},
      {"configured model of another configured provider is passed over", {}, {}, "alpha", {}, {}, {},
       "TOVAN_SUBAGENT_PROVIDER: beta\nTOVAN_SUBAGENT_MODEL: configured-model\n", "alpha", "parent-model", "alpha",
       "parent-model"},
      {"a configured model that is no text does not count", {}, {}, "alpha", {}, {}, {},
       "TOVAN_SUBAGENT_MODEL: 42\n", {}, {}, "alpha", "alpha-default"},
      {"the parent's model of another provider is passed over", {}, {}, "alpha", {}, {}, {}, "", "beta",
       "parent-model", "alpha", "alpha-default"},
      {"no default model", {}, {}, "bare", {}, {}, {}, "", {}, {}, "",
       "No model configured for provider 'bare'; set TOVAN_SUBAGENT_MODEL"},
      {"an unregistered provider without a model", {}, {}, "nowhere", {}, {}, {}, "", {}, {}, "",
       "No model configured for provider 'nowhere'; set TOVAN_SUBAGENT_MODEL"},
  };
  for (const auto& c : cases) {
    // Environment, file, parent provider and parent model are all overwritten here, so no row sees
    // what an earlier one left behind.
    env = os::MapEnvironment{};
    if (c.env_provider) env.set("TOVAN_SUBAGENT_PROVIDER", *c.env_provider);
    if (c.env_model) env.set("TOVAN_SUBAGENT_MODEL", *c.env_model);
    configure(c.config_yaml);
    parent.provider_name = c.parent_provider;
    parent.model_config.reset();
    if (c.parent_model) parent.model_config = provider::ModelConfig::for_model(*c.parent_model);
    std::optional<recipe::Settings> settings;
    // Settings are passed only when the row names a recipe provider or model; otherwise the build
    // sees no recipe at all rather than an empty one.
    if (c.recipe_provider || c.recipe_model) settings = recipe::Settings{c.recipe_provider, c.recipe_model, {}, {}};
    auto task = build({.provider = c.param_provider, .model = c.param_model}, settings);
    // An empty want_provider marks a row that must fail, with want_model holding the message.
    // ASSERT ends the whole test at the first wrong outcome, since reading the task or the error
    // would make no sense after it, while EXPECT lets the remaining rows run.
    if (c.want_provider.empty()) {
      ASSERT_FALSE(task) << c.name;
      EXPECT_EQ(task.error().message(), c.want_model) << c.name;
      continue;
    }
    ASSERT_TRUE(task) << c.name << ": " << task.error().message();
    EXPECT_EQ(task->provider->get_name(), c.want_provider) << c.name;
    EXPECT_EQ(task->model_config.model_name, c.want_model) << c.name;
  }
}

// Covers the two ways model settings arise: the parent's object reused when provider and model
// both match, or a new one built for another model that takes over only some of the parent's
// fields.
TEST_F(TaskConfigBuild, TheParentsModelSettingsAreReusedOrTheNewOnesKeepItsShimAndThinking) {
  auto inherited = provider::ModelConfig::for_model("shared-model");
  inherited.toolshim = true;
  inherited.toolshim_model = "shim-model";
  inherited.temperature = 0.25f;
  inherited.max_tokens = 777;
  // Holds two thinking keys and one cache key, because the two paths below treat them differently.
  inherited.request_params =
      conversation::Json::parse(R"({"thinking_effort":"high","budget_tokens":8000,"cache_ttl":"1h"})");
  parent.provider_name = "alpha";
  parent.model_config = inherited;

  // Same provider and model: the parent's settings whole, the temperature parameter on top
  // and the prompt-cache lifetime capped.
  auto same = build({.temperature = 0.9f});
  ASSERT_TRUE(same) << same.error().message();
  // Starting from a copy of the parent's settings makes the comparison cover every field:
  // max_tokens must still be 777 and the shim model unchanged, while the temperature goes from
  // 0.25 to 0.9 and cache_ttl from 1h to 5m.
  auto expected = inherited;
  expected.temperature = 0.9f;
  expected.request_params = conversation::Json::parse(R"({"thinking_effort":"high","budget_tokens":8000,"cache_ttl":"5m"})");
  EXPECT_EQ(same->model_config, expected);

  // Another model: built anew, the shim and thinking settings and the temperature carried over.
  auto other = build({.model = "other-model"});
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->model_config.model_name, "other-model");
  EXPECT_TRUE(other->model_config.toolshim);
  EXPECT_EQ(other->model_config.toolshim_model, "shim-model");
  EXPECT_EQ(other->model_config.temperature, 0.25f);
  // The parent's limit of 777 belongs to its own model and is not carried to another one; likewise
  // cache_ttl is missing from the request parameters below, where only the two thinking keys
  // remain.
  EXPECT_EQ(other->model_config.max_tokens, std::nullopt);
  EXPECT_EQ(other->model_config.request_params,
            conversation::Json::parse(R"({"thinking_effort":"high","budget_tokens":8000})"));

  // The recipe's temperature when the call gives none; the configured one wins over the parent's.
  auto from_recipe = build({.model = "other-model"}, recipe::Settings{{}, {}, 0.5f, {}});
  ASSERT_TRUE(from_recipe);
  EXPECT_EQ(from_recipe->model_config.temperature, 0.5f);
  // The variable stays set for the following builds. Here 0.75 from the environment stands against
  // the parent's 0.25, with neither a parameter nor a recipe giving a temperature.
  env.set("TOVAN_TEMPERATURE", "0.75");
  auto configured = build({.model = "other-model"});
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->model_config.temperature, 0.75f);

  // The parent's lack of a shim model replaces a configured one.
  parent.model_config->toolshim = false;
  // Both shim fields are cleared on the parent while the environment asks for a shim. The result
  // has to follow the parent, false and no model, so the parent's values overwrite the configured
  // ones even when they are empty.
  parent.model_config->toolshim_model.reset();
  env.set("TOVAN_TOOLSHIM", "true");
  env.set("TOVAN_TOOLSHIM_OLLAMA_MODEL", "configured-shim");
  auto unshimmed = build({.model = "other-model"});
  ASSERT_TRUE(unshimmed);
  EXPECT_FALSE(unshimmed->model_config.toolshim);
  EXPECT_EQ(unshimmed->model_config.toolshim_model, std::nullopt);

  // A setting that cannot be used fails the build with its own text.
  env.set("TOVAN_TEMPERATURE", "-1");
  // The bad value is an error for the whole build; it is neither ignored nor replaced by the
  // parent's 0.25.
  auto refused = build({.model = "other-model"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Value for 'TOVAN_TEMPERATURE' is out of valid range: -1");
}

// An absent list means all of the parent's extensions, an empty list means none, and a filled list
// selects by name.
TEST_F(TaskConfigBuild, ExtensionsComeFromTheParentCutToTheRequestedNames) {
  parent.provider_name = "alpha";
  // Keeps the order of the task's list, so the comparisons below check order as well as content.
  auto names_of = [](const TaskConfig& t) {
    std::vector<std::string> out;
    for (const auto& e : t.extensions) out.push_back(e.name());
    return out;
  };
  auto all = build();
  ASSERT_TRUE(all);
  EXPECT_EQ(names_of(*all), (std::vector<std::string>{"a", "b"}));
  {
    // The provider is built with the same list.
    std::lock_guard lock(testing::built().mutex);
    // The record of built providers is shared, so it is read under its mutex. The inner scope
    // releases the lock before the next build constructs another provider.
    EXPECT_EQ(testing::built().extensions_of["alpha"], (std::vector<std::string>{"a", "b"}));
  }
  auto none = build({.extensions = std::vector<std::string>{}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->extensions.empty());

  tovan::log_capture::LogCapture::get().take();
  // Of the three names only "b" matches. "A" does not select "a", so matching is case-sensitive,
  // and unknown names lead to a warning instead of an error.
  auto some = build({.extensions = std::vector<std::string>{"b", "zzz", "A"}});
  ASSERT_TRUE(some);
  EXPECT_EQ(names_of(*some), (std::vector<std::string>{"b"}));
  auto lines = tovan::log_capture::LogCapture::get().take();
  // The search compares whole lines, so level, target, wording and list format must all match. The
  // missing names appear in the order they were requested.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN tovan::agents::platform_extensions::summon Delegate requested extensions not available in "
                      "session: [\"zzz\", \"A\"]. Available: [\"a\", \"b\"]"),
            lines.end());

  // A session that records none takes the configuration's enabled extensions.
  parent.extension_data = session_record::ExtensionData::object();
  // Two entries differing in enabled show that the fallback takes over only the enabled one: "dev"
  // stays and "off" is left out.
  configure("extensions:\n  dev: {enabled: true, type: stdio, name: dev, cmd: x, args: []}\n"
            "  off: {enabled: false, type: stdio, name: off, cmd: x, args: []}\n");
  auto configured = build();
  ASSERT_TRUE(configured);
  EXPECT_EQ(names_of(*configured), (std::vector<std::string>{"dev"}));
}

// Sources are tried in the order parameter, recipe, parent's recipe, environment, configuration
// file, and then the default of 25. The accepted range is 1 to 4294967295; a number outside it
// that was actually chosen fails the build instead of falling back.
TEST_F(TaskConfigBuild, TurnLimitTakesTheFirstSourceAndMustFitThirtyTwoBits) {
  parent.provider_name = "alpha";
  struct Case {
    const char* name;
    std::optional<std::uint64_t> param, recipe, parent_recipe;
    std::optional<std::string> env;
    std::string config_yaml;
    std::optional<std::uint64_t> want;  // none: the range error
    // The number expected in the error text; read only in rows where want is empty.
    std::uint64_t got = 0;
  };
  // An environment value hides the file even when it is unusable: "2.5" beside a configured 12
  // gives 25, not 12. Zero differs from "-1": it is a valid number, so it is chosen and then
  // refused by the range check. 4294967296 is 2 to the power 32, the first value that no longer
  // fits.
  const std::vector<Case> cases = {
      {"nothing configured", {}, {}, {}, {}, "", 25},
      {"parameter first", 7, 3, 4, "9", "", 7},
      {"recipe before the parent's recipe", {}, 3, 4, "9", "", 3},
      {"the parent's recipe before the environment", {}, {}, 4, "9", "", 4},
      {"environment with a plus sign", {}, {}, {}, "+7", "TOVAN_SUBAGENT_MAX_TURNS: 12\n", 7},
      {"environment read again through the configuration", {}, {}, {}, "30 ", "", 30},
      {"a negative environment value falls to the default", {}, {}, {}, "-1", "", 25},
      {"a fraction falls to the default", {}, {}, {}, "2.5", "TOVAN_SUBAGENT_MAX_TURNS: 12\n", 25},
      {"configuration file", {}, {}, {}, {}, "TOVAN_SUBAGENT_MAX_TURNS: 12\n", 12},
      {"the largest limit", 4294967295, {}, {}, {}, "", 4294967295},
      {"zero from the recipe", {}, 0, {}, {}, "", {}, 0},
      {"zero from the environment", {}, {}, {}, "0", "", {}, 0},
      {"one past 32 bits", 4294967296, {}, {}, {}, "", {}, 4294967296},
  };
  for (const auto& c : cases) {
    env = os::MapEnvironment{};
    if (c.env) env.set("TOVAN_SUBAGENT_MAX_TURNS", *c.env);
    configure(c.config_yaml);
    parent.recipe.reset();
    // A parent_recipe of 4 gives the JSON {"settings":{"max_turns":4}}, the place in the stored
    // recipe from which the limit is read.
    if (c.parent_recipe) parent.recipe = conversation::Json{{"settings", {{"max_turns", *c.parent_recipe}}}};
    std::optional<recipe::Settings> settings;
    if (c.recipe) settings = recipe::Settings{{}, {}, {}, c.recipe};
    auto task = build({.max_turns = c.param}, settings);
    if (!c.want) {
      ASSERT_FALSE(task) << c.name;
      EXPECT_EQ(task.error().message(), fmt::format("max_turns must be between 1 and 4294967295 (got {})", c.got))
          << c.name;
      continue;
    }
    ASSERT_TRUE(task) << c.name << ": " << task.error().message();
    EXPECT_EQ(task->max_turns, c.want) << c.name;
  }
}

// A requested folder is resolved against the parent's folder, links included, and must end up in
// that folder or below it. Without a request the stored path is used as it stands.
TEST_F(TaskConfigBuild, WorkingFolderStaysInsideTheParentsFolder) {
  parent.provider_name = "alpha";
  fs::create_directories(parent_dir / "sub");
  // The sibling's path begins with the same characters as the parent's, "work", so comparing paths
  // as plain strings would take it for a folder inside.
  fs::create_directories(folder.path() / "work-sibling");
  std::ofstream(parent_dir / "notes.txt") << "x";
  // The link lies inside the parent but leads out of it, so only the resolved path shows that it
  // must be refused.
  fs::create_directory_symlink(folder.path() / "work-sibling", parent_dir / "escape");
  // Requested folders come back in canonical form, which may differ from parent_dir when the
  // temporary folder is itself reached through a link. Hence the expectations below use this path,
  // while the build without a request is compared with parent_dir.
  const fs::path canonical_parent = fs::canonical(parent_dir);

  auto stored = build();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->working_dir, parent_dir);
  EXPECT_EQ(stored->parent_session_id, "20260101_1");
  auto sub = build({.working_dir = "sub"});
  ASSERT_TRUE(sub) << sub.error().message();
  EXPECT_EQ(sub->working_dir, canonical_parent / "sub");
  // The parent's folder itself counts as inside.
  auto itself = build({.working_dir = parent_dir.string()});
  ASSERT_TRUE(itself) << itself.error().message();
  EXPECT_EQ(itself->working_dir, canonical_parent);

  const std::string sibling = (folder.path() / "work-sibling").string();
  // Three ways out: a relative step upwards, an absolute path and a link. The message quotes the
  // argument as it was given, not the resolved path.
  for (const std::string& outside : {std::string(".."), sibling, std::string("escape")}) {
    auto refused = build({.working_dir = outside});
    ASSERT_FALSE(refused) << outside;
    EXPECT_EQ(refused.error().message(), "working_dir '" + outside + "' is outside the parent session directory");
  }
  auto file = build({.working_dir = "notes.txt"});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "working_dir 'notes.txt' is not a directory");
  auto missing = build({.working_dir = "gone"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "working_dir 'gone' could not be resolved: No such file or directory");
}

// No kind named "retired" is registered, so the provider can come only from the live parent agent.
// Borrowing needs an agent that is still alive, a provider of the requested name, and one that
// does not run a loop of its own.
TEST_F(TaskConfigBuild, AnUnregisteredProviderIsBorrowedFromTheParentOnlyWhenItRunsNoLoopOfItsOwn) {
  parent.provider_name = "retired";
  parent.model_config = provider::ModelConfig::for_model("old-model");
  auto parent_agent = agent::Agent::create({.sessions = sessions});
  // The test keeps its own pointer, to compare identity later and to switch the flag on the
  // provider the agent already holds.
  auto retired = std::make_shared<ScriptedProvider>("retired");
  install(*parent_agent, retired, "old-model");

  auto shared = build({}, std::nullopt, parent_agent);
  ASSERT_TRUE(shared) << shared.error().message();
  // Pointers are compared: the delegate shares the parent's very object and does not get a new
  // provider of the same name.
  EXPECT_EQ(shared->provider, retired);

  // This flag is what marks a provider as running its own loop; with it set, the same build that
  // just succeeded is refused.
  retired->set_skip_stream_retry(true);
  auto own_loop = build({}, std::nullopt, parent_agent);
  ASSERT_FALSE(own_loop);
  EXPECT_EQ(own_loop.error().message(), "Unknown provider: retired");
  // Cleared again so that the refusals below have only their own causes.
  retired->set_skip_stream_retry(false);

  // The agent now runs "other" while the session record still says "retired". The names differ, so
  // the agent's provider is not handed out in place of the requested one.
  install(*parent_agent, std::make_shared<ScriptedProvider>("other"), "m");
  EXPECT_EQ(build({}, std::nullopt, parent_agent).error().message(), "Unknown provider: retired");

  // The weak pointer is taken before the test drops its reference, so the build receives a pointer
  // to an agent that has ended.
  std::weak_ptr<agent::Agent> gone = parent_agent;
  parent_agent.reset();
  EXPECT_EQ(build({}, std::nullopt, gone).error().message(), "Unknown provider: retired");

  // A registered kind whose constructor refuses fails with its text.
  auto locked = build({.provider = "locked"});
  // The kind is registered, so the constructor's own message comes through rather than "Unknown
  // provider".
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "no credentials for locked");
}

}  // namespace
}  // namespace tovan::summon
