/*
 * Exercises the writing side of the store, mostly by comparing the exact text left on disk. A
 * write reads the current file, brings older keys and the platform list up to date, applies the
 * change and puts the new file in place by a rename. The tests follow that cycle through new,
 * linked, broken and unreadable files. They then let threads and separate processes write at once,
 * where an update is lost if two cycles overlap, and finally check that awkward texts survive a
 * round trip.
 */
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "config_fixture.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/child_process.hpp"

namespace tovan::config {
namespace {

namespace fs = std::filesystem;
using testing::ConfigFixture;

class ConfigWrite : public ConfigFixture {};

TEST_F(ConfigWrite, FirstWriteCreatesTheFileAndItsFolders) {
  platform = {{"todo", "todo", "Todo", "Keeps a list", true}};
  auto nested = dir() / "a" / "b" / "config.yaml";
  auto c = make({nested});
  ASSERT_TRUE(c->set_param("first", 1));
  EXPECT_EQ(read(nested), "first: 1\n");
  // The first write found no file and stored just its own key. This one reads an existing file,
  // which is completed with the platform list before the change is applied, so extensions lands
  // ahead of second.
  ASSERT_TRUE(c->set_param("second", std::string("two")));
  EXPECT_EQ(read(nested),
            "first: 1\n"
            "extensions:\n"
            "  todo:\n"
            "    enabled: true\n"
            "    type: platform\n"
            "    name: todo\n"
            "    description: Keeps a list\n"
            "    display_name: Todo\n"
            "    bundled: true\n"
            "second: two\n");
  EXPECT_FALSE(fs::exists(dir() / "a" / "b" / "config.tmp"));  // renamed into place
}

TEST_F(ConfigWrite, SetKeepsPlacesDeleteKeepsOrderAndTextIsQuotedWhenNeeded) {
  // Replacing b drops its tag along with the old value but keeps its place. The texts 123 and true
  // are written in quotes, since bare they would be read back as an integer and a boolean.
  write(user_file(), "a: 1\nb: !keep 2\nc: 3\n");
  auto c = make();
  ASSERT_TRUE(c->set_param("b", std::string("123")));
  ASSERT_TRUE(c->set_param("d", std::string("true")));
  ASSERT_TRUE(c->delete_param("a"));
  EXPECT_EQ(read(user_file()), "b: \"123\"\nc: 3\nd: \"true\"\n");
  EXPECT_EQ(c->get_param<std::string>("b"), "123");

  // A tag is written back as it was read; deleting an absent key still rewrites.
  write(user_file(), "t: !keep 2   # comment\n");
  // The file is rebuilt from its parsed values, so the comment in it is lost while the tag
  // remains.
  ASSERT_TRUE(c->delete_param("absent"));
  EXPECT_EQ(read(user_file()), "t: !keep 2\n");
}

TEST_F(ConfigWrite, SetParamsWritesOnceAndAnEmptyListTouchesNothing) {
  write(user_file(), "a: [broken\n");
  auto c = make();
  // The broken file shows that an empty list ends before the read: a normal write cycle would have
  // moved this text aside and started a new file.
  ASSERT_TRUE(c->set_params({}));
  EXPECT_EQ(read(user_file()), "a: [broken\n");
  write(user_file(), "x: 0\n");
  ASSERT_TRUE(c->set_params({{"x", 1}, {"y", {{"k", "v"}}}, {"z", nullptr}}));
  EXPECT_EQ(read(user_file()), "x: 1\ny:\n  k: v\nz: ~\n");
}

TEST_F(ConfigWrite, OldProviderKeysMoveIntoTheProvidersMap) {
  struct Case {
    const char* before;
    const char* after;  // after one write cycle that sets x: 1
  };
  // In the first row the name comes from the key anthropic_configured, and with no model known for
  // it the entry gets an empty one; the model goes to the provider that was active. Names taken
  // from such keys come first, then the active provider, as the last row confirms with x ahead of
  // the empty name.
  const Case cases[] = {
      {"TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-x\nanthropic_configured: true\n",
       "providers:\n"
       "  anthropic:\n    enabled: true\n    model: \"\"\n    configured: true\n"
       "  openai:\n    enabled: true\n    model: gpt-x\n    configured: true\n"
       "active_provider: openai\n"
       "x: 1\n"},
      // providers present: stray keys are dropped, the provider becomes active
      {"providers: {}\nTOVAN_MODEL: m\nTOVAN_PROVIDER: p\nq_configured: 1\n",
       "providers: {}\nactive_provider: p\nx: 1\n"},
      {"providers: {}\nactive_provider: a\nTOVAN_PROVIDER: p\n",
       "providers: {}\nactive_provider: a\nx: 1\n"},
      // nothing to migrate from a model alone
      {"TOVAN_MODEL: m\n", "TOVAN_MODEL: m\nx: 1\n"},
      // repeated suffixes name the provider once; only "<name>_configured" goes now, the
      // rest at the next cycle
      {"x_configured_configured: true\nTOVAN_PROVIDER: ''\n",
       "x_configured_configured: true\n"
       "providers:\n"
       "  x:\n    enabled: true\n    model: \"\"\n    configured: true\n"
       "  \"\":\n    enabled: true\n    model: \"\"\n    configured: true\n"
       "active_provider: \"\"\n"
       "x: 1\n"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    write(user_file(), tc.before);
    ASSERT_TRUE(c->set_param("x", 1));
    EXPECT_EQ(read(user_file()), tc.after) << tc.before;
  }
}

TEST_F(ConfigWrite, MigrationIsSavedWhenTheFileIsReadForWriteAndReadingNeverMigrates) {
  write(user_file(), "TOVAN_PROVIDER: openai\n");
  auto c = make();
  EXPECT_EQ(c->get_param<std::string>("TOVAN_PROVIDER"), "openai");
  EXPECT_EQ(read(user_file()), "TOVAN_PROVIDER: openai\n");
  // Loading for a write saves the migrated form by itself, even if no change follows, whereas the
  // plain read above left the file as it was.
  auto values = c->load_values_for_write();
  ASSERT_TRUE(values);
  EXPECT_EQ(read(user_file()),
            "providers:\n  openai:\n    enabled: true\n    model: \"\"\n    configured: true\n"
            "active_provider: openai\n");
  EXPECT_TRUE(values->contains("active_provider"));
}

TEST_F(ConfigWrite, OneSymbolicLinkIsFollowedAndTwoAreRefused) {
  auto target = dir() / "real" / "settings.yaml";
  write(target, "a: 1\n");
  fs::create_symlink(target, user_file());
  auto c = make();
  ASSERT_TRUE(c->set_param("b", 2));
  // The new content has to be renamed over the target. Renaming it over the link would replace the
  // link with a plain file and leave the target stale.
  EXPECT_TRUE(fs::is_symlink(user_file()));
  EXPECT_EQ(read(target), "a: 1\nb: 2\n");

  // a link to a missing file creates the file
  auto missing = dir() / "new.yaml";
  auto link2 = dir() / "link2.yaml";
  fs::create_symlink(missing, link2);
  ASSERT_TRUE(make({link2})->set_param("k", 1));
  EXPECT_EQ(read(missing), "k: 1\n");

  auto chained = dir() / "chained.yaml";
  // This path leads to user_file(), itself a link, so reaching the real file would take two steps.
  // The write is refused and the target keeps its text.
  fs::create_symlink(user_file(), chained);
  auto err = make({chained})->set_param("c", 3);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(),
            "Failed to read config file: Too many symlink levels (or a cycle) while resolving "
            "config path: " + chained.string());
  EXPECT_EQ(read(target), "a: 1\nb: 2\n");
}

TEST_F(ConfigWrite, AnUnparsableFileIsKeptBesideTheNewOne) {
  const std::string broken = "model: gpt\nproviders: [unclosed\n";
  write(user_file(), broken);
  auto c = make();
  // The write succeeds in spite of the broken text: the store starts from an empty mapping, so the
  // new file holds the new key alone.
  ASSERT_TRUE(c->set_param("new", std::string("value")));
  EXPECT_EQ(read(user_file()), "new: value\n");

  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(dir())) {
    if (e.path().filename().string().starts_with("config.yaml.corrupt-")) copies.push_back(e.path());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read(copies[0]), broken);

  auto warnings = messages(LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("Config file " + user_file().string() +
                                      " is corrupt: Failed to deserialize value: "));
  EXPECT_TRUE(warnings[0].ends_with(". Starting fresh."));
  EXPECT_EQ(warnings[1],
            "Kept the unreadable config file " + user_file().string() + " as " + copies[0].string());

  // A second broken file gets a copy of its own; the first copy stays.
  write(user_file(), "again: [\n");
  ASSERT_TRUE(c->set_param("x", 1));
  // The order in which a folder is listed is not specified, so the copies are counted here, and
  // the first is checked by the path found earlier.
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir())) {
    count += e.path().filename().string().starts_with("config.yaml.corrupt-");
  }
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(read(copies[0]), broken);
}

TEST_F(ConfigWrite, AnUnreadableFileAbandonsTheChange) {
  // Failing to read is treated differently from failing to parse: there is no content to set
  // aside, so the error is returned and no new file is started.
  fs::create_directories(user_file());  // a folder where the file should be
  auto c = make();
  auto r = c->set_param("a", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ConfigError::Kind::FileError);
  EXPECT_EQ(r.error().message(), "Failed to read config file: Is a directory (os error 21)");
}

TEST_F(ConfigWrite, ClearDeletesOnlyTheWritableFile) {
  auto other = dir() / "machine.yaml";
  write(other, "a: 1\n");
  write(user_file(), "b: 2\n");
  auto c = make({other, user_file()});
  // Only the last path in the list is deleted. The other file stays in force, so its value is
  // still found afterwards.
  ASSERT_TRUE(c->clear());
  EXPECT_FALSE(fs::exists(user_file()));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(c->get_param<int>("a"), 1);
}

TEST_F(ConfigWrite, ThreadsSharingOneStoreKeepEveryUpdate) {
  auto c = make();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value because the loop changes it while the threads run. Each
    // thread writes keys of its own, so no update may replace another.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(c->set_param("t" + std::to_string(t) + "_" + std::to_string(i), i));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto values = c->load_values();
  // Four threads with 20 keys each make 80. Two overlapping cycles would drop a key and lower the
  // count; the platform list is empty here, so no extensions key adds to it.
  EXPECT_EQ(values->size(), 80u);
}

// Starts the helper program, whose path the build supplies as CONFIG_WRITE_HELPER, and returns it
// while it is still running. The caller has to wait for it before looking at the files.
os::ChildProcess spawn_writer(const fs::path& folder, const char* name, int count,
                              const char* mode = "param") {
  os::SpawnOptions options;
  options.argv = {CONFIG_WRITE_HELPER, folder.string(), name, std::to_string(count), mode};
  auto child = os::ChildProcess::spawn(options);
  EXPECT_TRUE(child) << (child ? "" : child.error().display());
  return std::move(*child);
}

TEST_F(ConfigWrite, TwoProcessesWritingSecretsAtOnceKeepEveryUpdate) {
  constexpr int kCount = 40;
  // Both children are started before either is waited for, so that their writes can overlap.
  auto a = spawn_writer(dir(), "alpha", kCount, "secret");
  auto b = spawn_writer(dir(), "beta", kCount, "secret");
  auto sa = a.wait();
  auto sb = b.wait();
  ASSERT_TRUE(sa && sa->success()) << (sa ? sa->describe() : "");
  ASSERT_TRUE(sb && sb->success()) << (sb ? sb->describe() : "");
  auto secrets = make()->load_secrets();
  ASSERT_TRUE(secrets);
  // Each process writes 40 numbered keys and one key with its bare name, which gives 2 * 41 = 82
  // entries.
  EXPECT_EQ(secrets->size(), 2u * (kCount + 1));
  EXPECT_EQ(secrets->at("alpha"), kCount - 1);
  EXPECT_EQ(secrets->at("beta"), kCount - 1);
}

TEST_F(ConfigWrite, TwoProcessesWritingAtOnceKeepEveryUpdate) {
  constexpr int kCount = 60;
  auto a = spawn_writer(dir(), "alpha", kCount);
  auto b = spawn_writer(dir(), "beta", kCount);
  auto sa = a.wait();
  auto sb = b.wait();
  ASSERT_TRUE(sa && sa->success()) << (sa ? sa->describe() : "");
  ASSERT_TRUE(sb && sb->success()) << (sb ? sb->describe() : "");

  auto c = make();
  // The bare name is overwritten on each pass and must end at 59, the last index. The numbered
  // keys show that no single update was lost on the way.
  for (const char* name : {"alpha", "beta"}) {
    EXPECT_EQ(c->get_param<int>(name), kCount - 1) << name;
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(c->get_param<int>(std::string(name) + "_" + std::to_string(i)), i) << name << i;
    }
  }
}

}  // namespace
}  // namespace tovan::config

namespace tovan::config {
namespace {

class ConfigRoundTrip : public testing::ConfigFixture {};

TEST_F(ConfigRoundTrip, TextsComeBackAsTheSameText) {
  // Written without care, these would come back as something else: null and ~ as null, 0x1F as a
  // number, [x] as a list, #c as a comment, and outer spaces would be trimmed.
  const char* texts[] = {"",     " lead", "trail ", "a: b",   "- x",      "#c",    "null", "~",
                         "0x1F", "1e3",   ".inf",   "yes",    "multi\nline", "q\"s", "tab\t",
                         "\u00fcn\u00ef", "[x]", "{y}",  "&a",     "*b",       "!t",    "%p",  "@q",
                         "`r",   "007",   "-",      "True",   "'single'", "\\back"};
  auto c = make();
  for (const char* t : texts) {
    ASSERT_TRUE(c->set_param("k", t)) << t;
    EXPECT_EQ(c->get_param<std::string>("k"), std::string(t)) << "[" << t << "] as " << read(user_file());
    // A new store has to take the value from the file, and asking for YamlValue checks its stored
    // kind, with no conversion to text that could hide a change.
    EXPECT_EQ(make()->get_param<YamlValue>("k")->kind(), YamlValue::Kind::String) << t;
  }
  ASSERT_TRUE(c->set_param("f", 0.7f));
  // The float nearest to 0.7 is about 0.69999999; it is written in the short form that reads back
  // as the same float. The loop reused one key, so just its last text is left.
  EXPECT_EQ(read(user_file()), "k: \\back\nf: 0.7\n");
  EXPECT_EQ(c->get_param<float>("f"), 0.7f);
}

}  // namespace
}  // namespace tovan::config
