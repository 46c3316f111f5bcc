/*
 * Checks how Config stores, reads, caches and deletes secrets, mostly against a real YAML file in
 * the fixture's folder. Reads ask the environment first, then a cached copy of the store; a write
 * through the same Config makes later reads see the file's new content. Tests that change the file
 * directly must invalidate the cache before the change shows. The last test swaps the file for an
 * in-memory store to show that Config works through the SecretStore interface.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config_fixture.hpp"
#include "tovan/config/config.hpp"

namespace tovan::config {
namespace {

namespace fs = std::filesystem;
using testing::ConfigFixture;

class Secrets : public ConfigFixture {
protected:
  fs::path secrets() const { return dir() / "secrets.yaml"; }
  // Counts debug log lines equal to this exact text, so rewording the message in the library makes
  // the counts zero.
  std::size_t cache_misses() const {
    std::size_t n = 0;
    for (const auto& m : messages(LogLevel::Debug)) n += m == "secrets cache miss, fetching from storage";
    return n;
  }
};

TEST_F(Secrets, RoundTripThroughAnOwnerOnlyFile) {
  auto c = make();
  EXPECT_EQ(c->get_secret<std::string>("OPENAI_API_KEY").error().message(),
            "Configuration value not found: OPENAI_API_KEY");
  ASSERT_TRUE(c->set_secret("OPENAI_API_KEY", std::string("sk-123")));
  ASSERT_TRUE(c->set_secret("oauth", Json{{"token", "t"}, {"expires", 5}}));
  EXPECT_TRUE(fs::exists(dir() / "secrets.yaml.lock"));

  struct stat st{};
  ASSERT_EQ(::stat(secrets().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  auto fresh = make();  // another store reads what the first wrote
  EXPECT_EQ(fresh->get_secret<std::string>("OPENAI_API_KEY"), "sk-123");
  EXPECT_EQ(fresh->get_secret<Json>("oauth")->dump(), R"({"token":"t","expires":5})");
  EXPECT_EQ(fresh->get_secret<int>("OPENAI_API_KEY").error().message(),
            "Failed to deserialize value: invalid type: string \"sk-123\", expected i32");

  ASSERT_TRUE(c->delete_secret("OPENAI_API_KEY"));
  // Deleting a key that was never stored counts as success.
  ASSERT_TRUE(c->delete_secret("never-there"));
  EXPECT_EQ(c->get_secret<std::string>("OPENAI_API_KEY").error().kind(), ConfigError::Kind::NotFound);
  ASSERT_TRUE(c->delete_secrets({"oauth"}));
  EXPECT_TRUE(c->load_secrets()->empty());
}

TEST_F(Secrets, EnvironmentAnswersFirstWithoutATextFallback) {
  write(secrets(), "API_KEY: stored\nnumber_text: '5'\n");
  auto c = make();
  // The lookup of "api_key" finds the variable by its upper-case name, and it wins over the stored
  // entry.
  env.set("API_KEY", "from-env");
  EXPECT_EQ(c->get_secret<std::string>("api_key"), "from-env");
  // A stored text never reads as a number.
  EXPECT_FALSE(c->get_secret<int>("number_text"));
  // Environment text is parsed, so "5" can become a number, while the quoted '5' in the file stays
  // a string.
  env.set("NUMBER_TEXT", "5");
  EXPECT_EQ(c->get_secret<int>("number_text"), 5);
}

TEST_F(Secrets, TheCacheServesReadsUntilThisProcessWrites) {
  write(secrets(), "a: one\n");
  auto c = make();
  EXPECT_EQ(c->get_secret<std::string>("a"), "one");
  EXPECT_EQ(c->get_secret<std::string>("a"), "one");
  EXPECT_EQ(cache_misses(), 1u);

  write(secrets(), "a: changed elsewhere\n");  // not seen while cached
  EXPECT_EQ(c->get_secret<std::string>("a"), "one");

  // The write starts from the file's current content, not the cached copy, so the change made
  // elsewhere survives. The write and the two reads after it add just one miss, from 1 to 2.
  ASSERT_TRUE(c->set_secret("b", std::string("two")));
  EXPECT_EQ(c->get_secret<std::string>("a"), "changed elsewhere");  // the write read the file
  EXPECT_EQ(c->get_secret<std::string>("b"), "two");
  EXPECT_EQ(cache_misses(), 2u);

  c->invalidate_secrets_cache();
  (void)c->load_secrets();
  EXPECT_EQ(cache_misses(), 3u);
}

TEST_F(Secrets, DocumentsThatAreNotMappingsHoldNoSecretsButBrokenFilesFail) {
  auto c = make();
  // Null, a list and a bare scalar are valid YAML without keys, so each loads as an empty map
  // instead of an error.
  for (const char* text : {"~\n", "- a\n- b\n", "plain\n"}) {
    write(secrets(), text);
    c->invalidate_secrets_cache();
    EXPECT_TRUE(c->load_secrets()->empty()) << text;
  }
  write(secrets(), "");
  // Without this the empty map cached by the loop would answer, and the parse error would not
  // appear.
  c->invalidate_secrets_cache();
  EXPECT_EQ(c->get_secret<std::string>("a").error().message(),
            "Failed to deserialize value: EOF while parsing a value in " + secrets().string());
  auto w = c->set_secret("a", std::string("x"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), ConfigError::Kind::DeserializeError);
  EXPECT_EQ(read(secrets()), "");  // never replaced automatically
  // With no keys to delete the call succeeds even though the file still cannot be parsed.
  EXPECT_TRUE(c->delete_secrets({}));

  write(secrets(), "a: 1\na: 2\n");
  // Reads by path alone, past Config and its cache.
  EXPECT_EQ(FileSecretStore::read_values_file(secrets()).error().message(),
            "Failed to deserialize value: duplicate entry with key \"a\" at line 2 column 1 in " + secrets().string());
}

// A secret store other than the file, as an OS credential store would be.
class MemoryStore final : public SecretStore {
public:
  ConfigResult<SecretMap> load() const override { return values; }
  // The change runs on a copy, so a failing one leaves both the values and the write count as they
  // were.
  ConfigResult<> update(const std::function<ConfigResult<>(SecretMap&)>& change) override {
    SecretMap copy = values;
    if (auto r = change(copy); !r) return r;
    values = std::move(copy);
    ++writes;
    return {};
  }
  SecretMap values;
  int writes = 0;
};

TEST_F(Secrets, AnotherStoreCanStandInForTheFile) {
  auto store = std::make_unique<MemoryStore>();
  // Taken before the move below, because Config then owns the store; usable only while c lives.
  MemoryStore* raw = store.get();
  ConfigSetup setup;
  setup.config_paths = {user_file()};
  setup.secrets_path = secrets();
  setup.environment = &env;
  setup.secret_store = std::move(store);
  Config c(std::move(setup));
  ASSERT_TRUE(c.set_secret("k", std::string("v")));
  EXPECT_EQ(c.get_secret<std::string>("k"), "v");
  EXPECT_EQ(raw->writes, 1);
  // The path was configured, yet with another store in place no file is created there.
  EXPECT_FALSE(fs::exists(secrets()));
}

}  // namespace
}  // namespace tovan::config
