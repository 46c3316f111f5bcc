/*
 * Exercises the reading side of the store: several YAML files are layered into one view, an
 * environment variable can override a key, and the result is decoded into the type the caller asks
 * for. Most tests write files through the fixture, build a store over them and compare the view or
 * the error text. The fixture's env, platform and logs stay linked to the store after it is built,
 * so changing them between two reads is part of several tests. Others cover when a cached view may
 * be reused, how path lists are split and which files a store built from the environment uses.
 */
#include "tovan/config/config.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"
#include "tovan/config/load_problems.hpp"
#include "tovan/config/path_list.hpp"

namespace tovan::config {
namespace {

using testing::ConfigFixture;

class ConfigRead : public ConfigFixture {
protected:
  std::filesystem::path machine() const { return dir() / "etc" / "config.yaml"; }
  std::filesystem::path extra(int n) const { return dir() / ("extra" + std::to_string(n) + ".yaml"); }
  // Lists the files from weakest to strongest: a later file overrides an earlier one, and the last
  // is also the one that writes go to.
  std::unique_ptr<Config> layered() { return make({machine(), extra(1), extra(2), user_file()}); }
};

// A key keeps the position of the first file that names it and takes the value of the last. Here b
// is set by three files, stays second and ends as user, while the list under c is replaced whole
// by the mapping {x: 1}.
TEST_F(ConfigRead, LaterFilesWinWholeValuesInTheEarlierPlace) {
  write(machine(), "a: machine\nb: machine\nc: [1, 2]\n");
  write(extra(1), "b: extra1\nd: extra1\n");
  write(extra(2), "c: {x: 1}\n");
  write(user_file(), "e: user\nb: user\n");
  auto view = layered()->load_values();
  ASSERT_TRUE(view);
  auto emitted = emit_yaml(YamlValue(*view));
  EXPECT_EQ(*emitted,
            "a: machine\n"
            "b: user\n"
            "c:\n  x: 1\n"
            "d: extra1\n"
            "e: user\n");
}

// Under extensions and providers the merge goes one level deeper than for other keys. The user
// file gives developer only enabled: false, so timeout: 300 survives from the machine file. The
// list under other has no fields to merge with, so the mapping replaces it.
TEST_F(ConfigRead, ExtensionsAndProvidersMergeFieldByField) {
  write(machine(),
        "extensions:\n"
        "  developer: {enabled: true, timeout: 300}\n"
        "  other: [1]\n"
        "providers:\n"
        "  openai: {enabled: true, model: gpt-a}\n");
  write(user_file(),
        "extensions:\n"
        "  developer: {enabled: false}\n"
        "  other: {enabled: true}\n"
        "  fresh: {enabled: true}\n"
        "providers:\n"
        "  openai: {model: gpt-b, configured: true}\n");
  auto view = make({machine(), user_file()})->load_values();
  ASSERT_TRUE(view);
  EXPECT_EQ(*view->find("extensions"),
            *parse_yaml("developer: {enabled: false, timeout: 300}\nother: {enabled: true}\n"
                        "fresh: {enabled: true}"));
  EXPECT_EQ(*view->find("providers"),
            *parse_yaml("openai: {enabled: true, model: gpt-b, configured: true}"));
}

TEST_F(ConfigRead, AMappingReplacesAListUnderExtensions) {
  write(machine(), "extensions: [a, b]\n");
  write(user_file(), "extensions: {dev: {enabled: true}}\n");
  auto view = make({machine(), user_file()})->load_values();
  EXPECT_EQ(*view->find("extensions"), *parse_yaml("dev: {enabled: true}"));
}

TEST_F(ConfigRead, BrokenFilesAreSkippedWithAWarningAndMissingOnesSilently) {
  write(machine(), "kept: 1\n");
  // An empty file counts as a failed load with its own message, not as an empty mapping.
  write(extra(1), "");
  write(extra(2), "\xff\xfe: bad utf8\n");
  write(user_file(), "a: [unclosed\n");
  auto view = layered()->load_values();
  ASSERT_TRUE(view);
  EXPECT_EQ(*view->find("kept"), YamlValue(1));
  auto warnings = messages(LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Failed to load config " + extra(1).string() +
                             ": Failed to deserialize value: EOF while parsing a value. Skipping.");
  EXPECT_EQ(warnings[1], "Failed to load config " + extra(2).string() +
                             ": Failed to read config file: stream did not contain valid UTF-8. Skipping.");
  EXPECT_TRUE(warnings[2].starts_with("Failed to load config " + user_file().string() +
                                      ": Failed to deserialize value: "));
  // The line announcing a loaded file appears just for the one that parsed, so the three skipped
  // files leave no trace at this level.
  EXPECT_EQ(messages(LogLevel::Debug), std::vector<std::string>{"Loading config from: " + machine().string()});
}

TEST_F(ConfigRead, EachSkippedFileReachesTheReporterOncePerProcess) {
  std::vector<std::string> reported;
  // The reporter is process-wide and holds a reference to the local vector, so it has to be
  // removed before that vector goes out of scope.
  set_load_problem_reporter([&](const std::string& text) { reported.push_back(text); });
  write(extra(1), "a: [unclosed\n");
  write(user_file(), "\tkey: tab\n");
  auto store = layered();
  ASSERT_TRUE(store->load_values());
  ASSERT_TRUE(store->load_values());
  // A second store of the same process repeats nothing either.
  ASSERT_TRUE(layered()->load_values());
  set_load_problem_reporter(nullptr);
  // The log is not limited the way the reporter is: two broken files in each of three reads make 6
  // warnings, against 2 reports. The two files of the list that do not exist add nothing to either
  // count.
  EXPECT_EQ(messages(LogLevel::Warn).size(), 6u);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_TRUE(reported[0].starts_with("Failed to load config " + extra(1).string() + ": ")) << reported[0];
  EXPECT_TRUE(reported[1].starts_with("Failed to load config " + user_file().string() + ": ")) << reported[1];
  for (const auto& text : reported) EXPECT_TRUE(text.ends_with(". Skipping.")) << text;
}

// One store reads its files anew each time: an edit of the same length (within one
// tick of the file clock), a file turning unreadable or going away all show at once,
// and changing a returned view changes nothing for the next read.
TEST_F(ConfigRead, EveryReadSeesTheFilesAsTheyAreNow) {
  write(machine(), "a: 1\nb: machine\n");
  write(user_file(), "c: x\n");
  auto store = make({machine(), user_file()});
  auto first = store->load_values();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->find("a"), YamlValue(1));
  first->set("a", YamlValue(99));

  // Both texts have the same length, and the write may fall within the same clock tick as the
  // first one, so neither size nor time is sure to show the edit. The default settle time of three
  // seconds is in force here.
  write(machine(), "a: 2\nb: machine\n");
  auto edited = store->load_values();
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited->find("a"), YamlValue(2));
  EXPECT_EQ(*edited->find("c"), YamlValue("x"));

  write(user_file(), "c: [unclosed\n");
  auto broken = store->load_values();
  ASSERT_TRUE(broken);
  // The value read earlier from this file is not kept as a fallback: once the file stops parsing,
  // its keys vanish from the view.
  EXPECT_EQ(broken->find("c"), nullptr);
  EXPECT_EQ(messages(LogLevel::Warn).size(), 1u);

  std::filesystem::remove(machine());
  write(user_file(), "c: y\n");
  auto later = store->load_values();
  ASSERT_TRUE(later);
  EXPECT_EQ(later->find("a"), nullptr);
  EXPECT_EQ(*later->find("c"), YamlValue("y"));
  EXPECT_EQ(*store->get_param<std::string>("c"), "y");
}

// Once the files have settled, a read that finds every file as it was reuses the last
// view; each way a file or the platform list can change under the store is still seen,
// and the warnings of a skipped file are repeated by every read.
TEST_F(ConfigRead, ASettledViewServesOnlyWhileNothingChanged) {
  write(machine(), "a: 1\nb: machine\n");
  write(user_file(), "c: x\n");
  // A settle time of zero lets a view be reused at once, so the test need not wait for the files
  // to age.
  auto store = make({machine(), user_file()}, std::chrono::nanoseconds(0));
  ASSERT_EQ(*store->get_param<int>("a"), 1);
  // The same read again, with nothing changed in between, must give the same answer whether or not
  // the view is reused.
  ASSERT_EQ(*store->get_param<int>("a"), 1);

  // The new text is 17 bytes instead of 16, so the size differs even if the file time has not
  // moved on.
  write(machine(), "a: 22\nb: machine\n");
  EXPECT_EQ(*store->get_param<int>("a"), 22) << "rewritten in place";

  // Same size, same times, another file: only the inode tells.
  const auto before = std::filesystem::last_write_time(user_file());
  // The text is prepared in a second file and renamed over the first, because writing in place
  // would keep the inode. Both texts are 5 bytes long, and the modification time is copied over.
  write(dir() / "next.yaml", "c: y\n");
  std::filesystem::last_write_time(dir() / "next.yaml", before);
  std::filesystem::rename(dir() / "next.yaml", user_file());
  EXPECT_EQ(*store->get_param<std::string>("c"), "y") << "replaced by a rename";

  std::filesystem::remove(machine());
  EXPECT_EQ(store->get_param<int>("a").error().message(), ConfigError::not_found("a").message()) << "removed";

  ASSERT_TRUE(store->set_param("a", 5));
  EXPECT_EQ(*store->get_param<int>("a"), 5) << "written through the store";
  // The variable is looked up under the upper-cased key, so A overrides a. It is removed
  // afterwards so that later reads see the files again.
  env.set("A", "6");
  EXPECT_EQ(*store->get_param<int>("a"), 6) << "the variable still wins";
  env.remove("A");

  EXPECT_EQ(store->load_values()->find("extensions"), nullptr);
  // The fixture's callback returns this member, so assigning it changes what the existing store
  // gets on its next read, with no file touched.
  platform = {{"todo", "todo", "Todo", "Keeps a list", true}};
  auto completed = store->load_values();
  ASSERT_NE(completed->find("extensions"), nullptr) << "the platform list changed";
  EXPECT_NE(completed->find("extensions")->as_mapping()->find("todo"), nullptr);

  write(user_file(), "c: [unclosed\n");
  // Earlier records are dropped so that the count below covers just the two reads that follow, one
  // warning each.
  logs.clear();
  ASSERT_TRUE(store->load_values());
  ASSERT_TRUE(store->load_values());
  EXPECT_EQ(messages(LogLevel::Warn).size(), 2u);
}

// The process-wide list is known by its generation rather than compared whole: a list
// set between two reads of a settled view must still reach the second.
TEST_F(ConfigRead, TheProcessWideListSetBetweenReadsIsSeen) {
  const std::vector<PlatformExtensionInfo> saved = platform_extensions();
  write(user_file(), "c: x\n");
  // The setup is filled in by hand because make() installs a callback for the platform list. With
  // none set, the store falls back on the process-wide list that this test changes.
  ConfigSetup setup;
  setup.config_paths = {user_file()};
  setup.secrets_path = dir() / "secrets.yaml";
  setup.environment = &env;
  setup.settle_time = std::chrono::nanoseconds(0);
  Config store(std::move(setup));
  // Reads a new view and returns the extension names in their order, or an empty list if there are
  // no extensions.
  auto keys = [&] {
    std::vector<std::string> out;
    auto values = store.load_values();
    const YamlValue* extensions = values ? values->find("extensions") : nullptr;
    if (extensions && extensions->as_mapping()) {
      for (const auto& [key, value] : *extensions->as_mapping()) out.push_back(*key.as_string());
    }
    return out;
  };

  set_platform_extensions({{"todo", "todo", "Todo", "Keeps a list", true}});
  EXPECT_EQ(keys(), std::vector<std::string>{"todo"});
  // The second call finds nothing changed and may reuse the view, which is the state the next
  // change of the list has to break through.
  EXPECT_EQ(keys(), std::vector<std::string>{"todo"});
  set_platform_extensions({{"apps", "apps", "Apps", "Runs apps", false}});
  EXPECT_EQ(keys(), std::vector<std::string>{"apps"}) << "the list set after the view was built";
  set_platform_extensions({{"apps", "apps", "Apps", "Runs apps", false}, {"memo", "memo", "Memo", "Remembers", false}});
  EXPECT_EQ(keys(), (std::vector<std::string>{"apps", "memo"}));
  // The list outlives this test, so the one saved at the start is put back for other tests in the
  // same process.
  set_platform_extensions(saved);
}

TEST_F(ConfigRead, PlatformExtensionsCompleteTheView) {
  platform = {{"todo", "todo", "Todo", "Keeps a list", true},
              {"apps", "apps", "Apps", "Runs apps", false},
              {"memo", "memo", "Memo", "Remembers", false}};
  write(user_file(),
        "extensions:\n"
        "  apps: {enabled: true, type: platform, name: apps, description: Runs apps, "
        "display_name: Apps, bundled: true, available_tools: [run]}\n"
        "  memo: {enabled: true, type: builtin, name: memo, description: Old text, "
        "display_name: Memo, available_tools: [recall]}\n");
  auto view = make()->load_values();
  ASSERT_TRUE(view);
  auto ext = view->find("extensions")->as_mapping();
  ASSERT_NE(ext, nullptr);
  // current entry: shown as written
  EXPECT_EQ(*ext->find("apps"),
            *parse_yaml("{enabled: true, type: platform, name: apps, description: Runs apps, "
                        "display_name: Apps, bundled: true, available_tools: [run]}"));
  // outdated description: rewritten, kind, enabled flag and tools kept
  EXPECT_EQ(*ext->find("memo"),
            *parse_yaml("{enabled: true, type: builtin, name: memo, description: Remembers, "
                        "display_name: Memo, timeout: ~, bundled: true, available_tools: [recall]}"));
  // missing: added with its default
  EXPECT_EQ(*ext->find("todo"),
            *parse_yaml("{enabled: true, type: platform, name: todo, description: Keeps a list, "
                        "display_name: Todo, bundled: true}"));
}

TEST_F(ConfigRead, PrecedenceOfFilesAndTheVariable) {
  struct Case {
    const char* machine;
    const char* extra1;
    const char* extra2;
    const char* user;
    const char* env;  // K
    const char* expected;
  };
  // Each row gives the text of k per layer, with nullptr for a layer that is absent. In the fifth
  // row only e1 and u exist, so u wins; in the eighth no file exists and the variable alone
  // supplies the value.
  const Case cases[] = {
      {"m", nullptr, nullptr, nullptr, nullptr, "m"},
      {"m", "e1", nullptr, nullptr, nullptr, "e1"},
      {"m", "e1", "e2", nullptr, nullptr, "e2"},
      {"m", "e1", "e2", "u", nullptr, "u"},
      {nullptr, "e1", nullptr, "u", nullptr, "u"},
      {"m", nullptr, "e2", nullptr, nullptr, "e2"},
      {"m", "e1", "e2", "u", "env", "env"},
      {nullptr, nullptr, nullptr, nullptr, "env", "env"},
      {nullptr, nullptr, nullptr, nullptr, nullptr, "not found"},
  };
  // One store serves all rows, so each row also checks that nothing of the previous one lingers.
  auto c = layered();
  for (const auto& tc : cases) {
    // Removing a file that does not exist is no error, so the rows need not track what the
    // previous one wrote.
    std::filesystem::remove(machine());
    std::filesystem::remove(extra(1));
    std::filesystem::remove(extra(2));
    std::filesystem::remove(user_file());
    if (tc.machine) write(machine(), std::string("k: ") + tc.machine + "\n");
    if (tc.extra1) write(extra(1), std::string("k: ") + tc.extra1 + "\n");
    if (tc.extra2) write(extra(2), std::string("k: ") + tc.extra2 + "\n");
    if (tc.user) write(user_file(), std::string("k: ") + tc.user + "\n");
    // The store holds a pointer to this object, so it is emptied in place and the store sees the
    // change.
    env = {};
    if (tc.env) env.set("K", tc.env);
    auto v = c->get_param<std::string>("k");
    EXPECT_EQ(v ? *v : std::string("not found"), tc.expected)
        << (tc.machine ? tc.machine : "-") << (tc.extra1 ? tc.extra1 : "-")
        << (tc.extra2 ? tc.extra2 : "-") << (tc.user ? tc.user : "-") << (tc.env ? tc.env : "-");
  }
}

TEST_F(ConfigRead, EnvironmentOverridesEveryFileForItsKey) {
  write(user_file(), "active_provider: openai\nTOVAN_MODEL: file-model\ncount: 3\n");
  // A variable's text is parsed as a value too. The inner quotes make the second one the text 7;
  // without them it would be an integer, which does not decode as a string.
  env.set("ACTIVE_PROVIDER", "anthropic").set("COUNT", "\"7\"");
  auto config = make();
  EXPECT_EQ(config->get_param<std::string>("active_provider"), "anthropic");
  EXPECT_EQ(config->get_param<std::string>("count"), "7");
  // An empty variable still counts as set: it hides file-model and yields an empty text, which
  // then fails to decode as a boolean.
  env.set("TOVAN_MODEL", "");
  EXPECT_EQ(config->get_param<std::string>("TOVAN_MODEL"), "");
  EXPECT_EQ(config->get_param<bool>("TOVAN_MODEL").error().message(),
            "Failed to deserialize value: invalid type: string \"\", expected a boolean");
  env.set("TOVAN_MODEL", "\xff");  // not UTF-8: as if unset
  EXPECT_EQ(config->get_param<std::string>("TOVAN_MODEL"), "file-model");
}

TEST_F(ConfigRead, TypedGettersConvertOrFailWithTheDecoderMessage) {
  // Conversion is lenient from text but not towards it: the text "false" decodes as a boolean and
  // "10" as an unsigned number, while the numbers 0.8 and 1 are refused as strings.
  write(user_file(),
        "flag_text: \"false\"\n"
        "word: maybe\n"
        "ratio: 0.8\n"
        "one: 1\n"
        "big: 3000000000\n"
        "seconds: \"10\"\n"
        "editor: ~\n"
        "experiments: {a: true, b: false}\n");
  // Three forms of parsing a variable: a bare 123 becomes an integer, the quoted one stays text,
  // and the spaces around true are ignored.
  env.set("ENV_NUMBER", "123").set("ENV_TEXT", "\"123\"").set("ENV_BOOL", " true ");
  env.set("ENV_LIST", "[1, 2]");
  auto c = make();
  EXPECT_EQ(c->get_param<bool>("flag_text"), false);
  EXPECT_EQ(c->get_param<double>("ratio"), 0.8);
  EXPECT_EQ(c->get_param<float>("one"), 1.0f);
  EXPECT_EQ(c->get_param<std::uint64_t>("seconds"), 10u);
  EXPECT_EQ(c->get_param<std::optional<std::string>>("editor"), std::nullopt);
  EXPECT_EQ(c->get_param<bool>("ENV_BOOL"), true);
  EXPECT_EQ(c->get_param<std::string>("ENV_TEXT"), "123");
  EXPECT_EQ(c->get_param<std::vector<int>>("ENV_LIST"), (std::vector<int>{1, 2}));
  using Flags = std::map<std::string, bool>;
  EXPECT_EQ(c->get_param<Flags>("experiments"), (Flags{{"a", true}, {"b", false}}));
  EXPECT_EQ(c->get_param<Json>("experiments")->dump(), R"({"a":true,"b":false})");

  // Takes the result by value, whatever its type, and returns a copy of the error, so nothing
  // refers to a temporary result.
  auto err = [](auto r) -> ConfigError { return r.error(); };
  EXPECT_EQ(err(c->get_param<bool>("word")).message(),
            "Failed to deserialize value: invalid type: string \"maybe\", expected a boolean");
  EXPECT_EQ(err(c->get_param<std::string>("ratio")).message(),
            "Failed to deserialize value: invalid type: floating point `0.8`, expected a string");
  EXPECT_EQ(err(c->get_param<std::string>("one")).message(),
            "Failed to deserialize value: invalid type: integer `1`, expected a string");
  // The largest std::int32_t is 2147483647, so 3000000000 has the right type but is out of range,
  // and the message says invalid value instead of invalid type.
  EXPECT_EQ(err(c->get_param<std::int32_t>("big")).message(),
            "Failed to deserialize value: invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(err(c->get_param<std::int32_t>("ratio")).message(),
            "Failed to deserialize value: invalid type: floating point `0.8`, expected i32");
  EXPECT_EQ(err(c->get_param<std::string>("ENV_NUMBER")).message(),
            "Failed to deserialize value: invalid type: integer `123`, expected a string");
  EXPECT_EQ(err(c->get_param<std::string>("absent_key")).message(),
            "Configuration value not found: absent_key");
  EXPECT_EQ(err(c->get_param<std::string>("absent_key")).kind(), ConfigError::Kind::NotFound);
}

// A file key is compared as written, so mixed_key does not find Mixed_Key. Both spellings
// upper-case to MIXED_KEY, so they share one variable.
TEST_F(ConfigRead, FileKeysMatchExactlyButTheVariableNameIsUpperCased) {
  write(user_file(), "Mixed_Key: file\n");
  auto c = make();
  EXPECT_EQ(c->get_param<std::string>("Mixed_Key"), "file");
  EXPECT_FALSE(c->get_param<std::string>("mixed_key"));
  env.set("MIXED_KEY", "env");
  EXPECT_EQ(c->get_param<std::string>("mixed_key"), "env");
  // Upper-casing covers more than ASCII and may lengthen the name: ß becomes SS, so the key leads
  // to STRASSE.
  env.set("STRASSE", "upper");
  EXPECT_EQ(c->get_param<std::string>("straße"), "upper");
}

// A lone byte E9 is not valid UTF-8 and would spoil any text it is put into. It is shown as
// U+FFFD, whose UTF-8 form is the bytes EF BF BD.
TEST_F(ConfigRead, PathShowsBytesThatAreNotUtf8AsReplacementCharacters) {
  auto c = make({dir() / "caf\xE9" / "config.yaml"});
  EXPECT_EQ(c->path(), (dir() / "caf\xEF\xBF\xBD" / "config.yaml").string());
}

TEST(PathList, SplitsByThePlatformRules) {
  using P = std::vector<std::filesystem::path>;
  // Quotes protect a separator and are then dropped, so "b;c" is one path. Two separators in a row
  // give an empty path between them, and a trailing one gives an empty path at the end, but an
  // empty text gives no paths at all.
  EXPECT_EQ(split_path_list_windows("a;\"b;c\";;d"), (P{"a", "b;c", "", "d"}));
  EXPECT_EQ(split_path_list_windows("a;"), (P{"a", ""}));
  EXPECT_EQ(split_path_list_windows(""), P{});
  EXPECT_EQ(split_path_list_posix("/a:/b::c"), (P{"/a", "/b", "", "c"}));
  EXPECT_EQ(split_path_list_posix(""), P{});
}

TEST_F(ConfigRead, FromEnvironmentLayersMachineExtraAndUserFiles) {
  env.set("HOME", (dir() / "home").string());
  // With both variables set, the XDG folder decides where the user's files live and HOME is not
  // used for them.
  env.set("XDG_CONFIG_HOME", (dir() / "xdg").string());
  env.set("TOVAN_ADDITIONAL_CONFIG_FILES", extra(1).string() + ":" + extra(2).string());
  auto c = Config::from_environment(env, machine());
  ASSERT_TRUE(c);
  std::vector<std::filesystem::path> expected{machine(), extra(1), extra(2),
                                              dir() / "xdg" / "tovan" / "config.yaml"};
  EXPECT_EQ((*c)->config_paths(), expected);
  EXPECT_EQ((*c)->secrets_path(), dir() / "xdg" / "tovan" / "secrets.yaml");

  // The root takes precedence over the XDG folder, which is still set, and uses a config folder
  // below it in place of tovan.
  env.set("TOVAN_PATH_ROOT", (dir() / "root").string());
  auto rooted = Config::from_environment(env, machine());
  EXPECT_EQ((*rooted)->writable_path(), dir() / "root" / "config" / "config.yaml");
}

}  // namespace
}  // namespace tovan::config
