// Configuration defaults and locations of the agent library.

#include <gtest/gtest.h>

#include <tovan/agent/configuration_helpers.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/provider/request_log.hpp>

namespace tovan::agent {
namespace {

// Settings and locations are kept away from the real user: files go to a temporary folder, and
// variables are set on env, which is handed to the code under test in place of the process
// environment.
class ConfigurationHelpers : public ::testing::Test {
protected:
  std::unique_ptr<config::Config> settings() { return config::Config::for_folder(folder.path(), env); }
  os::TempFolder folder = os::TempFolder::create().value();
  os::MapEnvironment env;
};

TEST_F(ConfigurationHelpers, ToolShimIsSwitchedOnByEitherSide) {
  auto s = settings();
  struct Case {
    bool provider_asks;
    bool config_has;
    bool expected;
  };
  // The four rows are the truth table of an "or". The third matters most: a provider that does not
  // ask must leave a shim already set in the model config switched on.
  for (auto c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true}, Case{true, true, true}}) {
    auto config = provider::ModelConfig::for_model("m");
    config.toolshim = c.config_has;
    auto resolved = resolve_for_provider({"p", c.provider_asks}, config, *s);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->toolshim, c.expected);
  }
}

// Records the pairs it is asked about and knows none.
class RecordingCatalog final : public provider::CanonicalCatalog {
public:
  std::optional<std::string> load_error() const override { return std::nullopt; }
  std::optional<std::string> map_to_canonical_model(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<provider::CanonicalModel> lookup_canonical_model(std::string_view provider,
                                                                 std::string_view) const override {
    // Only the provider name is kept, which is enough to tell whether a lookup happened. The
    // method is const, hence the mutable list.
    asked.emplace_back(provider);
    return std::nullopt;
  }
  std::optional<provider::CanonicalModel> record(std::string_view) const override { return std::nullopt; }
  mutable std::vector<std::string> asked;
};

TEST_F(ConfigurationHelpers, CatalogueIsConsultedForEveryProviderButAzureFoundry) {
  auto s = settings();
  // The exception is matched by exact case: "Azure_Foundry" is looked up like "openai". A fresh
  // catalogue for each name keeps one lookup from hiding the lack of another.
  for (const char* name : {"azure_foundry", "Azure_Foundry", "openai"}) {
    RecordingCatalog catalog;
    auto resolved = resolve_for_provider({name}, provider::ModelConfig::for_model("m"), *s, catalog);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(catalog.asked.empty(), std::string_view(name) == "azure_foundry") << name;
  }
}

TEST_F(ConfigurationHelpers, AnInvalidOverrideIsTheError) {
  // The model config says nothing about tokens, so the failure comes from the variable alone: a
  // value of "0" is refused, not ignored or raised to a usable number.
  env.set("TOVAN_MAX_TOKENS", "0");
  auto s = settings();
  auto resolved = resolve_for_provider({"p"}, provider::ModelConfig::for_model("m"), *s);
  EXPECT_FALSE(resolved);
}

TEST_F(ConfigurationHelpers, RequestLoggerIsInstalledOnceAndKeepsItsResult) {
  // This must be set before the first installation, because the logger is installed once per
  // process and later calls just repeat that result. An earlier installation elsewhere in the same
  // process would leave the "logs" folder checked below missing.
  env.set("XDG_STATE_HOME", (folder.path() / "state").string());
  auto first = install_request_file_logger(env);
  ASSERT_TRUE(first) << first.error().message();
  auto installed = provider::installed_request_logger();
  EXPECT_TRUE(installed);
  auto state = config::paths::Paths::dir(config::paths::DirType::State, env);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->string().starts_with(folder.path().string()));
  EXPECT_TRUE(std::filesystem::is_directory(*state / "logs"));
  EXPECT_TRUE(install_request_file_logger(env)) << "the one run's result, not a second installation";
  // Comparing with the logger fetched earlier shows that the second call did not replace it.
  EXPECT_EQ(provider::installed_request_logger(), installed);
}

TEST_F(ConfigurationHelpers, SchedulerFileLivesInTheCreatedDataFolder) {
  env.set("XDG_DATA_HOME", (folder.path() / "data").string());
  auto path = scheduler_storage_path(env);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(path->filename(), "schedule.json");
  EXPECT_TRUE(std::filesystem::is_directory(path->parent_path()));
  // Asking for the path creates the folder but not the file, so a caller has to cope with a
  // schedule that does not exist yet.
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST(ConfigurationDefaults, PluginFormatsAndTheDeveloperExtension) {
  EXPECT_EQ(to_string(PluginFormat::Gemini), "gemini");
  EXPECT_EQ(to_string(PluginFormat::OpenPlugins), "open-plugins");
  auto developer = default_developer_extension();
  const auto* builtin = developer.as<extension::BuiltinExtension>();
  // The pointer is null when the extension is of another kind, so this stops the test before the
  // fields are read.
  ASSERT_TRUE(builtin);
  EXPECT_EQ(developer.tag(), "builtin");
  EXPECT_EQ(builtin->name, "developer");
  EXPECT_EQ(builtin->description, "default");
  EXPECT_EQ(builtin->display_name, "Developer");
  EXPECT_EQ(builtin->timeout, 300u);
  EXPECT_EQ(builtin->bundled, true);
  EXPECT_TRUE(builtin->available_tools.empty());
}

}  // namespace
}  // namespace tovan::agent
