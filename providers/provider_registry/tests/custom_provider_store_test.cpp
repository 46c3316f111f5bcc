/*
 * Exercises creating, loading, updating and removing custom providers against real JSON files and
 * the global secret store. Create derives an id from the display name, and that id then fixes both
 * the file name and the name of the stored key, so the tests check the two together. The fixture
 * wipes the provider folder around each test but leaves secrets alone, so a test that stores a key
 * may have to delete it itself. Within one test the folder keeps growing, which makes the order of
 * calls part of what is checked.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"
#include "tovan/provider_registry/custom_provider_file.hpp"
#include "tovan/provider_registry/custom_provider_store.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::provider_registry {
namespace {

using scoped_env::ScopedEnv;
namespace fs = std::filesystem;

class CustomProviderStore : public ::testing::Test {
protected:
  // The root is touched before the folder path is asked for, because that path is deleted straight
  // away. The folder is left missing, not just empty, so a first create has to make it.
  void SetUp() override {
    (void)testing::root();
    folder_ = *custom_providers_dir();
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Gives a request that create accepts as it stands; tests then change the one field they are
  // about. requires_auth is left at its default, under which the key ends up in the secret store.
  static CustomProviderParams params(std::string display_name, std::string engine = "openai_compatible") {
    CustomProviderParams p;
    p.engine = std::move(engine);
    p.display_name = std::move(display_name);
    p.api_url = "http://127.0.0.1:9/v1";
    p.models = {provider::ModelInfo{.name = "m1"}};
    p.api_key = "sk-1";
    return p;
  }
  // Turns a failed lookup into nullopt, so a test can compare "nothing stored" directly. A read
  // that fails for another reason looks the same as a missing secret.
  static std::optional<std::string> secret(const std::string& name) {
    auto v = config::Config::global().get_secret<std::string>(name);
    if (!v) return std::nullopt;
    return *v;
  }
  // A file that cannot be opened gives an empty string, not an error, so a comparison with
  // expected text fails on a missing file.
  std::string file_text(const std::string& id) const {
    std::ifstream in(folder_ / (id + ".json"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder_;
};

// The rows build on one another: "My LLM!" is lower-cased, its space becomes an underscore and the
// "!" is dropped, giving custom_my_llm. The second row finds that file taken and gets _1, and "my
// llm" reduces to the same base and gets _2.
TEST_F(CustomProviderStore, IdsComeFromTheDisplayNameAndNeverReuseAFile) {
  struct Case {
    const char* display_name;
    const char* id;
  };
  // The non-ASCII letter is dropped as a whole, so only "ber AI" feeds the id, while dashes and
  // underscores survive. Its literal is split in two because "be" are hex digits and would
  // otherwise be read as part of the \x9c escape.
  for (const auto& c : std::vector<Case>{{"My LLM!", "custom_my_llm"},
                                         {"My LLM!", "custom_my_llm_1"},
                                         {"my llm", "custom_my_llm_2"},
                                         {"\xc3\x9c" "ber AI", "custom_ber_ai"},
                                         {"A-b_c", "custom_a-b_c"},
                                         {"?!", "custom_"}}) {
    auto made = create_custom_provider(params(c.display_name));
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(made.has_value()) << c.display_name << ": " << made.error().message();
    EXPECT_EQ(made->name, c.id);
    EXPECT_EQ(made->display_name, c.display_name);
    EXPECT_EQ(made->description, std::string("Custom ") + c.display_name + " provider");
    EXPECT_TRUE(fs::exists(folder_ / (std::string(c.id) + ".json")));
  }
  // The key name follows the full id with its suffix, so two providers with one display name do
  // not overwrite each other's secret.
  EXPECT_EQ(secret("CUSTOM_MY_LLM_1_API_KEY"), "sk-1");
}

TEST_F(CustomProviderStore, CredentialRules) {
  AuthConfig command{.command = "/bin/tok", .args = {"-x"}, .refresh_interval = 0};
  struct Case {
    std::string name;
    std::optional<AuthConfig> auth;
    std::optional<std::string> key;
    bool requires_auth;
    std::optional<std::string> error;
    std::string api_key_env;
    std::optional<std::string> stored;
  };
  // A key with text in it is stored untouched, outer spaces included. A blank key counts as no
  // key: beside a command it raises no conflict, but on its own it is refused when auth is
  // required. With auth off, the given key is neither stored nor named.
  const std::vector<Case> cases{
      {"Keyed", std::nullopt, "  sk spaced  ", true, std::nullopt, "CUSTOM_KEYED_API_KEY", "  sk spaced  "},
      {"Cmd", command, "   ", true, std::nullopt, "", std::nullopt},
      {"Open", std::nullopt, "sk-ignored", false, std::nullopt, "", std::nullopt},
      {"Both", command, "sk-2", true, "cannot set both apiKey and auth.command", "", std::nullopt},
      {"Keyless", std::nullopt, "  ", true, "apiKey cannot be empty", "", std::nullopt},
      {"Absent", std::nullopt, std::nullopt, true, "apiKey cannot be empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = params(c.name);
    p.auth = c.auth;
    p.api_key = c.key;
    p.requires_auth = c.requires_auth;
    auto made = create_custom_provider(p);
    // Lower-casing is enough to predict the id here because the case names are single ASCII words.
    const std::string id = "custom_" + base::ascii_lower(c.name);
    if (c.error) {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().message(), *c.error);
      // A refused request must leave no file behind, so the credential check has to come before
      // the write.
      EXPECT_FALSE(fs::exists(folder_ / (id + ".json")));
      continue;
    }
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->api_key_env, c.api_key_env);
    EXPECT_EQ(made->auth, c.auth);
    // Looks under the name the id would give, not under made->api_key_env, so a key stored by
    // mistake for the command or no-auth rows would still be found.
    EXPECT_EQ(secret(api_key_env_name(id)), c.stored);
  }
}

// Create trims the engine text and ignores its case, so " OpenAI_Compatible " gives OpenAI.
// Definitions parsed from JSON take exact spellings only. When the request says nothing about
// thinking, the default is true for OpenAI and false for the other two engines.
TEST_F(CustomProviderStore, EngineTextsAndTheThinkingDefault) {
  struct Case {
    const char* engine;
    ProviderEngine parsed;
    bool preserves_thinking;
  };
  for (const auto& c : std::vector<Case>{{"openai", ProviderEngine::OpenAI, true},
                                         {" OpenAI_Compatible ", ProviderEngine::OpenAI, true},
                                         {"ollama", ProviderEngine::Ollama, false},
                                         {"ollama_compatible", ProviderEngine::Ollama, false},
                                         {"ANTHROPIC", ProviderEngine::Anthropic, false},
                                         {"anthropic_compatible", ProviderEngine::Anthropic, false}}) {
    // The display name repeats on each pass, which works because create picks a new suffixed id
    // each time.
    auto made = create_custom_provider(params("E", c.engine));
    ASSERT_TRUE(made.has_value()) << c.engine << ": " << made.error().message();
    EXPECT_EQ(made->engine, c.parsed) << c.engine;
    EXPECT_EQ(made->preserves_thinking, c.preserves_thinking) << c.engine;
  }
  auto given = params("G", "anthropic");
  // An explicit value beats the engine's default, which would be false here.
  given.preserves_thinking = true;
  EXPECT_TRUE(create_custom_provider(given)->preserves_thinking);
  auto bad = create_custom_provider(params("Bad", " claude"));
  ASSERT_FALSE(bad.has_value());
  // The message quotes the text before trimming, hence two spaces: one from the message and one
  // from the input.
  EXPECT_EQ(bad.error().message(), "Invalid provider type:  claude");
}

TEST_F(CustomProviderStore, TheFileFormReadsBackAsWritten) {
  auto p = params("Form");
  // The first model fills some optional fields and the second none, so both written values and
  // nulls show up in the expected text.
  p.models = {provider::ModelInfo{.name = "a", .context_limit = 8192, .input_token_cost = 0.5}, {.name = "b"}};
  p.headers = std::map<std::string, std::string>{{"x-team", "blue"}};
  p.base_path = "v2/chat";
  p.supports_streaming = false;
  auto made = create_custom_provider(p);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  // Pins the exact text: key order, two-space indent, and null for unset options instead of
  // leaving them out. A field added to the written form must be added here in the same position.
  EXPECT_EQ(file_text("custom_form"), R"({
  "name": "custom_form",
  "engine": "openai",
  "display_name": "Form",
  "description": "Custom Form provider",
  "api_key_env": "CUSTOM_FORM_API_KEY",
  "base_url": "http://127.0.0.1:9/v1",
  "models": [
    {
      "name": "a",
      "context_limit": 8192,
      "input_token_cost": 0.5,
      "output_token_cost": null,
      "currency": null,
      "supports_cache_control": null,
      "reasoning": false
    },
    {
      "name": "b",
      "context_limit": null,
      "input_token_cost": null,
      "output_token_cost": null,
      "currency": null,
      "supports_cache_control": null,
      "reasoning": false
    }
  ],
  "headers": {
    "x-team": "blue"
  },
  "session_id_header_override": null,
  "timeout_seconds": null,
  "supports_streaming": false,
  "requires_auth": true,
  "catalog_provider_id": null,
  "base_path": "v2/chat",
  "env_vars": null,
  "auth": null,
  "dynamic_models": null,
  "skip_canonical_filtering": false,
  "model_doc_link": null,
  "setup_steps": [],
  "toolshim": false,
  "preserves_thinking": true,
  "emit_clear_thinking": false,
  "setup": null
})");
  // Masks out the file type bits, then requires owner read and write and nothing for group or
  // others.
  EXPECT_EQ(fs::status(folder_ / "custom_form.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto loaded = load_provider("custom_form");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_TRUE(loaded->editable);
  auto expected = *made;
  // The file states reasoning as false for models that did not set it, so the copy of the created
  // definition gets the same value before the two are compared.
  for (auto& m : expected.models) m.reasoning = false;
  EXPECT_EQ(loaded->config.to_file_text(), expected.to_file_text());
  EXPECT_EQ(loaded->config.models[0].context_limit, 8192u);
}

// Update works by id, so a new display name changes neither the file nor the key name. The same
// request object is reused and altered below, so each step starts from what the previous one left
// on disk.
TEST_F(CustomProviderStore, UpdateMergesModelsHeadersAndThinking) {
  auto p = params("Up");
  p.models = {provider::ModelInfo{.name = "keep", .context_limit = 4096, .output_token_cost = 2.0}, {.name = "drop"}};
  p.headers = std::map<std::string, std::string>{{"x-a", "1"}};
  ASSERT_TRUE(create_custom_provider(p).has_value());

  UpdateCustomProviderParams u{"custom_up", params("Up Renamed", "anthropic")};
  // Models are matched by name: "keep" arrives without a limit or cost and takes 4096 and 2.0 from
  // the stored entry, while "drop" goes because the new list lacks it.
  u.fields.models = {provider::ModelInfo{.name = "keep"}, {.name = "new"}};
  u.fields.api_key.reset();  // the stored key stays
  ASSERT_TRUE(update_custom_provider(u).has_value());
  auto after = load_provider("custom_up");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->config.display_name, "Up Renamed");
  // The description was made from the first display name, and a rename does not rebuild it.
  EXPECT_EQ(after->config.description, "Custom Up provider");
  ASSERT_EQ(after->config.models.size(), 2u);
  EXPECT_EQ(after->config.models[0].context_limit, 4096u);
  EXPECT_EQ(after->config.models[0].output_token_cost, 2.0);
  EXPECT_EQ(after->config.models[1].name, "new");
  EXPECT_EQ(after->config.headers, (std::map<std::string, std::string>{{"x-a", "1"}}));
  EXPECT_FALSE(after->config.preserves_thinking);  // the engine changed
  EXPECT_EQ(after->config.api_key_env, "CUSTOM_UP_API_KEY");

  // An empty map clears the headers, whereas leaving the field unset, as in the first update, kept
  // them.
  u.fields.headers = std::map<std::string, std::string>{};
  // Turning auth off also deletes the stored key, which sets up the refusal below.
  u.fields.requires_auth = false;
  ASSERT_TRUE(update_custom_provider(u).has_value());
  EXPECT_NE(file_text("custom_up").find("\"headers\": null"), std::string::npos);
  EXPECT_EQ(secret("CUSTOM_UP_API_KEY"), std::nullopt);

  u.fields.requires_auth = true;
  auto needs_key = update_custom_provider(u);
  ASSERT_FALSE(needs_key.has_value());
  EXPECT_EQ(needs_key.error().message(), "apiKey is required when auth is enabled and no secret is stored");
  // A key in the environment satisfies the requirement as well as a stored one does.
  ScopedEnv from_env("CUSTOM_UP_API_KEY", "sk-env");
  EXPECT_TRUE(update_custom_provider(u).has_value());

  u.id = "custom_missing";
  EXPECT_EQ(update_custom_provider(u).error().message(), "Provider not found: custom_missing");
}

TEST_F(CustomProviderStore, ABuiltInDefinitionOnlyGetsItsKey) {
  // Hides any value from the surrounding environment, so the key read back is the one this test
  // stores.
  ScopedEnv unset("OLLAMA_CLOUD_API_KEY", std::nullopt);
  // The other fields are filled in too, to show that for a shipped definition they are ignored and
  // no overriding file is written.
  UpdateCustomProviderParams u{"ollama_cloud", params("Whatever")};
  u.fields.api_key = "sk-cloud";
  ASSERT_TRUE(update_custom_provider(u).has_value());
  EXPECT_EQ(secret("OLLAMA_CLOUD_API_KEY"), "sk-cloud");
  EXPECT_FALSE(fs::exists(folder_ / "ollama_cloud.json"));
  auto loaded = load_provider("ollama_cloud");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->editable);
  // TearDown clears only the folder, so this secret would stay in the global config for later
  // tests.
  ASSERT_TRUE(config::Config::global().delete_secret("OLLAMA_CLOUD_API_KEY").has_value());
}

TEST_F(CustomProviderStore, RemoveDeletesTheFileAndOnlyItsOwnSecret) {
  ASSERT_TRUE(create_custom_provider(params("Gone")).has_value());
  // Belongs to no provider created here. The one made without auth has no key of its own, so
  // removing it must leave this secret in place.
  ASSERT_TRUE(config::Config::global().set_json_secret("SHARED_KEY", "keep").has_value());
  auto p = params("Borrowed");
  p.requires_auth = false;
  ASSERT_TRUE(create_custom_provider(p).has_value());

  ASSERT_TRUE(remove_custom_provider("custom_gone").has_value());
  EXPECT_FALSE(fs::exists(folder_ / "custom_gone.json"));
  EXPECT_EQ(secret("CUSTOM_GONE_API_KEY"), std::nullopt);
  ASSERT_TRUE(remove_custom_provider("custom_borrowed").has_value());
  EXPECT_EQ(secret("SHARED_KEY"), "keep");

  // A hand-made file may name the provider with any letter: its own key is upper-cased in full.
  DeclarativeProviderConfig own;
  // The sharp s upper-cases to "SS", which turns this name into STRASSE. ASCII-only upper-casing
  // would give a different key name, and the secret would stay behind.
  own.name = "stra\xc3\x9f" "e";
  own.display_name = "Strasse";
  own.base_url = "http://127.0.0.1:9/v1";
  own.api_key_env = "STRASSE_API_KEY";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // removal reads it. The folder exists already because of the creates above.
  std::ofstream(folder_ / "stra\xc3\x9f" "e.json") << own.to_file_text();
  ASSERT_TRUE(config::Config::global().set_json_secret("STRASSE_API_KEY", "sk-own").has_value());
  ASSERT_TRUE(remove_custom_provider("stra\xc3\x9f" "e").has_value());
  EXPECT_EQ(secret("STRASSE_API_KEY"), std::nullopt);
  EXPECT_FALSE(fs::exists(folder_ / "stra\xc3\x9f" "e.json"));

  EXPECT_EQ(remove_custom_provider("custom_gone").error().message(), "Provider not found: custom_gone");
  // An id with path parts is refused as invalid, not reported as missing, so it is not used to
  // build a path outside the folder.
  EXPECT_EQ(remove_custom_provider("../x").error().message(), "Invalid provider id: ../x");
  EXPECT_EQ(load_provider("").error().message(), "Invalid provider id: <empty>");
}

}  // namespace
}  // namespace tovan::provider_registry
