/*
 * Drives the extension functions against a temporary configuration made by the shared fixture and
 * checks the entries, the log records and the effect of writes. Reads merge the `extensions` map
 * of the file with the platform extensions, unless the EXTENSIONS variable supplies the map.
 * Problems surface through the log, so the tests inspect the fixture's records next to the
 * returned entries.
 */
#include "tovan/config/extensions.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace tovan::config {
namespace {

using testing::ConfigFixture;

class Extensions : public ConfigFixture {
protected:
  Extensions() { platform = {{"todo", "todo", "Todo", "Keeps a list", true}}; }

  static std::vector<std::string> keys(const std::vector<std::pair<std::string, ExtensionEntry>>& l) {
    std::vector<std::string> out;
    for (const auto& [k, _] : l) out.push_back(k);
    return out;
  }
};

TEST_F(Extensions, ReadingSkipsMalformedEntriesAndFillsMissingNames) {
  write(user_file(),
        "extensions:\n"
        "  github: {enabled: true, type: stdio, cmd: gh, args: []}\n"
        "  broken: {type: stdio, name: b, cmd: x}\n"
        "  gone: {enabled: true, type: platform, name: gone}\n"
        "  7: {enabled: true, type: builtin, name: seven}\n");
  auto c = make();
  auto all = extensions::get_all_extensions(*c);
  EXPECT_EQ(keys(all), (std::vector<std::string>{"github", "todo"}));
  EXPECT_EQ(all[0].second.config.name(), "github");
  EXPECT_TRUE(all[1].second.enabled);

  ASSERT_EQ(logs.size(), 3u);  // debug load line, the missing flag, the non-text key
  EXPECT_EQ(logs[1].level, LogLevel::Info);
  EXPECT_EQ(logs[1].message, "Skipping malformed extension config entry");
  EXPECT_EQ(logs[1].fields, (decltype(logs[1].fields){{"key", "broken"},
                                                      {"error", "missing field `enabled`"}}));
  EXPECT_EQ(logs[2].level, LogLevel::Warn);
  EXPECT_EQ(logs[2].message, "Skipping malformed extension config entry");
  EXPECT_EQ(logs[2].fields, (decltype(logs[2].fields){{"key", "Number(7)"}}));
}

TEST_F(Extensions, EntriesOfTheRetiredSseTypeAreWarnedAbout) {
  auto none = make();
  EXPECT_EQ(extensions::get_warnings(*none), std::vector<std::string>{});
  write(user_file(),
        "extensions:\n"
        "  old-one: {enabled: true, type: sse, name: old-one, uri: 'http://x'}\n"
        "  github: {enabled: true, type: stdio, cmd: gh, args: []}\n"
        "  Old Two: {enabled: false, type: sse}\n"
        "  odd: [type, sse]\n");
  auto c = make();
  // The disabled entry and the one without a name are reported too, since the check needs no
  // decodable entry. `odd` is a sequence, not a mapping with a type, so it gives no warning.
  EXPECT_EQ(extensions::get_warnings(*c),
            (std::vector<std::string>{"'old-one': SSE is unsupported, migrate to streamable_http",
                                      "'Old Two': SSE is unsupported, migrate to streamable_http"}));
}

TEST_F(Extensions, AListIsReplacedByThePlatformExtensions) {
  write(user_file(), "extensions: [a, b]\n");
  EXPECT_EQ(keys(extensions::get_all_extensions(*make())), std::vector<std::string>{"todo"});
}

TEST_F(Extensions, TheVariableReplacesEveryFile) {
  write(user_file(), "extensions: {x: {enabled: true, type: builtin, name: x}}\n");
  auto c = make();
  // Set after make() and still seen by the next call, so the variable is looked up when extensions
  // are read. The entry has no name and is accepted all the same.
  env.set("EXTENSIONS", R"({"web": {"enabled": false, "type": "streamable_http", "uri": "http://h"}})");
  auto all = extensions::get_all_extensions(*c);
  EXPECT_EQ(keys(all), std::vector<std::string>{"web"});  // no platform extensions added

  // Text that is not JSON stays a string and cannot be read as a map. The result is then empty,
  // without even the platform extension, and the file's entry `x` is not used in its place.
  env.set("EXTENSIONS", "not json");
  EXPECT_TRUE(extensions::get_all_extensions(*c).empty());
  auto warnings = messages(LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Failed to load extensions: Failed to deserialize value: invalid type: string \"not "
            "json\", expected a map. Falling back to empty object.");
}

TEST_F(Extensions, WritersChangeOneEntryInPlace) {
  platform.clear();
  auto c = make();
  ExtensionEntry dev{true, {StdioExtension{.name = "Dev Tools", .cmd = "dev"}}};
  ExtensionEntry web{true, {StreamableHttpExtension{.name = "web", .uri = "http://h"}}};
  extensions::set_extension(*c, dev);
  extensions::set_extension(*c, web);
  // Entries are addressed by key, here "devtools" from "Dev Tools", not by display name. An
  // unknown key returns false and adds nothing, as the key list below confirms.
  EXPECT_TRUE(extensions::set_extension_enabled(*c, "devtools", false));
  EXPECT_FALSE(extensions::set_extension_enabled(*c, "unknown", false));
  auto all = extensions::get_all_extensions(*c);
  ASSERT_EQ(keys(all), (std::vector<std::string>{"devtools", "web"}));
  EXPECT_FALSE(all[0].second.enabled);
  EXPECT_EQ(all[0].second.config.name(), "Dev Tools");

  dev.config = StdioExtension{.name = "Dev Tools", .cmd = "dev2"};
  // The name still gives the key "devtools", so this overwrites the stored entry; a second one
  // would show up in the key list.
  extensions::set_extension(*c, dev);
  extensions::remove_extension(*c, "web");
  all = extensions::get_all_extensions(*c);
  ASSERT_EQ(keys(all), std::vector<std::string>{"devtools"});
  EXPECT_EQ(all[0].second.config.as<StdioExtension>()->cmd, "dev2");
  EXPECT_TRUE(messages(LogLevel::Warn).empty());
}

TEST_F(Extensions, SaveFailuresAreLoggedNotReturned) {
  // A directory in place of the file makes reading fail. The writer reads the current
  // configuration before it saves, hence a read error inside the save message.
  std::filesystem::create_directories(user_file());
  extensions::set_extension(*make(), ExtensionEntry{true, {BuiltinExtension{.name = "b"}}});
  EXPECT_EQ(messages(LogLevel::Warn),
            std::vector<std::string>{
                "Failed to save extensions config: Failed to read config file: Is a directory (os error 21)"});
}

}  // namespace
}  // namespace tovan::config
