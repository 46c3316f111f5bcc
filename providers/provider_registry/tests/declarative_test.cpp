/*
 * Follows a provider definition from JSON text to a usable provider: parsing, environment
 * variables, registration, construction for an engine, and loading user files into the registry.
 * Construction ends by handing the assembled parts to a finisher installed for the engine's kind;
 * Capture installs one that keeps the parts, so tests can inspect them without a real engine.
 * Finishers and the registry behind init are shared by the whole process, so tests undo what they
 * install and reset what they load. Most cases depend on environment variables, which ScopedEnv
 * sets or clears for the length of a scope.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "registry_fixture.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/env_resolution.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::provider_registry {
namespace {

using scoped_env::ScopedEnv;

// Uses EXPECT because a fatal assertion cannot return from a function with a result. After a
// failed parse the caller goes on with a default definition, so later failures in the same test
// may just follow from this one.
DeclarativeProviderConfig def(std::string json) {
  auto d = DeclarativeProviderConfig::parse(json);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return d ? std::move(*d) : DeclarativeProviderConfig{};
}

// Captures what a constructor hands over.
struct Capture {
  // Stays empty until a constructor gets as far as the finisher, and then holds the parts of the
  // latest successful hand-over.
  std::optional<DeclarativeClientParts> parts;
  DeclarativeKind kind;
  // The installed callback holds this object's address, so a Capture must stay where it was built
  // and is meant to live as a local variable for the length of one test.
  explicit Capture(DeclarativeKind k) : kind(k) {
    install_provider_finisher(k, std::make_shared<const ProviderFinisher>([this](DeclarativeClientParts p) -> Result<ProviderPtr> {
      // The parameter is moved from here, so the name below is read from the stored copy.
      parts.emplace(std::move(p));
      return std::make_shared<testing::FakeProvider>(parts->definition.name);
    }));
  }
  // Without this the shared table would keep a callback into a dead object, and the test that
  // expects no Ollama finisher would find one.
  ~Capture() { uninstall_provider_finisher(kind); }
};

TEST(DeclarativeReading, EngineSpellingsThinkingDefaultAndBlankLinks) {
  struct Case {
    const char* extra;
    ProviderEngine engine;
    bool preserves_thinking;
  };
  // Each engine has a short and a "_compatible" spelling that mean the same. When
  // preserves_thinking is missing it becomes true for OpenAI and false for the others, and an
  // explicit value wins either way.
  for (const auto& c : std::vector<Case>{{R"("engine":"openai")", ProviderEngine::OpenAI, true},
                                         {R"("engine":"openai_compatible")", ProviderEngine::OpenAI, true},
                                         {R"("engine":"openai","preserves_thinking":false)", ProviderEngine::OpenAI, false},
                                         {R"("engine":"ollama_compatible")", ProviderEngine::Ollama, false},
                                         {R"("engine":"anthropic_compatible")", ProviderEngine::Anthropic, false},
                                         {R"("engine":"anthropic","preserves_thinking":true)", ProviderEngine::Anthropic, true}}) {
    auto d = DeclarativeProviderConfig::parse(std::string(R"({"name":"n","display_name":"N","base_url":"u","models":[],)") +
                                              c.extra + "}");
    ASSERT_TRUE(d.has_value()) << c.extra << ": " << d.error().message();
    EXPECT_EQ(d->engine, c.engine) << c.extra;
    EXPECT_EQ(d->preserves_thinking, c.preserves_thinking) << c.extra;
  }
  // Spelling is exact, so "OpenAI" is refused. A null for preserves_thinking is refused as well:
  // to get the default, the key has to be left out.
  for (const char* bad : {R"("engine":"OpenAI")", R"("engine":"openai","preserves_thinking":null)"}) {
    auto d = DeclarativeProviderConfig::parse(std::string(R"({"name":"n","display_name":"N","base_url":"u","models":[],)") +
                                              bad + "}");
    EXPECT_FALSE(d.has_value()) << bad;
  }
  auto wrong = DeclarativeProviderConfig::parse(R"({"name":"n","engine":"OpenAI","display_name":"N","base_url":"u","models":[]})");
  EXPECT_EQ(wrong.error().message(),
            "unknown variant `OpenAI`, expected one of `openai`, `openai_compatible`, `ollama`, `ollama_compatible`, "
            "`anthropic`, `anthropic_compatible`");
  // A link made of nothing but white space counts as unset, while one with real text keeps its
  // outer spaces.
  auto blank = def(R"({"name":"n","engine":"ollama","display_name":"N","base_url":"u","models":[],"model_doc_link":" \t "})");
  EXPECT_EQ(blank.model_doc_link, std::nullopt);
  auto spaced = def(R"({"name":"n","engine":"ollama","display_name":"N","base_url":"u","models":[],"model_doc_link":" x "})");
  EXPECT_EQ(spaced.model_doc_link, " x ");
  // This reader trims its input, unlike the JSON parser above, which refuses anything but the
  // listed spellings.
  EXPECT_EQ(provider_engine_from_str(" ollama_compatible "), ProviderEngine::Ollama);
  EXPECT_EQ(provider_engine_from_str("claude").error().message(), "Invalid provider type: claude");
}

// The set-up record: its eleven keys only, exact enumeration spellings, null only where a
// text may be unset, and the first missing required key reported in its order.
TEST(DeclarativeReading, SetupRecordsAreReadStrictly) {
  // Left open after "setup": so that a case can append any value. In "}}" the first brace closes
  // the set-up record and the second the definition.
  const std::string head = R"({"name":"n","engine":"openai","display_name":"N","base_url":"u","models":[],"setup":)";
  const std::string base = R"("category":"model","setup_method":"single_api_key","group":"additional")";
  auto minimal = def(head + "{" + base + "}}");
  ASSERT_TRUE(minimal.setup.has_value());
  // Compares the whole record, so the fields not given here must also have their defaults.
  EXPECT_EQ(*minimal.setup, (provider::ProviderSetupMetadata{.category = "model", .setup_method = "single_api_key",
                                                              .group = "additional"}));
  // Strictness stops at the top level of the record: the unknown "extra" and "more" inside nested
  // objects are ignored, while an unknown "colour" next to "category" is refused below. docs_url
  // may be null because it is an optional text.
  auto full = def(head + "{" + base +
                  R"(,"docs_url":null,"setup_capabilities":{"install":true,"auth":false,"auth_status":true,"extra":1},)"
                  R"("field_overrides":[{"key":"H","label":"Host URL","more":2}]}})");
  EXPECT_EQ(full.setup->docs_url, std::nullopt);
  EXPECT_TRUE(full.setup->setup_capabilities.install);
  EXPECT_TRUE(full.setup->setup_capabilities.auth_status);
  ASSERT_EQ(full.setup->field_overrides.size(), 1u);
  EXPECT_EQ(full.setup->field_overrides[0].placeholder, std::nullopt);
  // What is written reads back the same.
  auto again = DeclarativeProviderConfig::from_json(full.to_json());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  // Guards to_json and from_json together: a field written under a name or form the strict reader
  // refuses would fail here.
  EXPECT_EQ(again->setup, full.setup);

  // The second row lacks both category and group, and category is reported because it comes first.
  // Null is refused for a list, a flag and an object alike, so these have to be left out to get
  // their defaults.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"category":"model","setup_method":"single_api_key"})", "missing field `group` in setup"},
      {R"({"setup_method":"single_api_key"})", "missing field `category` in setup"},
      {"{" + base + R"(,"colour":"red"})",
       "unknown field `colour`, expected one of `category`, `acp`, `setup_method`, `group`, `docs_url`, `aliases`, "
       "`native_connect_query`, `binary_name`, `setup_capabilities`, `show_only_when_installed`, `field_overrides`"},
      {R"({"category":"model","setup_method":"Single_Api_Key","group":"default"})",
       "unknown variant `Single_Api_Key`, expected one of `none`, `single_api_key`, `config_fields`, "
       "`host_with_oauth_fallback`, `oauth_browser`, `oauth_device_code`, `cloud_credentials`, `local`, `cli_auth`"},
      {R"({"category":"vendor","setup_method":"none","group":"default"})",
       "unknown variant `vendor`, expected one of `agent`, `model`"},
      {R"({"category":"model","setup_method":"none","group":"main"})",
       "unknown variant `main`, expected one of `default`, `additional`"},
      {"{" + base + R"(,"setup_capabilities":{"install":true,"auth":true}})", "missing field `auth_status` in setup_capabilities"},
      {"{" + base + R"(,"aliases":null})", "invalid type for `aliases` in setup: expected an array of strings"},
      {"{" + base + R"(,"acp":null})", "invalid type for `acp` in setup: expected a boolean"},
      {"{" + base + R"(,"setup_capabilities":null})", "invalid type for `setup_capabilities` in setup: expected an object"},
  };
  for (const auto& [setup, message] : refused) {
    auto d = DeclarativeProviderConfig::parse(head + setup + "}");
    ASSERT_FALSE(d.has_value()) << setup;
    // Looks for the message inside the error, so text added around it does not matter.
    EXPECT_NE(d.error().message().find(message), std::string::npos) << d.error().message();
  }
}

TEST(EnvResolution, PlaceholdersDefaultsAndRequiredVariables) {
  (void)testing::root();
  ScopedEnv unset("RES_HOST", std::nullopt);
  std::vector<EnvVarConfig> vars{{"RES_HOST", std::nullopt, "http://d", false, false, std::nullopt}};
  EXPECT_EQ(*expand_env_placeholders("${RES_HOST}/v1/${RES_HOST}", vars), "http://d/v1/http://d");
  vars[0].default_value.reset();
  // With no value and no default, an optional placeholder stays in the text as written, so the
  // result is not an error and nothing is cut out.
  EXPECT_EQ(*expand_env_placeholders("${RES_HOST}/v1", vars), "${RES_HOST}/v1");
  vars[0].required = true;
  EXPECT_EQ(expand_env_placeholders("${RES_HOST}/v1", vars).error().message(),
            "Required environment variable RES_HOST is not set");
  // The required variable is still unset here, yet the call succeeds: it is looked at only when
  // its placeholder occurs in the text.
  EXPECT_TRUE(expand_env_placeholders("no placeholder", vars).has_value());
  // Nested over the earlier scope for the same variable. Locals are destroyed in reverse order, so
  // this one is undone first and the original value comes back last.
  ScopedEnv set("RES_HOST", "http://x");
  EXPECT_EQ(*expand_env_placeholders("${RES_HOST}/v1", vars), "http://x/v1");
}

// A declared variable whose name ends in _STREAMING sets supports_streaming, and "true" counts in
// any case. At first S_STREAMING gives true from the environment and _STREAMING gives true from
// its default, so the definition's false is overridden.
TEST(EnvResolution, StreamingVariablesOverrideTheDefinition) {
  auto d = def(R"({"name":"s","engine":"openai","display_name":"S","base_url":"u","supports_streaming":false,
                   "env_vars":[{"name":"S_STREAMING"},{"name":"_STREAMING","default":"TRUE"},{"name":"x_streaming"}]})");
  ScopedEnv a("S_STREAMING", "TrUe");
  ScopedEnv b("_STREAMING", std::nullopt);
  ASSERT_TRUE(resolve_env_vars(d).has_value());
  EXPECT_EQ(d.supports_streaming, true);
  // The environment now beats the default "TRUE", and a value other than true turns streaming off;
  // it is not skipped.
  ScopedEnv off("_STREAMING", "no");
  ASSERT_TRUE(resolve_env_vars(d).has_value());
  EXPECT_EQ(d.supports_streaming, false);  // the last one wins
  // S_STREAMING is still set at this point, so the placeholder could be filled. It stays because
  // the definition does not declare the variable.
  auto plain = def(R"({"name":"s","engine":"openai","display_name":"S","base_url":"${S_STREAMING}"})");
  ASSERT_TRUE(resolve_env_vars(plain).has_value());
  EXPECT_EQ(plain.base_url, "${S_STREAMING}");  // no env_vars: nothing happens
}

TEST(CustomRegistration, KindChoiceMetadataAndKeys) {
  ProviderRegistry r;
  // A custom definition starts from its engine's key list. Here that is eight OpenAI keys, with
  // the first replaced by ACME_KEY, plus ACME_REGION, which makes nine.
  register_declarative(r, def(R"({"name":"acme","engine":"openai","display_name":"Acme","base_url":"http://a",
      "api_key_env":"ACME_KEY","requires_auth":true,
      "models":[{"name":"m1","resolved_model":"x"}],
      "env_vars":[{"name":"ACME_REGION","required":true}]})"),
                       ProviderType::Custom);
  const auto& e = r.all().at("acme");
  EXPECT_EQ(e.metadata.description, "Custom Acme provider");
  // No default model is given, so the first listed one is taken.
  EXPECT_EQ(e.metadata.default_model, "m1");
  ASSERT_EQ(e.metadata.known_models.size(), 1u);
  // The known model is a reduced copy: resolved_model is dropped, and the missing cache flag
  // becomes a definite false.
  EXPECT_FALSE(e.metadata.known_models[0].resolved_model.has_value());
  EXPECT_EQ(e.metadata.known_models[0].supports_cache_control, false);
  // The OpenAI keys with the first secret key replaced in place, then the declared variable.
  ASSERT_EQ(e.metadata.config_keys.size(), 9u);
  EXPECT_EQ(e.metadata.config_keys[0], ConfigKey::make("ACME_KEY", false, true, std::nullopt, true));
  EXPECT_EQ(e.metadata.config_keys[1].name, "OPENAI_BASE_URL");
  EXPECT_EQ(e.metadata.config_keys[8], ConfigKey::make("ACME_REGION", true, false, std::nullopt, true));
  EXPECT_FALSE(e.supports_refresh);

  // Without auth the engine's secret key is removed and the named key is not put in its place:
  // eight OpenAI keys less one leaves seven.
  register_declarative(r, def(R"({"name":"acme2","engine":"openai","display_name":"A","base_url":"u",
      "api_key_env":"K","requires_auth":false})"), ProviderType::Custom);
  for (const auto& k : r.all().at("acme2").metadata.config_keys) EXPECT_NE(k.name, "OPENAI_API_KEY");
  EXPECT_EQ(r.all().at("acme2").metadata.config_keys.size(), 7u);

  // A predefined definition is treated differently: it lists just its own key, not the engine's.
  // The key appears even though auth is not required, and it is marked optional by the first
  // false.
  register_declarative(r, def(R"({"name":"pre","engine":"anthropic","display_name":"P","base_url":"u",
      "api_key_env":"PRE_KEY","requires_auth":false,"dynamic_models":true})"), ProviderType::Declarative);
  EXPECT_EQ(r.all().at("pre").metadata.config_keys,
            (std::vector<ConfigKey>{ConfigKey::make("PRE_KEY", false, true, std::nullopt, true)}));
  // Follows dynamic_models, which is true here; the first entry left it out and does not support
  // refresh.
  EXPECT_TRUE(r.all().at("pre").supports_refresh);

  struct Case {
    const char* json;
    DeclarativeKind kind;
  };
  // "huggingface" is looked for first, as name or as catalog id, and wins over "ollama_cloud" in
  // either place. "ollama_cloud" has its own kind only with the OpenAI engine and in exact lower
  // case; with another engine or spelling the engine alone decides.
  for (const auto& c : std::vector<Case>{
           {R"({"name":"huggingface","engine":"openai","catalog_provider_id":"ollama_cloud"})", DeclarativeKind::HuggingFace},
           {R"({"name":"ollama_cloud","engine":"openai","catalog_provider_id":"huggingface"})", DeclarativeKind::HuggingFace},
           {R"({"name":"ollama_cloud","engine":"anthropic"})", DeclarativeKind::Anthropic},
           {R"({"name":"Ollama_Cloud","engine":"openai"})", DeclarativeKind::OpenAiCompatible},
           {R"({"name":"ollama_cloud","engine":"openai"})", DeclarativeKind::OllamaCloud},
           {R"({"name":"x","engine":"ollama"})", DeclarativeKind::Ollama}}) {
    // Adds the two fields the rows leave out, then goes through the real parser so that engine
    // spellings and defaults apply.
    auto j = Json::parse(c.json);
    j["display_name"] = "D";
    j["base_url"] = "u";
    EXPECT_EQ(declarative_kind(def(j.dump())), c.kind) << c.json;
  }
}

TEST(CustomRegistration, IdentityFollowsTheResolvedDefinition) {
  ScopedEnv key("IDENT_KEY", std::nullopt);
  ScopedEnv region("IDENT_REGION", std::nullopt);
  ProviderRegistry r;
  // Registering succeeds although a required variable is missing, because nothing is resolved
  // until the identity is asked for.
  register_declarative(r, def(R"({"name":"ident","engine":"ollama","display_name":"I",
      "base_url":"http://${IDENT_REGION}/v1","api_key_env":"IDENT_KEY","headers":{"b":"2","a":"1"},
      "models":[{"name":"m\"1"}],"dynamic_models":false,"auth":{"command":"tok","args":["-x"]},
      "env_vars":[{"name":"IDENT_REGION","required":true}]})"),
                       ProviderType::Custom);
  const auto& e = r.all().at("ident");
  // The resolver reads the environment anew on each call. The same entry therefore fails now,
  // succeeds once the region is set, and gains the key later without being registered again.
  auto failed = (*e.inventory_identity_resolver)();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Required environment variable IDENT_REGION is not set");

  ScopedEnv set_region("IDENT_REGION", "eu");
  auto id = (*e.inventory_identity_resolver)();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->provider_family, "ollama");
  EXPECT_EQ(id->public_inputs.at("base_url"), "http://eu/v1");
  // Headers come out sorted by name although the definition lists "b" first, so their order in the
  // file does not change the identity.
  EXPECT_EQ(id->public_inputs.at("headers"), R"({"a":"1","b":"2"})");
  // Model names are encoded as a JSON array, so the quote inside the name is escaped and a name
  // cannot be mistaken for two.
  EXPECT_EQ(id->public_inputs.at("models"), R"(["m\"1"])");
  EXPECT_EQ(id->public_inputs.at("dynamic_models"), "false");
  // The command's arguments are kept among the secret inputs, not the public ones.
  EXPECT_EQ(id->secret_inputs.at("auth_args"), R"(["-x"])");
  // An unset key is left out of the identity, not treated as an error; that check belongs to
  // construction.
  EXPECT_FALSE(id->secret_inputs.contains("IDENT_KEY"));
  ScopedEnv set_key("IDENT_KEY", "sk");
  EXPECT_EQ((*e.inventory_identity_resolver)()->secret_inputs.at("IDENT_KEY"), "sk");
}

// Each row is refused with one exact message. Some rows break more than one rule on purpose, which
// fixes the order of the checks.
TEST(DeclarativeConstruction, SharedChecksInTheirOrder) {
  ScopedEnv key("DC_KEY", std::nullopt);
  Capture capture(DeclarativeKind::Anthropic);
  // Runs the asynchronous constructor to its end, so the cases can look at a plain result.
  auto build = [](const std::string& json) {
    return loopback::run_task(construct_anthropic_provider(def(json), std::nullopt));
  };
  const std::string base = R"("engine":"anthropic","display_name":"D","base_url":"http://127.0.0.1:1")";
  struct Case {
    std::string json;
    std::string message;
  };
  // The first row has a bad header name and also no static models, and the header is reported. The
  // third has both a key and a command while DC_KEY is unset, and the conflict is reported before
  // the missing key is looked for.
  for (const auto& c : std::vector<Case>{
           {R"({"name":"a",)" + base + R"(,"dynamic_models":false,"session_id_header_override":"bad name"})",
            "invalid HTTP header name: bad name"},
           {R"({"name":"a",)" + base + R"(,"dynamic_models":false})",
            "Provider 'a' has dynamic_models: false but no static models listed; at least one entry in `models` is "
            "required."},
           {R"({"name":"a",)" + base + R"(,"api_key_env":"DC_KEY","auth":{"command":"x"}})",
            "Provider 'a' sets both `api_key_env` and `auth.command`; these are mutually exclusive."},
           {R"({"name":"a",)" + base + R"(,"api_key_env":"DC_KEY","requires_auth":true})",
            "missing required key DC_KEY: Configuration value not found: DC_KEY"},
           {R"({"name":"a",)" + base + R"(,"supports_streaming":false})",
            "Anthropic provider does not support non-streaming mode. All Claude models support streaming. Please "
            "remove 'supports_streaming: false' from your provider configuration."},
       }) {
    auto r = build(c.json);
    ASSERT_FALSE(r.has_value()) << c.json;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // None of the refused definitions got as far as the finisher.
  EXPECT_FALSE(capture.parts.has_value());
}

TEST(DeclarativeConstruction, AnthropicHeadersAndKeyReachTheWire) {
  loopback::Server server;
  server.reply(loopback::Reply::json(200, "{}"));
  server.reply(loopback::Reply::json(200, "{}"));
  // Set before construction, where the key is read and turned into the client's authentication.
  ScopedEnv key("DCA_KEY", "sk-live");
  Capture capture(DeclarativeKind::Anthropic);
  // The definition gives its own version header in different letter case and a value with a tab.
  // JSON decodes \t to a real tab, which is allowed inside a header value.
  auto made = loopback::run_task(construct_anthropic_provider(
      def(R"({"name":"claudeish","engine":"anthropic","display_name":"C","base_url":")" + server.url() +
          R"(","api_key_env":"DCA_KEY","preserves_thinking":true,"headers":{"Anthropic-Version":"2099-01-01","X-A":"b\tc"}})"),
      std::nullopt));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ((*made)->get_name(), "claudeish");
  ASSERT_TRUE(capture.parts.has_value());
  EXPECT_TRUE(capture.parts->preserve_thinking_context);
  // Both are defaults, since the definition names neither a session header nor a timeout.
  EXPECT_EQ(capture.parts->session_id_header, "agent-session-id");
  EXPECT_EQ(capture.parts->client.timeout(), std::chrono::seconds(600));
  // Sends a real request through the captured client, because headers merged while building the
  // client show their final form only on the wire.
  auto sent = loopback::run_task(capture.parts->client.api_get(capture.parts->client.request("v1/models")));
  ASSERT_TRUE(sent.has_value());
  auto req = server.request(0);
  EXPECT_EQ(req.header("x-api-key"), "sk-live");
  EXPECT_EQ(req.header("anthropic-version"), "2099-01-01");
  // Looking up one header would hide a duplicate, so the raw list is counted. The definition's
  // version must replace the default one, not be sent beside it.
  int versions = 0;
  for (const auto& [n, v] : req.headers) versions += http::iequals(n, "anthropic-version") ? 1 : 0;
  EXPECT_EQ(versions, 1);

  // JSON decodes \n to a real line break, which would split the header, so construction fails and
  // does not send a changed value.
  auto bad = loopback::run_task(construct_anthropic_provider(
      def(R"({"name":"c","engine":"anthropic","display_name":"C","base_url":"u","headers":{"X":"a\nb"}})"), std::nullopt));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "failed to parse header value");
}

TEST(DeclarativeConstruction, OllamaBaseUrls) {
  Capture capture(DeclarativeKind::Ollama);
  struct Case {
    const char* base_url;
    const char* host;
  };
  for (const auto& c : std::vector<Case>{{"localhost", "http://localhost:11434/"},
                                         {"127.0.0.1:8080", "http://127.0.0.1:8080/"},
                                         {"[::1]", "http://[::1]:11434/"},
                                         {"LocalHost", "http://localhost:11434/"},
                                         {"http://localhost", "http://localhost/"},
                                         {"gpu-box", "http://gpu-box/"}}) {
    auto j = Json{{"name", "o"}, {"engine", "ollama"}, {"display_name", "O"}, {"base_url", c.base_url}};
    auto made = loopback::run_task(construct_ollama_provider(def(j.dump()), std::nullopt));
    ASSERT_TRUE(made.has_value()) << c.base_url << ": " << made.error().message();
    // The captured parts are replaced on each pass, so this reads the client of the current row.
    EXPECT_EQ(capture.parts->client.host(), c.host);
  }
  auto empty = loopback::run_task(construct_ollama_provider(
      def(R"({"name":"o","engine":"ollama","display_name":"O","base_url":""})"), std::nullopt));
  ASSERT_FALSE(empty.has_value());
  // Only the start of the message is fixed; the reason after it is left open.
  EXPECT_TRUE(empty.error().message().starts_with("Invalid base URL '': ")) << empty.error().message();
  // The failed call above handed over nothing, so these are still the parts of the last good row.
  EXPECT_TRUE(capture.parts->ollama_settings.has_value());
}

TEST(DeclarativeConstruction, HuggingFaceTargetAndAuthentication) {
  Capture capture(DeclarativeKind::HuggingFace);
  // Clears a token from the surrounding environment that could otherwise stand in for the missing
  // key in the last case.
  ScopedEnv hf("HF_TOKEN", std::nullopt);
  ScopedEnv key("HFD_KEY", "");
  auto made = loopback::run_task(construct_huggingface_provider(
      def(R"({"name":"huggingface","engine":"openai","display_name":"H","base_url":"https://u:p@router.example:443/v1/chat/completions?provider=fast#frag",
              "api_key_env":"HFD_KEY","requires_auth":true,"supports_streaming":false})"),
      std::nullopt));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  EXPECT_EQ(capture.parts->client.host(), "https://router.example/v1");
  EXPECT_EQ(capture.parts->endpoint_prefix, "");
  // The query is kept apart from the base and put back after the path, so "models" gives
  // /v1/models?provider=fast.
  EXPECT_EQ(*capture.parts->client.build_url("models"), "https://router.example/v1/models?provider=fast");

  // With base_path given, the path in base_url is dropped and just the origin remains, including
  // port 8080 because it is not the default for http. "/a/b/" loses its leading slash and becomes
  // the endpoint prefix.
  auto with_path = loopback::run_task(construct_huggingface_provider(
      def(R"({"name":"huggingface","engine":"openai","display_name":"H","base_url":"http://h:8080/ignored",
              "base_path":"/a/b/","requires_auth":false})"),
      std::nullopt));
  ASSERT_TRUE(with_path.has_value());
  EXPECT_EQ(capture.parts->client.host(), "http://h:8080");
  EXPECT_EQ(capture.parts->endpoint_prefix, "a/b/");

  ScopedEnv no_key("HFD_KEY", std::nullopt);
  // A missing key gives the advice on signing in here, in place of the general "missing required
  // key" message of the shared checks.
  auto none = loopback::run_task(construct_huggingface_provider(
      def(R"({"name":"huggingface","engine":"openai","display_name":"H","base_url":"https://h",
              "api_key_env":"HFD_KEY","requires_auth":true})"),
      std::nullopt));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "Hugging Face token is not configured. Sign in from Settings > Auth or configure HF_TOKEN.");
}

// Depends on no finisher being installed for Ollama: no Capture is alive here, and linking the
// engine into this test program would change the result. The definition itself is valid, so the
// missing finisher is what stops it.
TEST(DeclarativeConstruction, WithoutTheEngineLibraryTheErrorNamesIt) {
  auto made = loopback::run_task(
      construct_ollama_provider(def(R"({"name":"o","engine":"ollama","display_name":"O","base_url":"localhost"})"),
                                std::nullopt));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "The Ollama provider is not available in this build.");
}

TEST(CustomProviders, UserFilesReplaceAndRefreshRemovesCustomEntries) {
  // Drops anything loaded earlier, so the first lookup below reads the files written here without
  // needing a refresh.
  init::reset_registry();
  auto dir = custom_providers_dir();
  ASSERT_TRUE(dir.has_value());
  // No create call has run, so the folder has to be made by hand before files are written into it.
  std::filesystem::create_directories(*dir);
  { std::ofstream(*dir / "a.json") << R"({"name":"custom_acme","engine":"openai","display_name":"Acme","base_url":"u"})"; }
  { std::ofstream(*dir / "b.json") << R"({"name":"openai","engine":"anthropic","display_name":"Mine","base_url":"u"})"; }
  // What counts is the name inside the file, not the file's own name: b.json declares "openai" and
  // so replaces the predefined provider, even with a different engine.
  auto openai = loopback::run_task(init::get_from_registry("openai"));
  ASSERT_TRUE(openai.has_value());
  EXPECT_EQ(openai->provider_type, ProviderType::Custom);
  EXPECT_EQ(openai->metadata.display_name, "Mine");
  EXPECT_TRUE(loopback::run_task(init::get_from_registry("custom_acme")).has_value());

  std::filesystem::remove(*dir / "a.json");
  // Deleting the file is not enough; its entry goes from the registry when the refresh rebuilds
  // the custom ones.
  ASSERT_TRUE(loopback::run_task(init::refresh_custom_providers()).has_value());
  EXPECT_FALSE(loopback::run_task(init::get_from_registry("custom_acme")).has_value());

  { std::ofstream(*dir / "c.json") << "{ not json"; }
  { std::ofstream(*dir / "d.json") << R"({"name":"custom_x","engine":"openai","display_name":"X","base_url":"u"})"; }
  // One bad file hides only itself: the other files and the predefined definitions stay.
  ASSERT_TRUE(loopback::run_task(init::refresh_custom_providers()).has_value());
  EXPECT_TRUE(loopback::run_task(init::get_from_registry("custom_x")).has_value());
  EXPECT_TRUE(loopback::run_task(init::get_from_registry("ollama_cloud")).has_value());
  // The refresh reported success despite the bad file, so this is where the reason is found, with
  // the full path of the file.
  auto why = init::custom_providers_load_error();
  ASSERT_TRUE(why.has_value());
  EXPECT_NE(why->find((*dir / "c.json").string()), std::string::npos) << *why;
  // The note is tied to the error's text: an unknown provider may be explained by a skipped file,
  // while "missing key" has another cause and gets no note.
  const Error unknown("Unknown provider: custom_gone");
  EXPECT_EQ(init::unknown_provider_note(unknown, "custom_gone"), "Custom providers were not loaded: " + *why);
  EXPECT_EQ(init::unknown_provider_note(Error("missing key"), "custom_gone"), std::nullopt);
  // Where the front end warns of each skipped file, the note does not name it again.
  std::vector<std::string> warned;
  // The callback refers to the local list, so it has to be taken out again before this test ends.
  init::set_custom_provider_warning([&](std::string_view text) { warned.emplace_back(text); });
  // Two refreshes meet the same bad file but give one warning, so a repeated failure is not
  // announced again.
  ASSERT_TRUE(loopback::run_task(init::refresh_custom_providers()).has_value());
  ASSERT_TRUE(loopback::run_task(init::refresh_custom_providers()).has_value());
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], "Skipping custom provider file: " + *why);
  EXPECT_EQ(init::unknown_provider_note(unknown, "custom_gone"), std::nullopt);
  init::set_custom_provider_warning(nullptr);
  // Once the bad file is gone, the next refresh must clear the kept error too, or later lookups
  // would be explained by a fault that no longer exists.
  std::filesystem::remove(*dir / "c.json");
  ASSERT_TRUE(loopback::run_task(init::refresh_custom_providers()).has_value());
  EXPECT_TRUE(loopback::run_task(init::get_from_registry("custom_x")).has_value());
  EXPECT_EQ(init::custom_providers_load_error(), std::nullopt);
  // The files go first and the registry is reset after, so the next load in this process finds
  // neither the replaced "openai" nor the custom entry.
  std::filesystem::remove_all(*dir);
  init::reset_registry();
}

}  // namespace
}  // namespace tovan::provider_registry
