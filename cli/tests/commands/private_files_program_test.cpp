// What holds whole conversations is its owner's alone: after a run against a loopback
// model the session database, its WAL, the logs and the folders holding them are
// owner-only, and a file that was already there keeps the mode its owner gave it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "openai_chunks.hpp"
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class PrivateFiles : public ProgramTest {
protected:
  PrivateFiles() {
    server.handle(chat_handler(text_answer("All fine.")));
  }

  os::ProcessOutput run() {
    return tovan({"run", "-t", "hello"}, openai_env(server.url()));
  }

  loopback::Server server;
};

TEST_F(PrivateFiles, ARunLeavesTheDatabaseTheLogsAndTheirFoldersOwnerOnly) {
  auto r = run();
  ASSERT_EQ(r.status.code, 0) << r.stderr_text;
  const fs::path sessions = root() / "data" / "sessions";
  const fs::path logs = root() / "state" / "logs";

  std::vector<fs::path> folders{root() / "data", sessions, root() / "state", logs, logs / "cli"};
  std::vector<fs::path> files{sessions / "sessions.db", sessions / "sessions.db-wal", logs / "llm_request.0.jsonl"};
  if (fs::exists(sessions / "sessions.db-shm")) files.push_back(sessions / "sessions.db-shm");
  for (const auto& dated : fs::directory_iterator(logs / "cli")) {
    folders.push_back(dated.path());
    for (const auto& log : fs::directory_iterator(dated.path())) files.push_back(log.path());
  }
  ASSERT_GT(files.size(), 3u) << "no command-line log was written";
  for (const auto& folder : folders) EXPECT_EQ(mode_of(folder), 0700u) << folder;
  for (const auto& file : files) EXPECT_EQ(mode_of(file), 0600u) << file;

  // A mode the owner chose stays through the next run.
  fs::permissions(sessions / "sessions.db", fs::perms(0640));
  fs::permissions(sessions, fs::perms(0750));
  ASSERT_EQ(run().status.code, 0);
  EXPECT_EQ(mode_of(sessions / "sessions.db"), 0640u);
  EXPECT_EQ(mode_of(sessions), 0750u);
}

// Settings and the user's apps are the owner's alone too: the configuration a run writes
// when it finds a plugin of the working folder, the secrets a pairing writes, their folder,
// the apps folder and its bundled app.
TEST_F(PrivateFiles, SettingsAndAppsAreOwnerOnly) {
  fs::create_directories(root() / ".agents" / "plugins" / "p" / ".tovan-plugin");
  std::ofstream(root() / ".agents" / "plugins" / "p" / ".tovan-plugin" / "plugin.json")
      << R"({"name":"p","version":"1.0.0"})";
  ASSERT_EQ(run().status.code, 0);
  auto paired = tovan({"gw", "pair", "slack"});
  ASSERT_EQ(paired.status.code, 0) << paired.stderr_text;
  const struct {
    fs::path path;
    unsigned mode;
  } cases[] = {
      {root() / "config", 0700u},
      {root() / "config" / "config.yaml", 0600u},
      {root() / "config" / "secrets.yaml", 0600u},
      {root() / "data" / "apps", 0700u},
      {root() / "data" / "apps" / "clock.html", 0600u},
  };
  for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
}

}  // namespace
}  // namespace tovan::cli::testing
