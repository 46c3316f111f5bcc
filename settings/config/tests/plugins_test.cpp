/*
 * Checks how the plugin map is decoded, stored and ordered for discovery. The same map type has
 * two sets of rules: values from JSON accept an entry written as an array, while values from YAML
 * accept only a mapping. The tests cover both directly and through get_param, which uses the JSON
 * rules for text and for the environment variable. A separate test fixes the sort order of
 * discovered plugins.
 */
#include "tovan/config/plugins.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace tovan::config::plugins {
namespace {

using testing::ConfigFixture;

// Marks the value as JSON, which selects the looser entry rules, and returns "ok" or the decoder's
// message.
std::string json_error(const char* json) {
  auto v = from_json(Json::parse(json));
  auto m = decode_value<PluginsMap>(v, ValueSource::Json);
  return m ? "ok" : m.error();
}

TEST(PluginsMap, JsonFormDecodingAndItsMessages) {
  struct Case {
    const char* json;
    const char* result;
  };
  // An array entry is read by position and needs exactly one element. Elements are checked before
  // the length, so [1, true, 3] reports the integer and not the extra items. One bad entry fails
  // the whole map: "good" is not returned when "bad" is 5.
  const Case cases[] = {
      {R"({"a": {"enabled": false, "note": 1}})", "ok"},
      {R"({"a": [true]})", "ok"},
      {R"({})", "ok"},
      {R"({"a": []})", "invalid length 0, expected struct PluginConfigEntry with 1 element"},
      {R"({"a": [true, false]})", "invalid length 2, expected fewer elements in array"},
      {R"({"a": [1, true, 3]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"a": true})", "invalid type: boolean `true`, expected struct PluginConfigEntry"},
      {R"({"a": {}})", "missing field `enabled`"},
      {R"({"a": {"enabled": "false"}})", "invalid type: string \"false\", expected a boolean"},
      {R"(null)", "invalid type: null, expected a map"},
      {R"([1])", "invalid type: sequence, expected a map"},
      {R"({"good": {"enabled": true}, "bad": 5})", "invalid type: integer `5`, expected struct PluginConfigEntry"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error(c.json), c.result) << c.json;
  auto m = decode_value<PluginsMap>(from_json(Json::parse(
                                        R"({"a": {"enabled": false, "note": 1}, "b": [true]})")),
                                    ValueSource::Json);
  EXPECT_EQ(*m, (PluginsMap{{"a", {false}}, {"b", {true}}}));
}

class PluginsConfig : public ConfigFixture {};

TEST_F(PluginsConfig, YamlFormAndTheTextFallback) {
  struct Case {
    const char* file;
    const char* result;
  };
  // An empty `plugins:` is a valid empty map, but an entry of ~ is treated like a mapping without
  // `enabled`. The array form accepted from JSON is refused here. An integer key fails even though
  // unknown text keys such as `other` are ignored.
  const Case cases[] = {
      {"plugins:\n", "ok"},
      {"plugins: {a: {enabled: true, other: x}}\n", "ok"},
      {"plugins: {a: [true]}\n", "Failed to deserialize value: invalid type: sequence, expected struct PluginConfigEntry"},
      {"plugins: {a: ~}\n", "Failed to deserialize value: missing field `enabled`"},
      {"plugins: {a: {enabled: 'true'}}\n", "Failed to deserialize value: invalid type: string \"true\", expected a boolean"},
      {"plugins: {a: {1: true}}\n", "Failed to deserialize value: invalid type: integer `1`, expected field identifier"},
      {"plugins: '{\"a\": [false]}'\n", "ok"},  // text holding JSON reads by the JSON rules
      {"plugins: 5\n", "Failed to deserialize value: invalid type: integer `5`, expected a map"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    // The file changes under a live configuration object, and the next get_param must see the new
    // content.
    write(user_file(), tc.file);
    auto m = c->get_param<PluginsMap>("plugins");
    EXPECT_EQ(m ? std::string("ok") : m.error().message(), tc.result) << tc.file;
  }
  write(user_file(), "plugins: '{\"a\": [false]}'\n");
  EXPECT_EQ(*c->get_param<PluginsMap>("plugins"), (PluginsMap{{"a", {false}}}));

  // The variable replaces the file's map and is not merged with it: `a` is absent from the result.
  env.set("PLUGINS", R"({"z": {"enabled": true}})");
  EXPECT_EQ(*c->get_param<PluginsMap>("plugins"), (PluginsMap{{"z", {true}}}));
  env.set("PLUGINS", "word");
  EXPECT_EQ(c->get_param<PluginsMap>("plugins").error().message(),
            "Failed to deserialize value: invalid type: string \"word\", expected a map");
}

TEST_F(PluginsConfig, EncodedEntriesHoldOnlyTheFlag) {
  auto c = make();
  ASSERT_TRUE(c->set_param("plugins", PluginsMap{{"code-review", {false}}}));
  EXPECT_EQ(read(user_file()), "plugins:\n  code-review:\n    enabled: false\n");
  // A second write replaces the stored map, so `code-review` must be gone afterwards.
  ASSERT_TRUE(c->set_param("plugins", PluginsMap{{"a", {true}}, {"b", {false}}}));
  EXPECT_EQ(*c->get_param<PluginsMap>("plugins"), (PluginsMap{{"a", {true}}, {"b", {false}}}));
}

TEST(DiscoveryOrder, ProjectThenNameBytesThenRoot) {
  // The flag puts project plugins first whatever their names. Names compare by byte, so "Beta"
  // sorts before "ab" (B is 66, a is 97), and "ab" before "abc". The root decides between the two
  // named "x".
  std::vector<DiscoveredPlugin> plugins = {
      {"alpha", "/u/alpha", false}, {"zeta", "/w/zeta", true}, {"alpha", "/w/alpha", true},
      {"abc", "/w/abc", true},      {"Beta", "/w/Beta", true}, {"ab", "/w/ab", true},
      {"x", "/q/x", false},         {"x", "/p//x", false},
  };
  std::stable_sort(plugins.begin(), plugins.end(),
                   [](const auto& a, const auto& b) { return discovery_order(a, b) < 0; });
  std::vector<std::string> roots;
  for (const auto& p : plugins) roots.push_back(p.root.string());
  EXPECT_EQ(roots, (std::vector<std::string>{"/w/Beta", "/w/ab", "/w/abc", "/w/alpha", "/w/zeta",
                                             "/u/alpha", "/p//x", "/q/x"}));
  // Roots are compared as paths, so a doubled slash makes no difference. The two texts are not
  // identical, which is why the result is equivalent and not equal.
  EXPECT_EQ(discovery_order({"x", "/p/x", false}, {"x", "/p//x", false}), std::weak_ordering::equivalent);
}

}  // namespace
}  // namespace tovan::config::plugins
