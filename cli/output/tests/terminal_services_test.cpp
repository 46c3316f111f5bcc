/*
 * Covers the services around a session: the command history file, the status hook, the parsing of
 * extension strings and URLs, and small helpers for labels, errors and recent text. Files are
 * written below the temporary folder of a Terminal object, whose configuration store also supplies
 * the hook command. The hook runs on detached threads, so its test has to wait for them before it
 * reads their result or lets the folder go.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "terminal_fixture.hpp"
#include "tovan/output/command_history.hpp"
#include "tovan/output/extension_strings.hpp"
#include "tovan/output/session_utilities.hpp"
#include "tovan/output/status_hook.hpp"

namespace tovan::output {
namespace {

using testing::Terminal;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CommandHistoryTest, FileFormatRoundTrips) {
  const std::vector<std::string> entries{"ls", "two\nlines", "back\\slash"};
  // An entry takes one line in the file, so a line feed inside it is written as \n. Backslashes
  // are doubled, otherwise an entry that really contains a backslash and an n would come back as a
  // line break.
  EXPECT_EQ(CommandHistory::encode(entries), "#V2\nls\ntwo\\nlines\nback\\\\slash\n");
  EXPECT_EQ(CommandHistory::decode(CommandHistory::encode(entries)), entries);
}

TEST(CommandHistoryTest, SaveMovesFromTheOldFile) {
  Terminal term(false);
  // The folder "state" does not exist yet; saving has to create it.
  const CommandHistoryPaths paths{term.folder() / "state" / "history.txt", term.folder() / "history.txt"};
  std::ofstream(paths.old) << CommandHistory::encode({"old entry"});

  CommandHistory history;
  ASSERT_TRUE(history.load_history(paths.old));
  persist_command_history(paths, history);  // nothing new: nothing written, the old file stays
  EXPECT_FALSE(fs::exists(paths.current));
  EXPECT_TRUE(fs::exists(paths.old));

  // A new entry triggers the save, which writes the loaded entries too. The old file can then go,
  // since its content is in the new one.
  history.add("new entry");
  persist_command_history(paths, history);
  EXPECT_EQ(read_file(paths.current), "#V2\nold entry\nnew entry\n");
  EXPECT_FALSE(fs::exists(paths.old));
  EXPECT_EQ(term.err(), "");
}

TEST(CommandHistoryTest, FailedSaveWarnsAndKeepsTheOldFile) {
  Terminal term(false);
  const CommandHistoryPaths paths{term.folder() / "blocked" / "history.txt", term.folder() / "old.txt"};
  // A plain file with the folder's name makes it impossible to create the folder, so the save must
  // fail.
  std::ofstream(term.folder() / "blocked") << "a file where the folder should be";
  std::ofstream(paths.old) << "#V2\nx\n";
  CommandHistory history;
  history.add("y");
  persist_command_history(paths, history);
  EXPECT_TRUE(term.err().starts_with("Warning: Failed to save command history: ")) << term.err();
  // Deleting the old file after a failed save would lose the history for good.
  EXPECT_TRUE(fs::exists(paths.old));
}

// Waits until the hooks' detached threads have ended, so none outlives the test. The
// thread that starts child processes lives as long as the process and is not counted.
void wait_for_hook_threads() {
  const auto passing_threads = [] {
    std::ptrdiff_t n = 0;
    // Linux lists the threads of a process here, one folder for each, with the thread's name in
    // comm.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name != "tovan-spawner") ++n;
    }
    return n;
  };
  // Gives up after 500 rounds of 20 ms, about 10 seconds, and fails the test instead of hanging.
  for (int i = 0; i < 500; ++i) {
    // The one thread left is the test's own.
    if (passing_threads() == 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "a status hook thread is still running";
}

TEST(StatusHookTest, RunsTheConfiguredCommandWithTheStatus) {
  EXPECT_EQ(status_hook_argv("notify.cmd", "thinking"),
            (std::vector<std::string>{"/bin/sh", "-c", "notify.cmd 'thinking'"}));
  // A single quote cannot be escaped inside single quotes in sh. The quoting is closed, an escaped
  // quote added, and the quoting opened again, so it's becomes 'it'\''s'.
  EXPECT_EQ(status_hook_argv("h", "it's"), (std::vector<std::string>{"/bin/sh", "-c", "h 'it'\\''s'"}));

  Terminal none(false);
  run_status_hook("thinking");  // no hook configured: nothing starts, nothing prints

  Terminal term(false);
  const fs::path out = term.folder() / "status.txt";
  // The status is appended after the redirection, giving printf %s >file 'thinking'. The shell
  // accepts arguments after a redirection, so the file receives the bare word.
  ASSERT_TRUE(term.config().set_param("TOVAN_STATUS_HOOK", "printf %s >" + out.string()));
  run_status_hook("thinking");
  wait_for_hook_threads();
  EXPECT_EQ(read_file(out), "thinking");
  // A hook that cannot be run must stay silent too: nothing may reach the console.
  ASSERT_TRUE(term.config().set_param("TOVAN_STATUS_HOOK", std::string("/no/such/hook")));
  run_status_hook("waiting");
  wait_for_hook_threads();
  EXPECT_EQ(term.out() + term.err(), "");
}

TEST(ExtensionStringsTest, StdioExtensions) {
  struct Case {
    const char* text;
    const char* name;
    const char* cmd;
    std::vector<std::string> args;
  };
  // A name before a colon is taken as the extension's name, in lower case, but "C:" in a Windows
  // path is not, and in "my ext:run" the space ends the first word before the colon. Without a
  // prefix the name is the last part of the command's path, and ".." yields none, hence "unnamed".
  // Leading NAME=value words are set aside before the command is read.
  for (const Case& c : {Case{"npx -y server", "npx", "npx", {"-y", "server"}},
                        Case{"My-Ext:uvx tool", "my-ext", "uvx", {"tool"}},
                        Case{"my ext:run", "my", "my", {"ext:run"}},
                        Case{"C:\\tools\\srv.exe --flag", "srv.exe", "C:\\tools\\srv.exe", {"--flag"}},
                        Case{"A=1 B=x=y A=2 /usr/bin/prog \"a b\"", "prog", "/usr/bin/prog", {"a b"}},
                        Case{"..", "unnamed", "..", {}}}) {
    auto config = parse_stdio_extension(c.text);
    ASSERT_TRUE(config) << c.text;
    const auto* stdio = config->as<extension::StdioExtension>();
    ASSERT_NE(stdio, nullptr);
    EXPECT_EQ(stdio->name, c.name) << c.text;
    EXPECT_EQ(stdio->cmd, c.cmd) << c.text;
    EXPECT_EQ(stdio->args, c.args) << c.text;
    // This is the timeout used when the string does not give one.
    EXPECT_EQ(stdio->timeout, 300u);
  }
  // The later A replaces the earlier one, and a value is split off at its first equals sign, so B
  // keeps "x=y". PATH is left out of the result.
  auto envs = parse_stdio_extension("A=1 B=x=y A=2 PATH=/evil prog");
  ASSERT_TRUE(envs);
  EXPECT_EQ(envs->as<extension::StdioExtension>()->envs.entries(),
            (extension::Envs::Map{{"A", "2"}, {"B", "x=y"}}));
  // The colon of a URL scheme must not be taken for the end of a name.
  EXPECT_EQ(parse_extension_name_prefix("http://host").name, std::nullopt);
  // Assignments alone leave no command to start.
  EXPECT_EQ(parse_stdio_extension("A=1").error(), "No command provided in extension string");
  EXPECT_EQ(parse_stdio_extension("  ").error(), "No command provided in extension string");
  EXPECT_EQ(parse_stdio_extension("run \"open").error(), "Unmatched quote in command");
}

TEST(ExtensionStringsTest, BuiltinListsAndUrls) {
  // Stands in for the lookup of platform extensions; names it does not know become builtin ones.
  auto known = [](std::string_view name) { return name == "developer"; };
  // Spaces around a name are trimmed, and the trailing comma yields a third entry with an empty
  // name.
  auto list = parse_builtin_extension_list("developer, memory,", known);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NE(list[0].as<extension::PlatformExtension>(), nullptr);
  EXPECT_EQ(list[1].as<extension::BuiltinExtension>()->name, "memory");
  EXPECT_EQ(list[1].as<extension::BuiltinExtension>()->description, "memory");
  EXPECT_EQ(list[2].as<extension::BuiltinExtension>()->name, "");

  EXPECT_EQ(http_extension_name("http://srv:8080/a/b/"), "srv_8080_a_b");
  // The default port of the scheme is left out of the name, unlike 8080 above.
  EXPECT_EQ(http_extension_name("https://srv:443/a"), "srv_a");
  // The name is in lower case and drops the query and the fragment.
  EXPECT_EQ(http_extension_name("https://mcp.Example.com/Tools?q=1#f"), "mcp_example_com_tools");
  EXPECT_EQ(http_extension_name("http://127.0.0%2E1:9/ab"), "127_0_0_1_9_ab");
  EXPECT_EQ(http_extension_name("word"), "unnamed");
  EXPECT_EQ(http_extension_name("http:///"), "unnamed");
  // Hosts as a browser reads them: number forms of IPv4, compressed IPv6, international names.
  const std::pair<const char*, const char*> hosts[] = {
      {"http://0x7f.1:9/ab", "127_0_0_1_9_ab"},
      {"http://2130706433/", "127_0_0_1"},
      {"http://[0:0:0:0:0:0:0:1]:8080/mcp", "___1__8080_mcp"},
      {"  https://B\u00fccher.example/mcp\t ", "xn--bcher-kva_example_mcp"},
      {"http://256.0.0.1/", "unnamed"},
      {"http://a%20b/", "unnamed"},
  };
  // 2130706433 is 127 × 2^24 + 1, so it names the same host as 127.0.0.1. For the IPv6 host,
  // shortened to [::1], each bracket and colon becomes an underscore, and one more joins the port.
  // Hosts that are not valid give "unnamed".
  for (auto [url, name] : hosts) EXPECT_EQ(http_extension_name(url), name) << url;
  auto http = parse_http_extension_url("word", 60);
  // Text that is not a URL is still kept as the address, although no name can be made from it.
  EXPECT_EQ(http.as<extension::StreamableHttpExtension>()->uri, "word");
  EXPECT_EQ(http.as<extension::StreamableHttpExtension>()->timeout, 60u);
}

TEST(SessionUtilitiesTest, EditorCommandOrder) {
  {
    // An empty VISUAL counts as not set, so the search goes on to EDITOR.
    Terminal term(false, {{"VISUAL", ""}, {"EDITOR", "vim"}});
    EXPECT_EQ(editor_command(), "vim");
  }
  {
    Terminal term(false, {{"TOVAN_PROMPT_EDITOR", "code --wait"}, {"VISUAL", "v"}, {"EDITOR", "e"}});
    EXPECT_EQ(editor_command(), "code --wait");
  }
  Terminal term(false);
  EXPECT_EQ(editor_command(), std::nullopt);
}

TEST(SessionUtilitiesTest, LabelsErrorsRowsAndRecentText) {
  EXPECT_EQ(short_label("npx"), "npx");
  EXPECT_EQ(short_label("abcde"), "abcde");
  EXPECT_EQ(short_label("abcdef"), "abcde…");
  // The limit is five characters, not bytes: é takes two bytes in UTF-8, and a cut by bytes would
  // fall inside one.
  EXPECT_EQ(short_label("éééééé"), "ééééé…");
  EXPECT_TRUE(is_config_missing_error(Error("Key FOO is not set")));
  // The check looks for the phrase in exactly this lower-case form.
  EXPECT_FALSE(is_config_missing_error(Error("Is Not Set")));
  EXPECT_FALSE(is_config_missing_error(Error("outer").context("top")));

  Terminal term(false);
  // The label is padded to the given width of 12 and followed by one space. A label longer than
  // its width is kept whole, as the next call shows.
  print_info_row("Model:", "x", 12);
  print_info_row("A very long label", "y", 4);
  EXPECT_EQ(term.out(), "  Model:       x\n  A very long label y\n");

  using conversation::Message;
  Message a = Message::user().with_text("A");
  Message b = Message::assistant().with_text("B");
  Message c = Message::user().with_text("C");
  // The newest message comes first.
  EXPECT_EQ(collect_recent_text({a, b, c}), "C\nB\nA");
  // A message marked as turn context is skipped; when it is the sole message, the result is no
  // value, not an empty string.
  b.metadata.turn_context = true;
  EXPECT_EQ(collect_recent_text({a, b, c}), "C\nA");
  EXPECT_EQ(collect_recent_text({b}), std::nullopt);
  EXPECT_EQ(collect_recent_text({}), std::nullopt);
}

}  // namespace
}  // namespace tovan::output
