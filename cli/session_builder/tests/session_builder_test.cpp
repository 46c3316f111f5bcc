/*
 * Builds complete sessions from options, configuration and environment, then inspects what the
 * build leaves behind: the returned session's settings, the session's stored record, the agent and
 * the text on the two output streams. The fixture supplies its own agent factory and keeps a
 * pointer to the agent it hands over, so a test can read the system prompt after the build.
 * Extensions may still be loading when a build returns, so results that depend on them are read
 * only after joining that work.
 */
#include "tovan/session_builder/session_builder.hpp"

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/extension/enabled_extensions_state.hpp>
#include <tovan/output/style.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

#include "builder_test_support.hpp"

namespace tovan::session_builder {
namespace {

using provider::ModelConfig;

// A provider that keeps its own conversation, as agent-driving providers do.
class OwnContextProvider final : public provider_testing::ScriptedProvider {
public:
  using ScriptedProvider::ScriptedProvider;
  // The returned pointer does not own anything and is valid for as long as the provider itself.
  provider::AgentSession* agent_session() override { return this; }
  [[nodiscard]] bool skip_stream_retry() const override { return true; }
};

// Offers two provider kinds: alpha, a plain scripted one and the configured default, and own,
// which keeps its own conversation.
class SessionBuilder : public testing::BuilderFixture {
protected:
  SessionBuilder() {
    register_kind("alpha", false);
    register_kind("own", true);
    // The lambda captures this, so it must not be called after the fixture is gone; services is a
    // member and ends with it.
    services.make_agent = [this]() -> tovan::Result<std::shared_ptr<agent::Agent>> {
      agent::AgentOptions o;
      o.sessions = sessions;
      o.session_naming_disabled = true;
      // The mode is chosen here on the agent, and the first test expects to find it in the stored
      // session record.
      o.mode = provider::TovanMode::SmartApprove;
      // Sharing the pointer lets the tests look at the very agent the build set up. A second build
      // in the same test replaces it, so made refers to the latest one.
      made = agent::Agent::create(std::move(o));
      return made;
    };
    write_config("active_provider: alpha\nproviders:\n  alpha: {enabled: true, model: alpha-model, configured: true}\n");
  }
  ~SessionBuilder() override { provider_registry::init::reset_registry(); }

  void register_kind(const std::string& name, bool own_context) {
    auto cell = runtime.block_on(provider_registry::init::get_registry()).value();
    std::unique_lock lock(cell->lock);
    provider::ProviderMetadata metadata;
    metadata.name = name;
    metadata.default_model = name + "-default";
    cell->registry.register_provider(
        std::move(metadata),
        provider_registry::immediate_constructor(
            [name, own_context](auto&&, auto&&, auto&&, bool) -> tovan::Result<provider::ProviderPtr> {
              // The kind is decided when the provider is constructed, from the flag captured at
              // registration.
              if (own_context) return std::make_shared<OwnContextProvider>(name);
              return std::make_shared<provider_testing::ScriptedProvider>(name);
            }),
        std::nullopt, false, provider_registry::ProviderType::Custom);
  }

  BuildResult<cli_session::CliSession> build(SessionBuildOptions options) {
    return runtime.block_on(try_build_session(std::move(options), config(), services));
  }

  // The session is created up front, so the build receives an existing id. Without the profile's
  // extensions and with quiet output, tests that compare a whole stream see only the notices they
  // provoke.
  SessionBuildOptions new_session_options() {
    SessionBuildOptions o;
    o.session_id = create_session(std::filesystem::current_path());
    o.extension_options.no_profile = true;
    o.output_options.quiet = true;
    return o;
  }

  // Waits for background loading to end and returns the extensions that failed. It uses EXPECT
  // with early returns because ASSERT cannot be used in a function that returns a value. An empty
  // list can therefore also mean that there was no result, so callers should check for the
  // failures they expect.
  std::vector<cli_session::ExtensionLoadFailure> loading_result(cli_session::CliSession& session) {
    EXPECT_TRUE(session.extension_loading.has_value());
    if (!session.extension_loading) return {};
    auto joined = runtime.block_on(session.extension_loading->join());
    EXPECT_TRUE(joined) << joined.error().message;
    if (!joined || !*joined) return {};
    return **joined;
  }

  // Reads the record from the store again, so it shows what was persisted and not what the
  // returned session holds.
  session_record::Session stored(const std::string& id) { return runtime.block_on(sessions->get_session(id, false)).value(); }

  BuildServices services;
  std::shared_ptr<agent::Agent> made;
};

TEST_F(SessionBuilder, ANewSessionGetsItsProviderModeRecipeAndExtensions) {
  // Neither extension can run, but they fail at different points: old has an unsupported type and
  // is only warned about, while broken is attempted and its command does not exist.
  write_config(
      "active_provider: alpha\n"
      "providers:\n  alpha: {enabled: true, model: alpha-model, configured: true}\n"
      "extensions:\n"
      "  old: {enabled: true, type: sse, name: old, uri: 'http://localhost:1'}\n"
      "  broken: {enabled: true, type: stdio, name: broken, cmd: /nonexistent/tovan-test-cmd, args: []}\n");
  env.set("TOVAN_DEBUG", "true");
  // Upper case on purpose: the value is matched without regard to case.
  env.set("EDIT_MODE", "VI");
  SessionBuildOptions options = new_session_options();
  // Undoes two defaults of the helper, because this test needs the configured extensions and the
  // printed header.
  options.extension_options.no_profile = false;
  options.output_options.quiet = false;
  options.output_options.output_format = cli_definition::OutputFormat::Json;
  options.session_options.max_turns = 7;
  options.additional_system_prompt = "Always answer in French.";
  recipe::Recipe r;
  r.title = "the recipe";
  r.settings = recipe::Settings{.temperature = 0.5F};
  r.retry = recipe::RetryConfig{.max_retries = 2, .checks = {{"true"}}};
  options.recipe = r;

  auto built = build(options);
  ASSERT_TRUE(built) << built.error().message;
  cli_session::CliSession& session = *built;
  EXPECT_EQ(session.session_id, *options.session_id);
  EXPECT_TRUE(session.settings.debug);
  EXPECT_EQ(session.settings.edit_mode, cli_session::EditMode::Vi);
  EXPECT_EQ(session.settings.output_format, cli_definition::OutputFormat::Json);
  EXPECT_EQ(session.settings.max_turns, 7u);
  // The recipe's retry block reaches the session's settings whole, both the count and the check
  // command.
  ASSERT_TRUE(session.settings.retry_config);
  EXPECT_EQ(session.settings.retry_config->max_retries, 2u);
  ASSERT_EQ(session.settings.retry_config->checks.size(), 1u);
  EXPECT_EQ(session.settings.retry_config->checks[0].command, "true");

  // The stored list is rewritten from what started once loading ends: join it first, or the
  // record read below races the load.
  auto failures = loading_result(session);
  // Only broken counts as a loading failure; old was turned away earlier and appears as a warning
  // on standard error.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, "broken");

  const session_record::Session row = stored(*options.session_id);
  EXPECT_EQ(row.provider_name, "alpha");
  ASSERT_TRUE(row.model_config);
  EXPECT_EQ(row.model_config->model_name, "alpha-model");
  // The model comes from the configuration and the temperature from the recipe, and the two are
  // stored together.
  EXPECT_EQ(row.model_config->temperature, 0.5F);
  EXPECT_EQ(row.tovan_mode, provider::TovanMode::SmartApprove);
  ASSERT_TRUE(row.recipe);
  EXPECT_EQ(row.recipe->value("title", ""), "the recipe");
  // An extension that failed to start is not kept as one of the session's own.
  auto listed = agent::session_enabled_extensions(row.extension_data);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  // A JSON run keeps standard output for its document: the header goes to standard error.
  EXPECT_TRUE(err.str().starts_with("Warning: 'old': SSE is unsupported, migrate to streamable_http\n")) << err.str();
  EXPECT_NE(err.str().find("● new session · alpha alpha-model\n"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find(*options.session_id), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");
  // The additional prompt ends up in the agent and not in the session record, hence the look at
  // made.
  EXPECT_NE(made->system_prompt({}, std::nullopt).find("Always answer in French."), std::string::npos);
}

TEST_F(SessionBuilder, TheEditModeAndDebugSettingsFallBackQuietly) {
  struct Case {
    std::optional<std::string> edit_mode;
    std::optional<cli_session::EditMode> expected;
    std::string notice;
  };
  // Both an unset and an unknown mode leave the setting empty; the difference is the notice, which
  // only the unknown "vim" causes.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ""},
      {"Emacs", cli_session::EditMode::Emacs, ""},
      {"vi", cli_session::EditMode::Vi, ""},
      {"vim", std::nullopt, "Invalid EDIT_MODE specified, defaulting to Emacs\n"},
  };
  // Not a boolean, so debug stays off. The exact comparison of standard error below also shows
  // that no notice is printed for it.
  env.set("TOVAN_DEBUG", "sometimes");
  for (const auto& c : cases) {
    // The environment and the error stream live across iterations, so both are cleared; otherwise
    // "vi" would leak into a later unset case, and an earlier notice would be compared again.
    env.remove("EDIT_MODE");
    if (c.edit_mode) env.set("EDIT_MODE", *c.edit_mode);
    err.str("");
    auto built = build(new_session_options());
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->settings.edit_mode, c.expected) << c.edit_mode.value_or("unset");
    EXPECT_FALSE(built->settings.debug);
    EXPECT_EQ(err.str(), c.notice);
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(SessionBuilder, AProviderKeepingItsOwnContextResumesOnlyWithTheSameChoice) {
  const std::string id = create_session(std::filesystem::current_path());
  // Puts provider own with model m1 on record, the choice that the resumes below are measured
  // against.
  ASSERT_TRUE(runtime.block_on(
      sessions->update_session(id).provider_name("own").model_config(session_record::ModelConfig::for_model("m1")).apply()));
  SessionBuildOptions options;
  options.run_behavior.resume = true;
  options.session_id = id;
  options.output_options.quiet = true;
  // Nothing is named in the options, so the recorded choice is used and must still be on record
  // afterwards.
  auto same = build(options);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(stored(id).model_config->model_name, "m1");

  const std::string refused =
      "Cannot resume with provider or model changes because provider 'own' manages its own conversation context. "
      "Start a new session to use this provider or model.";
  // Changing m1 to m2 is enough for a refusal, even though the provider stays the same.
  options.model_options.model = "m2";
  auto other_model = build(options);
  ASSERT_FALSE(other_model);
  EXPECT_EQ(other_model.error().message, refused);

  // Without an id nothing is on record, so naming the provider at all is a change.
  SessionBuildOptions latest;
  // The names given here equal what the latest session has on record, and the build still refuses:
  // without an id the comparison is not made against that record.
  latest.run_behavior.resume = true;
  latest.output_options.quiet = true;
  latest.model_options.provider = "own";
  latest.model_options.model = "m1";
  auto named = build(latest);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, refused);
}

TEST_F(SessionBuilder, TheSystemPromptFileReplacesTheBasePromptAndKeepsTheAddition) {
  const auto file = folder.path() / "prompt.md";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // build reads it.
  std::ofstream(file) << "You are the file's agent.";
  env.set("TOVAN_SYSTEM_PROMPT_FILE_PATH", file.string());
  SessionBuildOptions options = new_session_options();
  options.additional_system_prompt = "Be brief.";
  auto built = build(options);
  ASSERT_TRUE(built) << built.error().message;
  // The file takes the place of the base prompt only; the addition from the options is still
  // appended.
  const std::string prompt = made->system_prompt({}, std::nullopt);
  EXPECT_NE(prompt.find("You are the file's agent."), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Be brief."), std::string::npos) << prompt;

  const auto missing = folder.path() / "missing.md";
  // An unreadable file ends the build instead of falling back to the built-in prompt. The message
  // closes with the system's own text for a missing file.
  env.set("TOVAN_SYSTEM_PROMPT_FILE_PATH", missing.string());
  auto failed = build(new_session_options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Failed to read system prompt file '" + missing.string() + "': No such file or directory");
}

TEST_F(SessionBuilder, FatalStepsEndTheBuildWithTheirMessages) {
  // Each part uses fresh options, so one fatal step cannot hide another.
  SessionBuildOptions bad_response = new_session_options();
  bad_response.recipe = recipe::Recipe{};
  bad_response.recipe->response = recipe::Response{Json("not a schema")};
  auto invalid = build(bad_response);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid recipe response: json_schema must be an object");

  SessionBuildOptions clash = new_session_options();
  // The part before the colon is the extension's name, so both entries claim dup and the second
  // one clashes.
  clash.extension_options.extensions = {"dup:a", "dup:b"};
  auto clashed = build(clash);
  ASSERT_FALSE(clashed);
  EXPECT_EQ(clashed.error().message, "Failed to collect extensions: extension name 'dup' is already in use");

  // Does not use the helper, since that would create the session that has to be absent here.
  SessionBuildOptions unknown;
  unknown.run_behavior.resume = true;
  unknown.session_id = "20200101_1";
  auto missing = build(unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Cannot resume session 20200101_1 - no such session exists");
}

}  // namespace
}  // namespace tovan::session_builder
