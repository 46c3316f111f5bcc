/*
 * Gathers checks of small helpers that need no config file: messages for a turn, inference timing,
 * sign-up links, gateway texts, folder lookup and reading a banner from JSON. The tests share no
 * state and can run in any order. Most compare complete strings, so a changed word or separator in
 * the library fails here. Time points and environment variables are passed in, which keeps the
 * timing and path results independent of the machine's clock and real environment.
 */
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tovan/config/banner_response.hpp"
#include "tovan/config/gateway_texts.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/config/signup.hpp"
#include "tovan/config/turn_messages.hpp"

namespace tovan::config {
namespace {

using namespace std::chrono_literals;

TEST(TurnMessages, StopHookDenialIsForTheAgentOnly) {
  auto m = stop_hook_denial_message("lint", "tests fail");
  EXPECT_EQ(m.role, conversation::Role::User);
  EXPECT_FALSE(m.metadata.user_visible);
  EXPECT_TRUE(m.metadata.agent_visible);
  EXPECT_EQ(m.as_concat_text(),
            "Stop hook `lint` blocked ending this turn:\n\ntests fail\n\nAddress this policy hook "
            "denial before trying to stop again.");
  EXPECT_EQ(unavailable_command_message("compact", "claude-code"),
            "/compact is not available for provider 'claude-code' because it manages its own "
            "conversation context");
}

TEST(TurnMessages, HooksRegisteredNeedsARule) {
  // "start" is present but has an empty list, which must count the same as the absent "other".
  std::map<std::string, std::vector<int>> table{{"stop", {1}}, {"start", {}}};
  EXPECT_TRUE(hooks_registered(table, std::string("stop")));
  EXPECT_FALSE(hooks_registered(table, std::string("start")));
  EXPECT_FALSE(hooks_registered(table, std::string("other")));
}

TEST(TurnMessages, InferenceTimingIsSetOnce) {
  auto start = std::chrono::steady_clock::time_point(10s);
  std::optional<conversation::MessageUsage> usage;
  // The first token comes 250 ms + 1500 us = 251.5 ms after the start; the fraction is cut, giving
  // 251.
  record_inference_timing(usage, start, start + 1500us + 250ms, start + 2s);
  EXPECT_EQ(usage->time_to_first_token_ms, 251u);
  EXPECT_EQ(usage->elapsed_ms, 2000u);
  // The usage already holds both figures, so the later times of 9 s must not replace them.
  record_inference_timing(usage, start, start + 9s, start + 9s);
  EXPECT_EQ(usage->time_to_first_token_ms, 251u);
  EXPECT_EQ(usage->elapsed_ms, 2000u);

  std::optional<conversation::MessageUsage> early;
  // A first token stamped one second before the start gives 0; an unsigned count could not hold
  // -1000.
  record_inference_timing(early, start, start - 1s, start + 5ms);
  EXPECT_EQ(early->time_to_first_token_ms, 0u);
  std::optional<conversation::MessageUsage> no_token;
  // No first token leaves that field unset rather than 0, so the two cases stay distinguishable.
  record_inference_timing(no_token, start, std::nullopt, start + 5ms);
  EXPECT_EQ(no_token->time_to_first_token_ms, std::nullopt);
}

TEST(Signup, UrlEncodesCallbackAndChallenge) {
  // The + must become %2B, since a bare plus in a query is often read as a space.
  EXPECT_EQ(signup_url("a+b/c=", 8080),
            "https://openrouter.ai/auth?callback=http%3A%2F%2Flocalhost%3A8080&code_challenge=a%2Bb%2Fc%3D");
  EXPECT_EQ(signup_code_verifier(0), "");
  auto v = signup_code_verifier(4096);
  ASSERT_EQ(v.size(), 4096u);
  std::set<char> seen(v.begin(), v.end());
  for (char ch : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << ch;
  // 62 is 26 lower-case letters, 26 upper-case letters and 10 digits. With even draws, the chance
  // that 4096 of them miss one is negligible.
  EXPECT_EQ(seen.size(), 62u);  // 4096 draws reach every character
  EXPECT_NE(signup_code_verifier(128), signup_code_verifier(128));
}

TEST(Gateway, PairingStateAndErrorTexts) {
  YamlMapping pairing;
  pairing.set("user", YamlValue("u1"));
  gateway::set_pairing_state(pairing, "pending_code");
  // The second call replaces "pending_code" instead of adding another entry, and "user" keeps its
  // place in front.
  gateway::set_pairing_state(pairing, "paired");
  EXPECT_EQ(*emit_yaml(YamlValue(pairing)), "user: u1\nstate: paired\n");
  auto e = ConfigError::lock("busy");
  EXPECT_EQ(gateway::save_pairings_failed(e), "failed to save gateway pairings: Failed to lock config file: busy");
  EXPECT_EQ(gateway::consume_pending_code_failed(e), "failed to consume pending code: Failed to lock config file: busy");
  EXPECT_EQ(gateway::verify_legacy_codes_failed(e), "failed to verify legacy pending codes: Failed to lock config file: busy");
  EXPECT_EQ(gateway::migrate_pending_codes_failed(e), "failed to migrate pending codes: Failed to lock config file: busy");
}

TEST(Paths, FoldersFollowTheRootOverride) {
  using paths::DirType;
  os::MapEnvironment env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}};
  EXPECT_EQ(*paths::Paths::dir(DirType::Config, env), "/cfg/tovan");
  EXPECT_EQ(*paths::Paths::dir(DirType::Plugins, env), "/home/u/.agents/plugins");
  EXPECT_NE(*paths::Paths::dir(DirType::Data, env), *paths::Paths::dir(DirType::State, env));
  env.set("TOVAN_PATH_ROOT", "relative/dir");
  // A relative root is ignored rather than resolved against the current folder.
  EXPECT_EQ(paths::path_root_override(env), std::nullopt);
  env.set("TOVAN_PATH_ROOT", "/t");
  // With an absolute root set, HOME and XDG_CONFIG_HOME no longer decide the folders checked here.
  EXPECT_EQ(*paths::Paths::dir(DirType::State, env), "/t/state");
  EXPECT_EQ(*paths::Paths::dir(DirType::Agents, env), "/t/.agents/agents");
  EXPECT_EQ(*paths::Paths::dir(DirType::AgentsRoot, env), "/t/.agents");
}

TEST(BannerResponse, ReadsTheBannerOrNamesTheRecord) {
  // The unknown field "extra" is ignored, not rejected.
  auto ok = json::from_text<BannerResp>(R"({"banner": "hello", "extra": 1})");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->banner, "hello");
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"("hi")", "invalid type: string \"hi\", expected struct BannerResp"},
      {R"({})", "missing field `banner`"},
      {R"({"banner": 5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<BannerResp>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace tovan::config
