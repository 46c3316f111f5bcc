/*
 * Checks what signing out removes from disk for each provider, where the Copilot file lies for a
 * given host, and how Ollama's settings are read from the environment. The hook tests put a file
 * or folder at the expected place under the shared configuration folder, run the hook by provider
 * name, and look at what is left. That folder outlives each test, so whatever a hook leaves behind
 * has to be removed by the test itself.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/provider_registry/huggingface_tokens.hpp"
#include "tovan/provider_registry/ollama_settings.hpp"
#include "tovan/provider_registry/sign_in_state.hpp"

namespace tovan::provider_registry {
namespace {

using scoped_env::ScopedEnv;

std::filesystem::path cfg(const std::string& rel) { return testing::config_dir() / rel; }

// The parent folders are made first, since opening a file does not create them.
void touch(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << "{}";
}

struct SignInStateTest : ::testing::Test {
  // The name must have a hook: sign_in_cleanup_hook returns null for one without, and the pointer
  // is dereferenced here unchecked.
  Result<> run(std::string_view name) { return runtime.block_on((*sign_in_cleanup_hook(name))()); }
  async::Runtime runtime;
};

TEST(CopilotLocation, HostsMapToFiles) {
  struct Case {
    std::optional<std::string> host;
    std::string relative;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, "githubcopilot/info.json"},
                                         {"https://github.com/", "githubcopilot/info.json"},
                                         {"http://ghe.example", "githubcopilot/http___ghe_example/info.json"},
                                         {"ghe.example:8443", "githubcopilot/ghe_example_8443/info.json"},
                                         {"GitHub.com", "githubcopilot/GitHub_com/info.json"}}) {
    ScopedEnv host("GITHUB_COPILOT_HOST", c.host);
    EXPECT_EQ(*githubcopilot::info_file_path(), cfg(c.relative)) << c.host.value_or("(unset)");
  }
  EXPECT_EQ(githubcopilot::normalize_host("https://"), "https:");
}

TEST_F(SignInStateTest, HooksRemoveTheirState) {
  touch(cfg("githubcopilot/info.json"));
  ASSERT_TRUE(run("github_copilot").has_value());
  EXPECT_FALSE(std::filesystem::exists(cfg("githubcopilot/info.json")));

  // Both Databricks kinds share the token cache folder.
  touch(cfg("databricks/oauth/a/b.json"));
  ASSERT_TRUE(run("databricks_v2").has_value());
  // The whole oauth folder must go, not just the nested file, and signing out of one kind clears
  // the other's tokens too.
  EXPECT_FALSE(std::filesystem::exists(cfg("databricks/oauth")));
  ASSERT_TRUE(run("databricks").has_value());  // nothing left: still success

  touch(cfg("kimicode/token.json"));
  ASSERT_TRUE(run("kimi_code").has_value());
  EXPECT_FALSE(std::filesystem::exists(cfg("kimicode/token.json")));

  // The folder is removed first, so finding it afterwards shows that the hook's run created it.
  std::filesystem::remove_all(cfg("xai_oauth"));
  ASSERT_TRUE(run("xai_oauth").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(cfg("xai_oauth")));  // its location function makes the folder

  // Null marks a provider that has no sign-in state to clean up.
  EXPECT_EQ(sign_in_cleanup_hook("openai"), nullptr);
}

TEST_F(SignInStateTest, HuggingFaceHookReportsWhatTheSystemRefuses) {
  const auto tokens = *huggingface::token_file_path();
  std::filesystem::remove_all(tokens);
  ASSERT_TRUE(run("huggingface").has_value());  // missing: fine
  // A folder with something inside, standing at the token file's path, cannot be deleted as a
  // file. This produces a refusal without changing permissions.
  std::filesystem::create_directories(tokens / "inside");
  auto refused = run("huggingface");
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().message().empty());
  std::filesystem::remove_all(tokens);
}

// An empty folder where a token file belongs is not the file: it stays, and the hooks
// that report failures say why.
TEST_F(SignInStateTest, AFolderInPlaceOfTheFileStays) {
  // The flag reported separates the hooks that return the failure from those that succeed
  // regardless. In both groups the folder has to survive.
  struct Case {
    std::string hook;
    std::string relative;
    bool reported;
  };
  for (const auto& c : std::vector<Case>{{"huggingface", "huggingface/oauth/tokens.json", true},
                                         {"kimi_code", "kimicode/token.json", true},
                                         {"github_copilot", "githubcopilot/info.json", true},
                                         {"xai_oauth", "xai_oauth/tokens.json", false},
                                         {"gemini_oauth", "gemini_oauth/tokens.json", false},
                                         {"chatgpt_codex", "chatgpt_codex/tokens.json", false}}) {
    std::filesystem::create_directories(cfg(c.relative));
    auto outcome = run(c.hook);
    EXPECT_EQ(outcome.has_value(), !c.reported) << c.hook;
    // The expected text is taken from the system's own error category, so the check does not fix
    // its wording.
    if (!outcome) EXPECT_EQ(outcome.error().message(), std::make_error_code(std::errc::is_a_directory).message()) << c.hook;
    EXPECT_TRUE(std::filesystem::is_directory(cfg(c.relative))) << c.hook;
    // The next use of this path in another test expects to be able to put a real file there.
    std::filesystem::remove_all(cfg(c.relative));
  }
}

TEST(OllamaSettings, FromTheEnvironment) {
  // All five variables are cleared, so the first check sees the defaults: no limit, 120 seconds
  // and usage on.
  ScopedEnv a("TOVAN_INPUT_LIMIT", std::nullopt), b("OLLAMA_STREAM_USAGE", std::nullopt),
      c("OLLAMA_STREAM_TIMEOUT", std::nullopt), d("TOVAN_STREAM_TIMEOUT", std::nullopt), e("OLLAMA_TIMEOUT", std::nullopt);
  EXPECT_EQ(OllamaRuntimeSettings::from_env(), (OllamaRuntimeSettings{std::nullopt, 120, true}));
  {
    ScopedEnv limit("TOVAN_INPUT_LIMIT", "32768"), usage("OLLAMA_STREAM_USAGE", "false");
    // A time-out of 0 is not accepted, so the first key is passed over and the second supplies
    // 300.
    ScopedEnv first("OLLAMA_STREAM_TIMEOUT", "0"), second("TOVAN_STREAM_TIMEOUT", "300");
    EXPECT_EQ(OllamaRuntimeSettings::from_env(), (OllamaRuntimeSettings{32768, 300, false}));
  }
  // A limit of 0 counts as no limit given, so the field stays unset.
  ScopedEnv zero("TOVAN_INPUT_LIMIT", "0"), word("OLLAMA_STREAM_USAGE", "maybe");
  // The inner block has ended, so TOVAN_STREAM_TIMEOUT is unset again. "soon" is no number, and
  // the search goes on to the third key with 45.
  ScopedEnv bad("OLLAMA_STREAM_TIMEOUT", "soon"), last("OLLAMA_TIMEOUT", "45");
  // An invalid usage switch turns usage off; an invalid first time-out passes to the next key.
  EXPECT_EQ(OllamaRuntimeSettings::from_env(), (OllamaRuntimeSettings{std::nullopt, 45, false}));
}

}  // namespace
}  // namespace tovan::provider_registry
