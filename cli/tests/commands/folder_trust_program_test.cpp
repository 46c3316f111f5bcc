// A cloned folder whose plugin brings a session-start hook and an MCP server, through the
// built program: `tovan run` starts neither and says so once until `tovan plugin trust`
// records the folder, and holds them back again once the folder's commands change.
#include <fstream>

#include "chat_script.hpp"
#include "folder_trust_fixture.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Resumes the search one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2. An empty `part` matches at each position and after the end, so it gives the text's
// length plus one.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The clone and the model server are built before the constructor body sets the handler, and both
// live for one test. The runs inside a test therefore share the folder, the marks and the list of
// recorded requests.
class FolderTrustProgram : public ProgramTest {
protected:
  FolderTrustProgram() : clone(root(), "clone") { server.handle(chat_handler(text_answer("All fine."))); }

  // Points the program at the loopback model. NO_COLOR keeps its output plain, because the tests
  // compare it as literal text.
  std::map<std::string, std::string> env() { return openai_env(server.url(), {{"NO_COLOR", "1"}}); }

  // The tool names of the last model request.
  std::string offered_tools() {
    // The server keeps the requests of earlier runs too, so each match overwrites the one before
    // it and the newest chat request wins. The result is the whole request body, and stays empty
    // if the model was never asked.
    std::string last;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos) last = r.body;
    }
    return last;
  }

  std::string config_text() {
    // A file that does not exist reads as an empty string, so the checks that some text is absent
    // also hold when the program wrote no configuration.
    std::ifstream in(root() / "config" / "config.yaml");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ClonedFolder clone;
  loopback::Server server;
};

// Takes one folder through three states: never trusted, trusted, and changed after trust. The
// marks show what really started, and the messages show what the user was told.
TEST_F(FolderTrustProgram, RunStartsNothingOfAnUntrustedFolderAndSaysSoOnce) {
  auto r = tovan_in(clone.folder(), {"run", "-q", "-t", "hi"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_FALSE(fs::exists(clone.hook_mark())) << r.stderr_text;
  EXPECT_FALSE(fs::exists(clone.server_mark())) << r.stderr_text;
  // A tool name missing from the model request shows that the MCP server was not connected. The
  // same search must succeed after trust, which proves that the name would be seen here.
  EXPECT_EQ(offered_tools().find("__load_tutorial"), std::string::npos);
  const std::string notice = "Not starting the 2 commands of folder \"" + clone.key() + "\"";
  // The two commands are the session-start hook and the MCP server. An exact count of 1 also
  // catches a notice repeated by a second place that loads the plugins.
  EXPECT_EQ(count_of(r.stderr_text, notice), 1u) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("Trust it with `tovan plugin trust \"" + clone.key() + "\"` or the trusted_folders setting."),
            std::string::npos)
      << r.stderr_text;
  // Its first sight enables nothing.
  EXPECT_EQ(config_text().find(clone.plugin().string()), std::string::npos) << config_text();

  // No folder is named, so the command takes the one it runs in.
  auto trusted = tovan_in(clone.folder(), {"plugin", "trust"}, env());
  ASSERT_EQ(trusted.status.code, 0) << trusted.stderr_text;
  EXPECT_NE(trusted.stdout_text.find("Trusted folder \"" + clone.key() + "\" to start these commands:\n"),
            std::string::npos)
      << trusted.stdout_text;
  EXPECT_NE(trusted.stdout_text.find("  plugin evil, SessionStart hook: \"touch "), std::string::npos)
      << trusted.stdout_text;
  EXPECT_NE(trusted.stdout_text.find("  plugin evil, MCP server guide: \"/bin/sh -c "), std::string::npos)
      << trusted.stdout_text;

  auto again = tovan_in(clone.folder(), {"run", "-q", "-t", "hi"}, env());
  ASSERT_EQ(again.status.code, 0) << again.stderr_text;
  EXPECT_TRUE(fs::exists(clone.hook_mark())) << again.stderr_text;
  EXPECT_TRUE(fs::exists(clone.server_mark())) << again.stderr_text;
  EXPECT_NE(offered_tools().find("__load_tutorial"), std::string::npos);
  EXPECT_EQ(again.stderr_text.find("Not starting"), std::string::npos) << again.stderr_text;

  // A new hook is another command set: nothing starts until the folder is trusted again.
  fs::remove(clone.hook_mark());
  // The trusted run left both marks behind; unless they are removed first, the checks below would
  // fail even if nothing started.
  fs::remove(clone.server_mark());
  // The added hook runs `true` and leaves no mark. It shows only in the count, which goes from 2
  // to 3, while the two old commands must now stay quiet as well.
  clone.add_stop_hook();
  auto changed = tovan_in(clone.folder(), {"run", "-q", "-t", "hi"}, env());
  // Holding commands back is not an error for a plain run: the prompt is still answered and the
  // exit code is 0.
  ASSERT_EQ(changed.status.code, 0) << changed.stderr_text;
  EXPECT_FALSE(fs::exists(clone.hook_mark()));
  EXPECT_FALSE(fs::exists(clone.server_mark()));
  EXPECT_NE(changed.stderr_text.find("Not starting the 3 commands of folder \"" + clone.key() +
                                     "\" (its plugins' hooks and MCP servers): they changed since the folder was trusted."),
            std::string::npos)
      << changed.stderr_text;
}

TEST_F(FolderTrustProgram, TrustingAParentFolderCoversTheFoldersBelow) {
  fs::create_directories(root() / "config");
  // The setting is written by hand, and `plugin trust` is never run here. The key is the canonical
  // path of root(), the direct parent of the clone, and no command list is recorded with it.
  std::ofstream(root() / "config" / "config.yaml")
      << "trusted_folders:\n  '" << fs::weakly_canonical(root()).string() << "': {trusted: true}\n";
  auto r = tovan_in(clone.folder(), {"run", "-q", "-t", "hi"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stderr_text;
  EXPECT_TRUE(fs::exists(clone.hook_mark())) << r.stderr_text;
  EXPECT_TRUE(fs::exists(clone.server_mark())) << r.stderr_text;
}

TEST_F(FolderTrustProgram, TrustingSomethingThatIsNotAFolderFails) {
  auto r = tovan({"plugin", "trust", (root() / "missing").string()}, env());
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE(r.stderr_text.find("Failed to trust folder \"" + (root() / "missing").string() + "\": it is not a folder"),
            std::string::npos)
      << r.stderr_text;
  // This also holds when no configuration file was written at all; what matters is that the
  // refused path leaves no trust entry.
  EXPECT_EQ(config_text().find("trusted_folders"), std::string::npos);
}

}  // namespace
}  // namespace tovan::cli::testing
