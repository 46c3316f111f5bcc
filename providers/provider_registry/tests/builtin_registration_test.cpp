/*
 * Checks the built-in provider kinds, first as plain entries and then through the shared registry.
 * The entry tests register the kinds into a local registry and call the check and the identity
 * resolver stored in an entry, with ScopedEnv setting the configuration they read. The Registry
 * tests go through init, whose registry outlives a test, so they begin with reset_registry and run
 * its coroutines to completion with run_task. Constructors and configured checks are installed
 * outside any one registry, so a test that installs one takes it out again before it ends.
 */
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/builtin_metadata.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::provider_registry {
namespace {

using scoped_env::ScopedEnv;

ProviderRegistry built_in() {
  ProviderRegistry r;
  register_builtin_providers(r);
  return r;
}

TEST(BuiltinRegistration, ThirtyTwoKindsWithTypesAndRefreshFlags) {
  (void)testing::root();
  auto r = built_in();
  // The size and the 32 distinct rows work together: the rows prove that no kind is missing, the
  // size that there is none besides them. A new kind needs a new row and a higher count.
  ASSERT_EQ(r.all().size(), 32u);
  struct Row {
    const char* name;
    ProviderType type;
    bool refresh;
  };
  const Row rows[] = {
      {"amp-acp", ProviderType::Builtin, false},       {"anthropic", ProviderType::Preferred, true},
      {"avian", ProviderType::Builtin, false},         {"azure_openai", ProviderType::Builtin, false},
      {"azure_foundry", ProviderType::Preferred, true}, {"chatgpt_codex", ProviderType::Preferred, false},
      {"claude-acp", ProviderType::Builtin, true},     {"claude-code", ProviderType::Preferred, false},
      {"codex-acp", ProviderType::Builtin, true},      {"copilot-acp", ProviderType::Builtin, true},
      {"codex", ProviderType::Preferred, false},       {"cursor-agent", ProviderType::Builtin, true},
      {"databricks", ProviderType::Preferred, true},   {"databricks_v2", ProviderType::Builtin, true},
      {"gcp_vertex_ai", ProviderType::Builtin, true},  {"gemini-cli", ProviderType::Builtin, false},
      {"gemini_oauth", ProviderType::Builtin, false},  {"github_copilot", ProviderType::Builtin, true},
      {"gondola", ProviderType::Builtin, false},       {"google", ProviderType::Preferred, true},
      {"huggingface", ProviderType::Preferred, false}, {"kimi_code", ProviderType::Preferred, true},
      {"litellm", ProviderType::Builtin, true},        {"nano-gpt", ProviderType::Preferred, true},
      {"ollama", ProviderType::Preferred, true},       {"openai", ProviderType::Preferred, true},
      {"openrouter", ProviderType::Preferred, true},   {"pi-acp", ProviderType::Builtin, true},
      {"snowflake", ProviderType::Builtin, false},     {"tetrate", ProviderType::Preferred, true},
      {"xai", ProviderType::Builtin, true},            {"xai_oauth", ProviderType::Preferred, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto it = r.all().find(row.name);
    ASSERT_NE(it, r.all().end());
    EXPECT_EQ(it->second.metadata.name, row.name);
    EXPECT_EQ(it->second.provider_type, row.type);
    EXPECT_EQ(it->second.supports_refresh, row.refresh);
    EXPECT_FALSE(it->second.toolshim);
    // Registration alone attaches no hook; the full build through init does that, as the count of
    // 8 further down shows.
    EXPECT_EQ(it->second.cleanup_hook, nullptr);
    EXPECT_FALSE(it->second.tls_settings.has_value());
  }
}

TEST(BuiltinRegistration, TlsSettingsAreCopiedIntoEveryEntry) {
  ProviderRegistry r;
  // Set before registration, since the entries receive the settings while they are being
  // registered.
  r.tls_settings = ProviderTlsSettings{std::nullopt, std::nullopt, "/ca.pem"};
  register_builtin_providers(r);
  for (const auto& [name, e] : r.all()) {
    ASSERT_TRUE(e.tls_settings.has_value()) << name;
    EXPECT_EQ(e.tls_settings->ca_cert_path, "/ca.pem");
  }
}

TEST(BuiltinRegistration, AcpAgentLooksUpItsAdapterProgram) {
  auto folder = testing::root() / "bin";
  std::filesystem::create_directories(folder);
  ScopedEnv paths("TOVAN_SEARCH_PATHS", "[\"" + folder.string() + "\"]");
  auto r = built_in();
  const auto& copilot = r.all().at("copilot-acp");
  EXPECT_FALSE((*copilot.configured_check)());
  auto missing = (*copilot.inventory_identity_resolver)();
  ASSERT_FALSE(missing.has_value());

  // The copilot-acp kind runs the "copilot" program, not one named after the kind.
  auto program = folder / "copilot";
  { std::ofstream(program) << "#!/bin/sh\n"; }
  // A file written by ofstream is not executable; owner_all adds the permission that makes it
  // count as a program.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // The same entry now answers yes, so the lookup is made at the time of the call and not kept
  // from registration.
  EXPECT_TRUE((*copilot.configured_check)());
  auto id = (*copilot.inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(id->provider_id, "copilot-acp");
  // The full path is the input, so the same program in another folder gives another identity.
  EXPECT_EQ(id->public_inputs.at("command"), program.string());
  EXPECT_TRUE(id->secret_inputs.empty());
}

// The custom headers change which inventory entry Anthropic uses only as an object of
// texts, whatever the order of its members; the default host is always in the identity.
TEST(AnthropicInventory, HostKeyAndHeadersMakeTheIdentity) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-ant");
  ScopedEnv host("ANTHROPIC_HOST", std::nullopt);
  auto r = built_in();
  // Resolves anew on each call, so the environment set in the inner scopes below takes effect
  // without building the registry again.
  auto identity = [&r] { return (*r.all().at("anthropic").inventory_identity_resolver)(); };
  std::optional<InventoryIdentity> plain;
  {
    ScopedEnv headers("ANTHROPIC_CUSTOM_HEADERS", std::nullopt);
    auto id = identity();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->public_inputs, (std::map<std::string, std::string>{{"host", "https://api.anthropic.com"}}));
    EXPECT_EQ(id->secret_inputs, (std::map<std::string, std::string>{{"api_key", "sk-ant"}}));
    plain = *id;
  }
  {
    // Lies over the outer, unset ANTHROPIC_HOST until the scope ends. The default host written out
    // must give the same identity as no host at all.
    ScopedEnv same_host("ANTHROPIC_HOST", "https://api.anthropic.com");
    EXPECT_EQ(identity().value(), *plain);
  }
  // The first two values differ only in member order and both come out sorted, X-A before X-B. The
  // last three are no JSON, an object with a number for a value, and an array; they leave no
  // headers input, and the identity still succeeds.
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {R"({"X-B":"2","X-A":"1"})", R"({"X-A":"1","X-B":"2"})"},
      {R"({"X-A":"1","X-B":"2"})", R"({"X-A":"1","X-B":"2"})"},
      {"X-A=1", std::nullopt},
      {R"({"X-A":1})", std::nullopt},
      {R"(["X-A"])", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    ScopedEnv headers("ANTHROPIC_CUSTOM_HEADERS", value);
    auto id = identity();
    ASSERT_TRUE(id.has_value());
    auto found = id->secret_inputs.find("headers");
    if (expected) {
      ASSERT_NE(found, id->secret_inputs.end());
      EXPECT_EQ(found->second, *expected);
    } else {
      EXPECT_EQ(found, id->secret_inputs.end());
    }
    EXPECT_FALSE(id->public_inputs.contains("headers"));
  }
}

// OpenAI's identity keeps the organization and project as configured, an empty one
// included, and a secret that is no text as its JSON.
TEST(OpenAiInventory, NamesAsConfiguredAndSecretsThatHoldSomething) {
  ScopedEnv host("OPENAI_HOST", std::nullopt);
  ScopedEnv path("OPENAI_BASE_PATH", std::nullopt);
  // Empty names and empty secrets part ways: the organization stays as an empty text, while the
  // empty API key below is left out.
  ScopedEnv organization("OPENAI_ORGANIZATION", "");
  ScopedEnv project("OPENAI_PROJECT", "p-1");
  ScopedEnv key("OPENAI_API_KEY", "");
  // Reads as a JSON number, not a text, and goes into the identity as 42. Anthropic's resolver
  // would drop such a value, as it takes only an object of texts.
  ScopedEnv headers("OPENAI_CUSTOM_HEADERS", "42");
  auto r = built_in();
  auto id = (*r.all().at("openai").inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(id->public_inputs, (std::map<std::string, std::string>{{"base_path", "v1/chat/completions"},
                                                                   {"host", "https://api.openai.com"},
                                                                   {"organization", ""},
                                                                   {"project", "p-1"}}));
  EXPECT_EQ(id->secret_inputs, (std::map<std::string, std::string>{{"custom_headers", "42"}}));
}

// Google's identity holds any key it can read, an empty one included; without one it
// still names the host.
TEST(GoogleInventory, AReadableKeyEvenEmptyIsInTheIdentity) {
  // The registry is built before the key is set, so the values seen below are read when the
  // resolver is called.
  auto r = built_in();
  auto identity = [&r] { return (*r.all().at("google").inventory_identity_resolver)(); };
  const std::pair<std::optional<std::string>, std::map<std::string, std::string>> cases[] = {
      {std::nullopt, {}},
      {"", {{"api_key", ""}}},
      {"g-key", {{"api_key", "g-key"}}},
  };
  for (const auto& [key, secrets] : cases) {
    ScopedEnv set("GOOGLE_API_KEY", key);
    auto id = identity();
    ASSERT_TRUE(id.has_value());
    // Unlike OpenAI's identity, which leaves out an empty key, this one tells an empty key from an
    // unset one.
    EXPECT_EQ(id->secret_inputs, secrets) << key.value_or("unset");
    EXPECT_TRUE(id->public_inputs.contains("host"));
  }
}

TEST(DefaultInventory, KeysOfTheKindMakeTheIdentity) {
  ScopedEnv key("AVIAN_API_KEY", "sk-1");
  ScopedEnv host("AVIAN_HOST", "");
  auto r = built_in();
  auto id = (*r.all().at("avian").inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->provider_family, "avian");
  // The input carries the name of the config key itself, AVIAN_API_KEY, where the Anthropic and
  // Google identities use the short name api_key.
  EXPECT_EQ(id->secret_inputs, (std::map<std::string, std::string>{{"AVIAN_API_KEY", "sk-1"}}));
  EXPECT_TRUE(id->public_inputs.empty());  // an empty value is left out
  EXPECT_TRUE((*r.all().at("avian").configured_check)());
}

// Azure AI Foundry's library decides whether it is configured: until it installs its check
// the kind is not; the identity keeps the settings as written and only secrets that hold
// something.
TEST(BuiltinInventory, AzureFoundryCheckIsItsLibrarysAndItsIdentityTheSettings) {
  auto r = built_in();
  const auto& entry = r.all().at("azure_foundry");
  // An endpoint is set, yet the first check below says no because nothing is installed: settings
  // alone do not count.
  ScopedEnv configured_endpoint("AZURE_FOUNDRY_ENDPOINT", "https://acct.services.ai.azure.com");
  install_configured_check("azure_foundry", nullptr);
  EXPECT_FALSE((*entry.configured_check)());
  bool answer = true;
  // The lambda refers to the local answer, so it must be removed before the test returns. Changing
  // answer afterwards shows that the result is asked for again and not remembered.
  install_configured_check("azure_foundry", std::make_shared<const ConfiguredCheck>([&answer] { return answer; }));
  EXPECT_TRUE((*entry.configured_check)());
  answer = false;
  EXPECT_FALSE((*entry.configured_check)());
  install_configured_check("azure_foundry", nullptr);

  // Hides the endpoint set above. The closing slash and space must come through unchanged.
  ScopedEnv endpoint("AZURE_FOUNDRY_ENDPOINT", "https://h/ ");
  ScopedEnv version("AZURE_FOUNDRY_API_VERSION", "");
  ScopedEnv model("AZURE_FOUNDRY_MODEL", std::nullopt);
  ScopedEnv key("AZURE_FOUNDRY_API_KEY", "");
  ScopedEnv token("AZURE_FOUNDRY_AD_TOKEN", "t-1");
  auto id = (*entry.inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value()) << id.error().message();
  // api_version is empty and stays; model is unset and has no entry. On the secret side the empty
  // API key is dropped, leaving the token.
  EXPECT_EQ(id->public_inputs, (std::map<std::string, std::string>{{"endpoint", "https://h/ "}, {"api_version", ""}}));
  EXPECT_EQ(id->secret_inputs, (std::map<std::string, std::string>{{"ad_token", "t-1"}}));
}

TEST(DefaultInventory, ConfiguredCheckSkipsKeysWithDefaults) {
  ScopedEnv host("DATABRICKS_HOST", std::nullopt);
  const std::vector<ConfigKey> with_default{ConfigKey::make("NEVER_SET_X", true, false, "d", true)};
  // A default stands in for a value that is set nowhere, and an empty list has nothing left to
  // satisfy, so both count as configured.
  EXPECT_TRUE(config_keys_configured(with_default));
  EXPECT_TRUE(config_keys_configured({}));
  EXPECT_FALSE(config_keys_configured({ConfigKey::make("DATABRICKS_HOST", true, false, std::nullopt, true)}));
  ScopedEnv secret("SOME_SECRET_KEY", "v");
  EXPECT_TRUE(config_keys_configured({ConfigKey::make("SOME_SECRET_KEY", true, true, std::nullopt, true)}));
}

TEST(Registry, LookupIsExactAndUnknownNamesAreReported) {
  init::reset_registry();
  auto found = loopback::run_task(init::get_from_registry("openai"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->metadata.display_name, "OpenAI");
  // Lookup does not fold case, and an empty name is reported like any other, as the prefix with
  // nothing after it.
  for (const char* name : {"OpenAI", ""}) {
    auto missing = loopback::run_task(init::get_from_registry(name));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), std::string("Unknown provider: ") + name);
  }
  auto created = loopback::run_task(init::create("nope", {}));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), "Unknown provider: nope");
}

TEST(Registry, ListingHasOnePairPerEntryAndTheBuildAttachesHooks) {
  init::reset_registry();
  auto list = loopback::run_task(init::providers());
  ASSERT_TRUE(list.has_value());
  std::set<std::string> names;
  for (const auto& [m, type] : *list) names.insert(m.name);
  // The set drops repeated names, so equal sizes mean that no name is listed twice.
  EXPECT_EQ(names.size(), list->size());
  EXPECT_TRUE(names.contains("ollama_cloud"));  // the predefined definition
  auto reg = loopback::run_task(init::get_registry());
  ASSERT_TRUE(reg.has_value());
  int hooks = 0;
  for (const auto& [name, e] : (*reg)->registry.all()) hooks += e.cleanup_hook ? 1 : 0;
  EXPECT_EQ(hooks, 8);
  EXPECT_EQ((*reg)->registry.all().at("ollama_cloud").provider_type, ProviderType::Declarative);
}

TEST(Registry, BuiltinKindWithoutItsLibraryFailsNamingIt) {
  init::reset_registry();
  // litellm is a known kind, so the failure differs from the unknown-provider text: the entry
  // exists but no constructor is installed for it.
  auto made = loopback::run_task(init::create("litellm", {}));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "The litellm provider is not available in this build.");

  struct Fake final : provider::Provider {
    std::string_view get_name() const override { return "fake"; }
    // Present only to make the class complete; the test never streams. The co_return makes it a
    // coroutine, as its Task result needs.
    Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(const provider::ModelConfig&, std::string,
                                                                        std::vector<conversation::Message>,
                                                                        std::vector<provider::ToolDefinition>) override {
      co_return std::unexpected(provider::ProviderError::server_error("unused"));
    }
  };
  // The registry is not reset in between, so create looks for the constructor when it is called.
  install_builtin_constructor("litellm", immediate_constructor([](auto&&...) -> Result<ProviderPtr> {
                                return std::make_shared<Fake>();
                              }));
  auto now = loopback::run_task(init::create("litellm", {}));
  // Taken out before the assertions, because a failing ASSERT leaves the test at once and the fake
  // would stay installed for later tests.
  uninstall_builtin_constructor("litellm");
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ((*now)->get_name(), "fake");
}

TEST(Registry, IncompleteClientCertificatePairStopsTheBuild) {
  // Drops the registry so that the next get_registry builds one and reads the variables set below.
  init::reset_registry();
  ScopedEnv cert("TOVAN_CLIENT_CERT_PATH", "/c.pem");
  ScopedEnv key("TOVAN_CLIENT_KEY_PATH", std::nullopt);
  auto reg = loopback::run_task(init::get_registry());
  ASSERT_FALSE(reg.has_value());
  // The build puts its own prefix before the message; load_tls_settings, called directly below,
  // returns it bare.
  EXPECT_EQ(reg.error().message(),
            "failed to load provider TLS config: Client certificate provided (TOVAN_CLIENT_CERT_PATH) but no private "
            "key (TOVAN_CLIENT_KEY_PATH)");
  {
    ScopedEnv no_cert("TOVAN_CLIENT_CERT_PATH", std::nullopt);
    ScopedEnv only_key("TOVAN_CLIENT_KEY_PATH", "/k.pem");
    EXPECT_EQ(init::load_tls_settings().error().message(),
              "Client private key provided (TOVAN_CLIENT_KEY_PATH) but no certificate (TOVAN_CLIENT_CERT_PATH)");
    // Hides only_key, so now neither half of the pair is set and the CA file alone is enough.
    ScopedEnv no_key("TOVAN_CLIENT_KEY_PATH", std::nullopt);
    ScopedEnv ca("TOVAN_CA_CERT_PATH", "/ca.pem");
    auto only_ca = init::load_tls_settings();
    // Two layers: the outer result says the load worked, the inner optional that there are
    // settings at all.
    ASSERT_TRUE(only_ca.has_value() && only_ca->has_value());
    EXPECT_EQ((*only_ca)->ca_cert_path, "/ca.pem");
    EXPECT_FALSE((*only_ca)->client_cert_path.has_value());
  }
}

TEST(Metadata, DeprecationsSetupAndKeyFlags) {
  EXPECT_EQ(metadata::claude_code().deprecation->replacement, "claude-acp");
  EXPECT_EQ(metadata::gemini_cli().deprecation->replacement, "gemini_oauth");
  EXPECT_FALSE(metadata::gemini_oauth().deprecation.has_value());
  auto codex = metadata::codex();
  // Keys are compared by position, so their order in the metadata matters here, as does that of
  // the models below.
  EXPECT_EQ(codex.config_keys[1], ConfigKey::make("CODEX_SKIP_GIT_CHECK", false, false, "false", true));
  auto copilot = metadata::github_copilot();
  EXPECT_TRUE(copilot.config_keys[0].oauth_flow && copilot.config_keys[0].device_code_flow);
  EXPECT_FALSE(copilot.config_keys[0].primary);
  EXPECT_EQ(metadata::xai_oauth().known_models, metadata::xai().known_models);
  EXPECT_EQ(metadata::openai().known_models.size(), 34u);
  EXPECT_EQ(metadata::openai().known_models[25].name, "Nimbra Lite");
  EXPECT_FALSE(metadata::avian().setup.has_value());
  auto kimi = metadata::kimi_code();
  EXPECT_EQ(kimi.setup_steps.size(), 3u);
  // Steps and a setup record are separate things: kimi_code has three steps and no record.
  EXPECT_FALSE(kimi.setup.has_value());
  auto cursor = metadata::cursor_agent();
  ASSERT_TRUE(cursor.setup.has_value());
  EXPECT_EQ(cursor.setup->category, "agent");
  EXPECT_FALSE(cursor.setup->acp);
  EXPECT_EQ(metadata::copilot_acp().setup->aliases,
            (std::vector<std::string>{"copilot-acp", "github_copilot", "github_copilot_cli"}));
  EXPECT_EQ(metadata::huggingface().setup->aliases, (std::vector<std::string>{"huggingface", "hf"}));
  EXPECT_EQ(metadata::azure_openai().setup->field_overrides.size(), 4u);
  EXPECT_EQ(metadata::databricks().default_model, "databricks-claude-sonnet-4");
  EXPECT_EQ(metadata::litellm(), metadata::litellm());
}

}  // namespace
}  // namespace tovan::provider_registry
