/*
 * Checks how settings turn into provider addresses, keys, headers and model names, without sending
 * a request. One group of tests resolves configurations for model-native dictation, the other
 * builds hosted clients and compares the URL they would call. The tests share one process
 * environment, one configuration store and one folder of provider definitions, so each change to
 * them has to be undone before the next test. Environment changes end with their scope, while
 * definition files and stored parameters are removed by hand.
 */
#include "tovan/dictation/dictation_providers.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_root.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::dictation {
namespace {

using tovan::scoped_env::ScopedEnv;

// SetUp forces the shared test root into place before the body runs, so the code under test finds
// the private configuration and not that of the user's account.
struct Fixture : ::testing::Test {
  void SetUp() override { (void)testing::root(); }
  // The temporary stream closes at the end of the statement, so the definition is completely
  // written before the test resolves it.
  static void write_provider(const std::string& name, const std::string& json) {
    std::ofstream(testing::root() / "config" / "custom_providers" / (name + ".json")) << json;
  }
  // The folder lives as long as the test program. A definition left behind for "openai" would
  // replace the built-in rules in the tests that follow.
  static void remove_provider(const std::string& name) {
    std::filesystem::remove(testing::root() / "config" / "custom_providers" / (name + ".json"));
  }
};

using ModelNative = Fixture;

TEST_F(ModelNative, BuiltInNamesResolveTheirHosts) {
  struct Case {
    const char* name;
    const char* setting;
    const char* value;
    const char* base_url;
  };
  // OpenRouter's host is completed to /api/v1 when it has no path or just /api, with extra slashes
  // dropped. A longer path such as /api/x/ is kept as written, trailing slash included. The Ollama
  // and Google addresses come back unchanged.
  const Case cases[] = {
      {"openrouter", "OPENROUTER_HOST", "https://r.example/api", "https://r.example/api/v1"},
      {"openrouter", "OPENROUTER_HOST", "https://r.example//", "https://r.example/api/v1"},
      {"openrouter", "OPENROUTER_HOST", "https://r.example/api/x/", "https://r.example/api/x/"},
      {"ollama", "OLLAMA_HOST", "http://127.0.0.1:9", "http://127.0.0.1:9"},
      {"google", "GOOGLE_HOST", "http://127.0.0.1:7/v1beta/openai", "http://127.0.0.1:7/v1beta/openai"},
  };
  {
    // Groq has a ready-made definition: it replaces the built-in host rules and requires its key.
    auto refused = resolve_model_native_config("groq");
    // The test root removes any inherited GROQ_API_KEY, so this first attempt really runs without
    // a key.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "API key 'GROQ_API_KEY' required for model-native dictation but not configured");
    ScopedEnv groq_key("GROQ_API_KEY", "gk-test");
    auto groq = resolve_model_native_config("groq");
    ASSERT_TRUE(groq) << groq.error().message();
    EXPECT_EQ(groq->base_url, "https://api.groq.com/openai/v1");
    EXPECT_EQ(groq->api_key, "gk-test");
  }
  for (const auto& c : cases) {
    ScopedEnv host(c.setting, c.value);
    auto r = resolve_model_native_config(c.name);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->base_url, c.base_url) << c.name << " " << c.value;
    // None of these providers insists on a key once its host is set; the missing key comes back as
    // an empty string.
    EXPECT_EQ(r->api_key, "") << c.name;
  }
  // The loop's OLLAMA_HOST has ended with its scope, so the local default address shows here.
  auto ollama = resolve_model_native_config("ollama");
  ASSERT_TRUE(ollama);
  EXPECT_EQ(ollama->base_url, "http://127.0.0.1:11434");
}

TEST_F(ModelNative, RefusalsNameTheProblem) {
  // A definition of its own can still be refused for its engine. The file also names a key
  // variable, yet the expected message speaks of the engine and not of the key.
  write_provider("claude_like",
                 R"({"name":"claude_like","engine":"anthropic","display_name":"C","api_key_env":"CL_KEY",)"
                 R"("base_url":"https://c.example","models":[]})");
  struct Case {
    const char* name;
    const char* text;
  };
  // Google is refused here for want of a key, though the same name resolves without one above,
  // where GOOGLE_HOST replaces the hosted endpoint.
  const Case cases[] = {
      {"google", "GOOGLE_API_KEY required for model-native dictation with the hosted Gemini endpoint"},
      {"anthropic",
       "Provider 'anthropic' is not supported for model-native dictation. Use a provider with an OpenAI-compatible "
       "chat completions endpoint."},
      {"claude_like",
       "Provider 'claude_like' uses the Anthropic engine which does not support the input_audio content type for "
       "model-native dictation"},
      {"ollama_cloud", "API key 'OLLAMA_CLOUD_API_KEY' required for model-native dictation but not configured"},
  };
  for (const auto& c : cases) {
    auto r = resolve_model_native_config(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.text);
  }
  remove_provider("claude_like");
}

TEST_F(ModelNative, DeclarativeDefinitionWinsOverTheBuiltInRules) {
  // With requires_auth false, the named key variable may be missing: the result carries an empty
  // key instead of a refusal.
  write_provider("openai",
                 R"({"name":"openai","engine":"openai","display_name":"O","api_key_env":"MY_OPENAI_KEY",)"
                 R"("base_url":"http://own.example/v1","models":[],"requires_auth":false,"headers":{"X-A":"1"}})");
  // Under the built-in rules this host would win over other OpenAI addresses, so its absence from
  // the result shows that the definition was used.
  ScopedEnv env_host("OPENAI_HOST", "http://ignored.example");
  auto r = resolve_model_native_config("openai");
  // Removed before the first assertion, because a failing ASSERT leaves the test body at once and
  // would leave the file to later tests.
  remove_provider("openai");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->base_url, "http://own.example/v1");
  EXPECT_EQ(r->api_key, "");
  ASSERT_TRUE(r->headers);
  EXPECT_EQ(r->headers->at("X-A"), "1");
}

// Walks up the order of precedence: the public default, then OPENAI_BASE_URL, then OPENAI_HOST. A
// base URL made of white space counts as not set.
TEST_F(ModelNative, OpenAiBaseUrlOrder) {
  {
    ScopedEnv base("OPENAI_BASE_URL", "   ");
    ScopedEnv org("OPENAI_ORGANIZATION", "org-1");
    auto r = resolve_model_native_config("openai");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->base_url, "https://api.openai.com");
    EXPECT_EQ(r->headers->at("OpenAI-Organization"), "org-1");
  }
  {
    // White space beyond ASCII counts too.
    ScopedEnv blank("OPENAI_BASE_URL", "\u3000\u00a0");
    EXPECT_EQ(resolve_model_native_config("openai")->base_url, "https://api.openai.com");
    // This shadows the blank value in the same scope. The no-break space before the address and
    // the em space after it are trimmed, the address between them is kept.
    ScopedEnv padded("OPENAI_BASE_URL", "\u00a0http://base.example/v1\u2003");
    EXPECT_EQ(resolve_model_native_config("openai")->base_url, "http://base.example/v1");
  }
  ScopedEnv base("OPENAI_BASE_URL", "http://base.example/v1");
  EXPECT_EQ(resolve_model_native_config("openai")->base_url, "http://base.example/v1");
  // OPENAI_BASE_URL is still set at this point, so the result proves that the host setting wins
  // over it.
  ScopedEnv host("OPENAI_HOST", "http://env.example");
  EXPECT_EQ(resolve_model_native_config("openai")->base_url, "http://env.example");
}

using HostedClient = Fixture;

// Compares the full URL a client would call, so base, version segment, endpoint path and query are
// checked together.
TEST_F(HostedClient, OpenAiUrlFollowsTheBaseUrl) {
  ScopedEnv key("OPENAI_API_KEY", "sk-1");
  struct Case {
    const char* base;
    const char* url;
  };
  // A base without a path gains /v1, whereas /openai is taken as complete and gains none. A query
  // in the base moves behind the endpoint path. In the HTTPS row the outer blanks, the default
  // port 443 and the closing slash disappear and the host turns to lower case.
  const Case cases[] = {
      {"http://b.example/v1", "http://b.example/v1/audio/transcriptions"},
      {"http://b.example/", "http://b.example/v1/audio/transcriptions"},
      {"http://b.example/openai", "http://b.example/openai/audio/transcriptions"},
      {"http://b.example/v1?api-version=2", "http://b.example/v1/audio/transcriptions?api-version=2"},
      // Read as the chat provider reads the setting: a scheme supplied, the origin
      // normalised, form pairs decoded.
      {"localhost:8080/v1", "http://localhost:8080/v1/audio/transcriptions"},
      {" HTTPS://B.Example:443/openai/ ", "https://b.example/openai/audio/transcriptions"},
      {"http://b.example/v1?tenant=a+b", "http://b.example/v1/audio/transcriptions?tenant=a+b"},
  };
  for (const auto& c : cases) {
    ScopedEnv base("OPENAI_BASE_URL", c.base);
    auto client = create_dictation_client(DictationProvider::OpenAi);
    ASSERT_TRUE(client) << client.error().message();
    EXPECT_EQ(client->client.build_url(client->endpoint_path), c.url) << c.base;
  }
  // Ports end at 65535, so 99999 is refused while the client is being created, and the message
  // quotes the setting as written.
  ScopedEnv base("OPENAI_BASE_URL", "http://b.example:99999/v1");
  auto refused = create_dictation_client(DictationProvider::OpenAi);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Invalid OPENAI_BASE_URL 'http://b.example:99999/v1': invalid port number");
}

TEST_F(HostedClient, BlankBaseUrlFallsToTheHostSettingAndMissingKeysAreNamed) {
  // An empty key that is set is enough for OpenAI: the client is created and the provider counts
  // as configured. Groq's key is not set at all further down, and there both checks fail.
  ScopedEnv key("OPENAI_API_KEY", "");
  ScopedEnv base("OPENAI_BASE_URL", " \u3000 ");
  ASSERT_TRUE(config::Config::global().set_param("OPENAI_HOST", "http://setting.example"));
  auto client = create_dictation_client(DictationProvider::OpenAi);
  // The stored host is deleted before the client is checked, so a failed assertion cannot leave it
  // in the shared store. The client keeps the address it was created with.
  ASSERT_TRUE(config::Config::global().delete_param("OPENAI_HOST"));
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ(client->client.build_url(client->endpoint_path), "http://setting.example/v1/audio/transcriptions");
  EXPECT_TRUE(is_dictation_provider_configured(DictationProvider::OpenAi));

  auto groq = create_dictation_client(DictationProvider::Groq);
  ASSERT_FALSE(groq);
  EXPECT_EQ(groq.error().message(), "GROQ_API_KEY not configured");
  EXPECT_FALSE(is_dictation_provider_configured(DictationProvider::Groq));
  // Model-native dictation goes through chat completions, so asking for a hosted client is an
  // error and not a fallback.
  EXPECT_EQ(create_dictation_client(DictationProvider::ModelNative).error().message(),
            "ModelNative does not use the dictation API client");
}

// The variable's value is read as JSON: 3 is a number and gives way to the default model, while a
// quoted empty string is a string and is kept.
TEST_F(HostedClient, SelectedModelIsAJsonStringOrTheDefault) {
  {
    ScopedEnv model("GROQ_TRANSCRIPTION_MODEL", "3");
    EXPECT_EQ(selected_transcription_model(DictationProvider::Groq), "whisper-large-v3-turbo");
  }
  {
    ScopedEnv model("GROQ_TRANSCRIPTION_MODEL", "\"\"");
    EXPECT_EQ(selected_transcription_model(DictationProvider::Groq), "");
  }
  // No model is selected for this kind, because it uses the active chat model.
  EXPECT_EQ(selected_transcription_model(DictationProvider::ModelNative), std::nullopt);
}

}  // namespace
}  // namespace tovan::dictation
