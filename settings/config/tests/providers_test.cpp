/*
 * Checks how the active provider and model are chosen and how provider entries are read and
 * rewritten. The choice combines environment variables, top-level keys and the `providers` map, so
 * the model found depends on the provider found first. Reading tolerates bad entries, and writing
 * goes through the user file, whose full text is compared because a write also cleans up what it
 * finds there.
 */
#include "tovan/config/providers.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace tovan::config {
namespace {

using providers::ProviderEntry;
using testing::ConfigFixture;

class Providers : public ConfigFixture {};

TEST_F(Providers, ActiveProviderAndModelFollowTheirPrecedence) {
  struct Case {
    const char* file;
    // An absent value leaves the variable unset, while an empty string sets it to nothing; the two
    // give different results.
    std::optional<std::string> env_provider;
    std::optional<std::string> env_model;
    std::optional<std::string> provider;
    std::optional<std::string> model;
  };
  const char* with_entry =
      "active_provider: openai\nTOVAN_PROVIDER: anthropic\nTOVAN_MODEL: other\n"
      "providers: {openai: {model: gpt-4o}}\n";
  // An empty TOVAN_PROVIDER still counts as set: the provider becomes "", which has no entry, so
  // the model falls back to TOVAN_MODEL, "other". An empty model in an entry, by contrast, is
  // passed over. In the file, active_provider beats TOVAN_PROVIDER and an entry's model beats
  // TOVAN_MODEL, but the environment's model beats both. A provider that is a number counts as
  // missing.
  const Case cases[] = {
      {with_entry, {}, {}, "openai", "gpt-4o"},
      {with_entry, {}, "env-model", "openai", "env-model"},
      {with_entry, "", {}, "", "other"},
      {"TOVAN_PROVIDER: anthropic\nTOVAN_MODEL: other\nproviders: {openai: {model: x}}\n", {}, {},
       "anthropic", "other"},
      {"active_provider: openai\nTOVAN_MODEL: other\nproviders: {openai: {model: ''}}\n", {}, {},
       "openai", "other"},
      {"active_provider: openai\nproviders: {openai: ~}\n", {}, {}, "openai", std::nullopt},
      {"active_provider: 5\n", {}, {}, std::nullopt, std::nullopt},
  };
  auto c = make();
  for (const auto& tc : cases) {
    write(user_file(), tc.file);
    env = {};
    if (tc.env_provider) env.set("TOVAN_PROVIDER", *tc.env_provider);
    if (tc.env_model) env.set("TOVAN_MODEL", *tc.env_model);
    EXPECT_EQ(providers::active_provider_name(*c), tc.provider) << tc.file;
    EXPECT_EQ(providers::active_model_name(*c), tc.model) << tc.file;
  }
}

TEST_F(Providers, MalformedEntriesAreSkippedWithAWarning) {
  write(user_file(),
        "providers:\n"
        "  a: [1, 2]\n"
        "  b: {model: m, extra: ignored}\n"
        "  c: {enabled: 'yes'}\n"
        "  d: ~\n"
        "  e: !tagged {enabled: true, configured: true}\n");
  auto entries = providers::read_provider_entries(*make());
  using List = std::vector<std::pair<std::string, ProviderEntry>>;
  // `d` is null and gives a default entry, and the tag on `e` is ignored. `a` and `c` fail to
  // decode and account for the two warnings.
  EXPECT_EQ(entries, (List{{"b", {false, "m", false}}, {"d", {}}, {"e", {true, "", true}}}));
  ASSERT_EQ(messages(LogLevel::Warn).size(), 2u);
  // Other records may come before it, so the first warning, the one for `a`, is searched for and
  // not taken by index.
  auto warn = std::find_if(logs.begin(), logs.end(), [](auto& r) { return r.level == LogLevel::Warn; });
  EXPECT_EQ(warn->message, "Skipping malformed provider config entry");
  EXPECT_EQ(warn->fields, (decltype(warn->fields){
                              {"key", "String(\"a\")"},
                              {"value", "Err(\"invalid type: sequence, expected struct ProviderEntry\")"}}));
}

TEST_F(Providers, UnreadableMapsCountAsEmptyWithoutAMessage) {
  write(user_file(), "providers: [a, b]\n");
  auto c = make();
  EXPECT_TRUE(providers::read_provider_entries(*c).empty());
  write(user_file(), "providers: {a: {model: m}}\n");
  // The variable hides the file even when it is unusable: the valid entry `a` is not returned.
  env.set("PROVIDERS", "oops");
  EXPECT_TRUE(providers::read_provider_entries(*c).empty());
  EXPECT_TRUE(messages(LogLevel::Warn).empty());
}

TEST_F(Providers, SetProviderModelAndMarkUnconfigured) {
  write(user_file(),
        "providers:\n  bad: [1]\n  anthropic: {model: claude, enabled: true, configured: true}\n"
        "openai_configured: true\n");
  auto c = make();
  // the write cycle migrates first: openai_configured is dropped as providers exists
  ASSERT_TRUE(providers::set_provider_model(*c, "openai", {true, "gpt", true}));
  // The rewrite drops the malformed `bad`, puts each entry's keys into a fixed order although the
  // input began with `model`, and places the new entry after the existing one.
  EXPECT_EQ(read(user_file()),
            "providers:\n"
            "  anthropic:\n    enabled: true\n    model: claude\n    configured: true\n"
            "  openai:\n    enabled: true\n    model: gpt\n    configured: true\n");
  ASSERT_TRUE(providers::mark_provider_unconfigured(*c, "anthropic"));
  // Only the configured flag is cleared; enabled and the model survive, so setting the provider up
  // again does not lose them.
  EXPECT_EQ(providers::provider_entry(*c, "anthropic"), (ProviderEntry{true, "claude", false}));

  write(user_file(), "TOVAN_MODEL: m\nzeta_configured: true\n");
  // A name without an entry is not an error, and the repeat must succeed on whatever the first
  // call left in the file.
  ASSERT_TRUE(providers::mark_provider_unconfigured(*c, "nobody"));
  ASSERT_TRUE(providers::mark_provider_unconfigured(*c, "nobody"));
}

TEST(ProviderConfigStatus, WritesItsTwoKeysInOrder) {
  EXPECT_EQ((providers::ProviderConfigStatus{"openai", true}.to_json().dump()),
            R"({"providerId":"openai","isConfigured":true})");
}

}  // namespace
}  // namespace tovan::config
