// Failures name what they are about: the damaged session database, the busy address of
// `tovan serve`, the base URL that is no URL, the secrets file that does not read, and
// the one custom provider file that does not parse, which hides only itself and is named
// once on standard error.
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

class ErrorContext : public ProgramTest {
protected:
  ErrorContext() {
    server.handle(chat_handler(text_answer("All fine."), R"({"data":[{"id":"m"}]})"));
  }

  fs::path database() const { return root() / "data" / "sessions" / "sessions.db"; }

  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  void custom_provider(const std::string& file, const std::string& name, const std::string& base_url) {
    write(root() / "config" / "custom_providers" / file,
          R"({"name":")" + name + R"(","engine":"openai","display_name":"X","base_url":")" + base_url +
              R"(","api_key_env":"X_KEY","models":[{"name":"m"}]})");
  }

  loopback::Server server;
};

TEST_F(ErrorContext, FailuresNameTheFileTheAddressOrTheValue) {
  const std::map<std::string, std::string> run_env{{"TOVAN_DISABLE_SESSION_NAMING", "true"}, {"X_KEY", "k"}};
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::function<std::string()> expected;  // on standard error, once
    std::map<std::string, std::string> extra_env = {};
  };
  const std::string busy_port = server.url().substr(server.url().rfind(':') + 1);
  const Case cases[] = {
      {"a damaged database",
       [&] {
         ASSERT_EQ(tovan({"session", "list"}).status.code, 0);
         fs::remove(database().string() + "-wal");
         fs::remove(database().string() + "-shm");
         // The header of the first page's tree: SQLite can no longer read its schema.
         std::fstream db(database(), std::ios::binary | std::ios::in | std::ios::out);
         db.seekp(100);
         db.write("\0\0\0\0\0\0\0\0", 8);
       },
       {"session", "list"},
       [&] { return "Error: database disk image is malformed: " + database().string() + "\n"; }},
      {"a file that is no database",
       [&] { write(database(), std::string(4096, 'x')); },
       {"session", "list"},
       [&] { return "Error: file is not a database: " + database().string() + "\n"; }},
      {"a run on a file that is no database",
       [&] { write(database(), std::string(4096, 'x')); },
       {"run", "-t", "hi", "--provider", "openai", "--model", "gpt-4o"},
       [&] { return "error: Could not create session: file is not a database: " + database().string() + "\n"; },
       {{"OPENAI_API_KEY", "sk-test"}, {"OPENAI_HOST", server.url()}}},
      {"a database that cannot be written",
       [&] {
         ASSERT_EQ(tovan({"session", "list"}).status.code, 0);
         fs::remove(database().string() + "-shm");
         fs::create_directory(database().string() + "-shm");  // its shared memory cannot be opened
       },
       {"session", "list"},
       [&] { return "Error: attempt to write a readonly database: " + database().string() + "\n"; }},
      {"a busy port",
       [] {},
       {"serve", "--port", busy_port, "--dangerously-unauthenticated"},
       [&] { return "Error: Failed to listen on 127.0.0.1:" + busy_port + "\n\nCaused by:\n    Address already in use\n"; }},
      {"a base URL that is no URL",
       [&] { custom_provider("bad.json", "custom_bad", "not a url"); },
       {"run", "-t", "hi", "--provider", "custom_bad", "--model", "m"},
       [] { return std::string("Invalid base URL 'not a url': leftover"); }},
      {"a broken secrets file",
       [&] { write(root() / "config" / "secrets.yaml", "a: [b\n"); },
       {"run", "-t", "hi", "--provider", "openai", "--model", "gpt-4o"},
       [&] {
         return "Error Failed to deserialize value: end of sequence flow not found at line 2 column 1 in " +
                (root() / "config" / "secrets.yaml").string() +
                ".\nPlease run 'tovan configure' again, or set the secret key(s) through environment variables.";
       }},
      {"a client certificate without its key",
       [] {},
       {"run", "-t", "hi", "--provider", "openai", "--model", "gpt-4o"},
       [] {
         return std::string("Error failed to load provider TLS config: Client certificate provided "
                            "(TOVAN_CLIENT_CERT_PATH) but no private key (TOVAN_CLIENT_KEY_PATH).\n");
       },
       {{"OPENAI_API_KEY", "sk-test"}, {"TOVAN_CLIENT_CERT_PATH", (root() / "client.pem").string()}}},
      {"a provider whose file does not parse",
       [&] {
         custom_provider("a_good.json", "custom_good", server.url() + "/v1");
         write(root() / "config" / "custom_providers" / "b_broken.json", R"({"name":"custom_broken",)");
       },
       {"run", "-t", "hi", "--provider", "custom_broken", "--model", "m"},
       // Named in the warning alone, not again beside the unknown provider.
       [&] { return "Failed to parse " + (root() / "config" / "custom_providers" / "b_broken.json").string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root() / "data");
    fs::remove_all(root() / "config");
    c.arrange();
    auto e = run_env;
    e.insert(c.extra_env.begin(), c.extra_env.end());
    auto out = tovan(c.args, e);
    EXPECT_EQ(out.status.code, 1) << out.stdout_text << out.stderr_text;
    // Said where a script looks for it, once, and not among the output it reads.
    const std::string expected = c.expected();
    const auto at = out.stderr_text.find(expected);
    EXPECT_NE(at, std::string::npos) << out.stderr_text;
    if (at != std::string::npos) EXPECT_EQ(out.stderr_text.find(expected, at + 1), std::string::npos) << out.stderr_text;
    EXPECT_EQ(out.stdout_text.find(expected), std::string::npos) << out.stdout_text;
    EXPECT_EQ((out.stdout_text + out.stderr_text).find("keychain"), std::string::npos) << out.stderr_text;
  }

  // The good file beside the broken one still gives its provider.
  auto good = tovan({"run", "-t", "hi", "--provider", "custom_good", "--model", "m"}, run_env);
  EXPECT_EQ(good.status.code, 0) << good.stdout_text << good.stderr_text;
  EXPECT_NE(good.stdout_text.find("All fine."), std::string::npos) << good.stdout_text;
  // The skipped file is named once on standard error.
  const std::string warning = "Warning: Skipping custom provider file: Failed to parse " +
                              (root() / "config" / "custom_providers" / "b_broken.json").string() + ": ";
  const auto first = good.stderr_text.find(warning);
  EXPECT_NE(first, std::string::npos) << good.stderr_text;
  EXPECT_EQ(good.stderr_text.find(warning, first + 1), std::string::npos) << good.stderr_text;
}

// A run whose key is in the environment needs no secrets file: a broken one does not
// stop it (a run that needs the file names its line, above).
TEST_F(ErrorContext, ABrokenSecretsFileDoesNotStopARunWhoseKeyIsInTheEnvironment) {
  write(root() / "config" / "secrets.yaml", "OPENAI_API_KEY: [unclosed\n");
  auto out = tovan({"run", "-t", "hi"}, openai_env(server.url()));
  EXPECT_EQ(out.status.code, 0) << out.stdout_text << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("All fine."), std::string::npos) << out.stdout_text << out.stderr_text;
}

// When the disk takes no more (writes past the file size limit fail as on a full disk),
// a later turn says SQLite's reason and the database, not only what it could not store.
TEST_F(ErrorContext, AFullDiskIsNamedInTheFailureOfALaterTurn) {
  const auto env = openai_env(server.url());
  auto first = tovan({"run", "-n", "disk", "-t", "hi"}, env);
  ASSERT_EQ(first.status.code, 0) << first.stdout_text << first.stderr_text;
  // 64 KiB: the store opens (its shared memory is smaller), its next writes do not fit.
  ASSERT_GT(fs::file_size(database()), 64u * 1024);
  auto later = tovan_after("trap '' XFSZ; ulimit -f 64", {"run", "-n", "disk", "--resume", "-t", "again"}, env);
  EXPECT_EQ(later.status.code, 1) << later.stdout_text << later.stderr_text;
  const std::string why = "disk I/O error: " + database().string();
  const auto at = later.stderr_text.find(why);
  EXPECT_NE(at, std::string::npos) << later.stderr_text;
  EXPECT_EQ(later.stderr_text.find(why, at + 1), std::string::npos) << "said once: " << later.stderr_text;
  EXPECT_EQ(later.stdout_text, "");
}

// The first turn's request is what fills the disk (a system prompt of 700 KB over a limit
// of 512 KiB, past what the store needs): the failure names the reason and the log file,
// on standard error, and leaves no half-written log behind.
TEST_F(ErrorContext, ARequestLogTheDiskRefusesIsNamedAndRemoved) {
  write(root() / "system.md", std::string(700 * 1000, 'w'));
  auto env = openai_env(server.url(), {{"TOVAN_SYSTEM_PROMPT_FILE_PATH", (root() / "system.md").string()},
                                       {"TOVAN_CONTEXT_LIMIT", "10000000"},
                                       {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}});
  auto run = tovan_after("trap '' XFSZ; ulimit -f 512", {"run", "-t", "hi"}, env);
  EXPECT_EQ(run.status.code, 1) << run.stdout_text << run.stderr_text;
  const std::string logs = (root() / "state" / "logs").string();
  const std::regex named("failed to write request log line to " + logs + "/llm_request\\.[0-9a-f-]+\\.jsonl: File too large");
  EXPECT_TRUE(std::regex_search(run.stderr_text, named)) << run.stderr_text;
  EXPECT_EQ(run.stdout_text.find("failed to write request log line"), std::string::npos) << run.stdout_text;
  for (const auto& entry : fs::directory_iterator(logs)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("llm_request.")) << entry.path();
  }
}

}  // namespace
}  // namespace tovan::cli::testing
