// `tovan info` as the user sees it, and the status of a path.
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/cli/commands/info.hpp"

namespace tovan::cli::testing {
namespace {

// Runs the built program's `info` command in its several forms and compares what it prints with
// exact text: the version and path table, the merged configuration of the verbose form and the
// rows of the provider check. A program test lays its files under `root()` first, passes arguments
// and extra variables to `tovan(...)`, then reads the exit code and the two captured texts.
// Expected rows come from the same padding arithmetic the command's columns follow, so a change of
// column width has to be made here too. The last test calls `path_status` directly, on a temporary
// folder of its own.
std::vector<std::string> ended_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text closed by a newline counts: "a\n\nb" gives "a" and "", and the "b" is dropped.
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

using InfoCommand = ProgramTest;

// One row of the provider check: the label in a 25-column field after two blanks.
std::string row(const std::string& label, const std::string& value) {
  // The label may have at most 25 characters, since the subtraction is unsigned and would wrap to
  // a huge count. "Provider:" has 9, so 16 blanks and the separating one follow, and the value
  // starts at column 28.
  return "  " + label + std::string(25 - label.size(), ' ') + " " + value + "\n";
}

TEST_F(InfoCommand, VersionAndPathsWithTheirStatus) {
  // The logs folder is the only path made beforehand, so one run shows both an existing path and
  // missing ones.
  std::filesystem::create_directories(root() / "state" / "logs");
  auto out = tovan({"info"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  auto lines = ended_lines(out.stdout_text);
  ASSERT_EQ(lines.size(), 8u) << out.stdout_text;
  EXPECT_EQ(lines[0], "tovan Version:");
  // Two blanks, "Version:", 17 blanks and one more put the value at column 28, as in `row`. The
  // last blank joins TOVAN_VERSION at compile time, so the macro has to be a string literal.
  EXPECT_EQ(lines[1], "  Version:" + std::string(17, ' ') + " " TOVAN_VERSION);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Paths:");
  const std::string config = (root() / "config").string();
  const std::string yaml = (root() / "config" / "config.yaml").string();
  const std::string db = (root() / "data" / "sessions" / "sessions.db").string();
  const std::string logs = (root() / "state" / "logs").string();
  // The longest of the four paths sets the column, with 4 blanks after it. The database path has
  // the longest tail, 26 characters after the root against 19 for the yaml file, so the column is
  // the root's length plus 30 and the config dir is followed by 23 blanks.
  const std::size_t width = std::max({config.size(), yaml.size(), db.size(), logs.size()}) + 4;
  auto pad = [](std::string s, std::size_t n) { return s + std::string(n - s.size(), ' '); };
  EXPECT_EQ(lines[4], pad("Config dir:", 25) + pad(config, width) + "missing (can create)");
  EXPECT_EQ(lines[5], pad("Config yaml:", 25) + pad(yaml, width) + "missing (can create)");
  // The logs folder exists: no status, only the column's padding.
  EXPECT_EQ(lines[7], pad("Logs dir:", 25) + pad(logs, width));
  // Terminal colour sequences start with the ESC byte, so captured output must hold none.
  EXPECT_EQ(out.stdout_text.find('\x1b'), std::string::npos);
}

TEST_F(InfoCommand, VerboseListsTheValuesSortedWithTheEnvironmentWinning) {
  // Without a file the view still holds the platform extensions this program can run,
  // each on or off by default.
  auto named = [](std::string key, std::string name, bool enabled, std::string description, std::string display) {
    // The description goes in exactly as given; one that YAML has to quote must bring its own
    // quotes.
    return "    " + key + ":\n      enabled: " + (enabled ? "true" : "false") + "\n      type: platform\n      name: " + name +
           "\n      description: " + description + "\n      display_name: " + display + "\n      bundled: true\n";
  };
  // For most extensions the key is also the name. "extensionmanager" differs in the two and calls
  // `named` itself.
  auto entry = [&named](std::string key, bool enabled, std::string description, std::string display) {
    return named(key, key, enabled, std::move(description), std::move(display));
  };
  // The order of the entries is part of the expectation: they are not sorted by key, unlike the
  // top level of the view.
  const std::string extensions =
      "  extensions:\n" +
      // Quoted in YAML for its ": ".
      entry("analyze", true,
            "\"Analyze code structure with tree-sitter: directory overviews, file details, symbol call graphs\"",
            "Analyze") +
      entry("todo", true, "Enable a todo list for tovan so it can keep track of what it is doing", "Todo") +
      entry("apps", true,
            "Create and manage custom Tovan apps through chat. Apps are HTML/CSS/JavaScript and run in sandboxed windows.",
            "Apps") +
      entry("chatrecall", false, "Search past conversations and load session summaries for contextual memory",
            "Chat Recall") +
      named("extensionmanager", "Extension Manager", true,
            "Enable extension management tools for discovering, enabling, and disabling extensions",
            "Extension Manager") +
      entry("summon", true, "Load knowledge and delegate tasks to subagents", "Summon") +
      entry("summarize", false, "Load files/directories and get an LLM summary in a single call", "Summarize") +
      entry("code_execution", false, "Tovan will make extension calls through code execution, saving tokens",
            "Code Mode") +
      entry("developer", true, "Write and edit files, and execute shell commands", "Developer") +
      entry("orchestrator", false,
            "\"Manage agent sessions: list, view, start, send messages, interrupt, and stop agents\"",
            "Orchestrator") +
      entry("tom", true,
            "Inject custom context into every turn via TOVAN_MOIM_MESSAGE_TEXT and TOVAN_MOIM_MESSAGE_FILE environment "
            "variables",
            "Top Of Mind") +
      entry("skills", true, "Discover and provide skill instructions from filesystem and builtins", "Skills");
  auto empty = tovan({"info", "--verbose"});
  ASSERT_EQ(empty.status.code, 0) << empty.stderr_text;
  // `ends_with` also proves that the section is the last thing printed and that nothing but the
  // extensions stands in it.
  EXPECT_TRUE(empty.stdout_text.ends_with("\ntovan Configuration:\n" + extensions)) << empty.stdout_text;

  std::filesystem::create_directories(root() / "config");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the program starts. Its keys are out of order on purpose for the sorting check.
  std::ofstream(root() / "config" / "config.yaml") << "zeta: 1\nTOVAN_PROVIDER: from-file\nalpha:\n  b: 2\n  a: 1\n";
  auto out = tovan({"info", "-v"}, {{"TOVAN_PROVIDER", "from-env"}});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  const auto at = out.stdout_text.find("tovan Configuration:\n");
  ASSERT_NE(at, std::string::npos);
  // Top-level keys sort by byte, capitals first: TOVAN_PROVIDER, alpha, extensions, zeta. The
  // sorting stops there, as the children of alpha keep the file's order, b before a.
  EXPECT_EQ(out.stdout_text.substr(at),
            "tovan Configuration:\n  TOVAN_PROVIDER: from-env\n  alpha:\n    b: 2\n    a: 1\n" + extensions + "  zeta: 1\n");
}

TEST_F(InfoCommand, ProviderCheckFailuresShowTheirRowsAndFail) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string rows;
  };
  // The check stops at the first missing setting. With a provider but no model the rows begin at
  // "Model:", and the provider that was found gets no row.
  const Case cases[] = {
      {{}, row("Provider:", "not configured: Configuration value not found: TOVAN_PROVIDER") +
               row("Hint:", "Run 'tovan configure'")},
      {{{"TOVAN_PROVIDER", "openai"}},
       row("Model:", "not configured: Configuration value not found: TOVAN_MODEL") + row("Hint:", "Run 'tovan configure'")},
  };
  for (const auto& c : cases) {
    auto out = tovan({"info", "--check"}, c.env);
    EXPECT_EQ(out.status.code, 1);
    // The rows go to standard output and only this summary to standard error, so a script can tell
    // the two apart.
    EXPECT_EQ(out.stderr_text, "Error: provider check failed\n");
    const auto section = out.stdout_text.find("\nProvider Check:\n");
    ASSERT_NE(section, std::string::npos) << out.stdout_text;
    // 17 is the length of "\nProvider Check:\n": 15 characters and two newlines. Comparing all
    // that follows rules out extra rows.
    EXPECT_EQ(out.stdout_text.substr(section + 17), c.rows);
  }
}

// A configuration file that cannot be used is skipped, and the user learns why on
// standard error, once however often the command reads its settings.
TEST_F(InfoCommand, ASkippedConfigFileIsReportedOnceOnStandardError) {
  const auto yaml = root() / "config" / "config.yaml";
  struct Case {
    const char* what;
    std::string text;  // empty: a folder in the file's place
  };
  // An unclosed flow list, a tab used as indentation, two bytes that occur in no valid UTF-8, and
  // a path that is no file at all.
  const Case cases[] = {
      {"bad YAML", "TOVAN_PROVIDER: [openai\n"},
      {"a tab", "\tTOVAN_PROVIDER: openai\n"},
      {"invalid UTF-8", "TOVAN_PROVIDER: \xff\xfe\n"},
      {"a folder", ""},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty config folder, whatever the one before left at the yaml path.
    std::filesystem::remove_all(root() / "config");
    std::filesystem::create_directories(root() / "config");
    if (c.text.empty()) {
      std::filesystem::create_directories(yaml);
    } else {
      std::ofstream(yaml, std::ios::binary) << c.text;
    }
    auto out = tovan({"info", "--check"});
    EXPECT_EQ(out.status.code, 1) << c.what;
    // Three of the texts do name the provider, yet it counts as not set: nothing is salvaged from
    // a file that fails to load.
    EXPECT_NE(out.stdout_text.find("not configured: Configuration value not found: TOVAN_PROVIDER"), std::string::npos)
        << c.what << out.stdout_text;
    const std::string prefix = "Failed to load config " + yaml.string() + ": ";
    const auto at = out.stderr_text.find(prefix);
    ASSERT_NE(at, std::string::npos) << c.what << out.stderr_text;
    // The second search starts one character after the first hit, so it finds only a repeated
    // report.
    EXPECT_EQ(out.stderr_text.find(prefix, at + 1), std::string::npos) << c.what << out.stderr_text;
    const auto line_end = out.stderr_text.find('\n', at);
    // ". Skipping." has 11 characters and the newline makes 12. The reason between the prefix and
    // this ending is left open.
    EXPECT_EQ(out.stderr_text.substr(line_end - 11, 12), ". Skipping.\n") << c.what << out.stderr_text;
    // Reading skips the file; it is left as it was.
    if (!c.text.empty()) {
      std::ifstream in(yaml, std::ios::binary);
      // Stream buffer iterators skip no white space, so the leading tab takes part in the
      // comparison.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << c.what;
    }
  }
}

// A provider that answers: the four success rows; one that refuses the key: the key hint;
// any other refusal: the check row alone.
TEST_F(InfoCommand, ProviderCheckAgainstALiveEndpoint) {
  loopback::Server server;
  // A complete streamed answer: one chunk with the text, one with the finish reason, then the end
  // marker.
  server.reply(loopback::Reply::sse_data(
      {R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":null}]})",
       R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
       "[DONE]"}));
  // The refusals below are retried; their back-off is not what this test waits for.
  const std::map<std::string, std::string> env{{"TOVAN_PROVIDER", "openai"},
                                               {"TOVAN_MODEL", "gpt-4o"},
                                               {"OPENAI_API_KEY", "sk-test"},
                                               {"OPENAI_HOST", server.url()},
                                               {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}};
  auto out = tovan({"info", "--check"}, env);
  ASSERT_EQ(out.status.code, 0) << out.stdout_text << out.stderr_text;
  const auto rows = out.stdout_text.substr(out.stdout_text.find("\nProvider Check:\n") + 17);
  // The connection row holds a measured time, so it is split off and the three rows before it are
  // compared exactly.
  EXPECT_EQ(rows.substr(0, rows.find("  Connection:")),
            row("Provider:", "openai") + row("Model:", "gpt-4o") + row("Auth:", "ok"));
  // "Connection:" has 11 characters, so 14 blanks of padding and the separator make 15.
  // `regex_match` must cover the whole rest, so this row is also the last.
  EXPECT_TRUE(std::regex_match(rows.substr(rows.find("  Connection:")),
                               std::regex("  Connection: {15}ok \\(verified in [0-9]+\\.[0-9]s\\)\n")))
      << rows;
  // One check costs one completion request. The assertion also guards the index on the next line.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_NE(server.requests()[0].body.find("Say 'ok'"), std::string::npos);

  server.reply(loopback::Reply::json(401, R"({"error":{"message":"Incorrect API key provided"}})"));
  auto refused = tovan({"info", "--check"}, env);
  EXPECT_EQ(refused.status.code, 1);
  const auto refused_rows = refused.stdout_text.substr(refused.stdout_text.find("\nProvider Check:\n") + 17);
  // `rfind` with position 0 tests for a prefix. The provider's wording after "FAILED " is not
  // fixed here; the hint row must still come last.
  EXPECT_EQ(refused_rows.rfind("  Auth:" + std::string(21, ' ') + "FAILED ", 0), 0u) << refused_rows;
  EXPECT_TRUE(refused_rows.ends_with(row("Hint:", "Check your API key or run 'tovan configure'"))) << refused_rows;

  // Any other refusal: one "Check:" row and no hint.
  server.reply(loopback::Reply::json(400, R"({"error":{"message":"bad request"}})"));
  auto failed = tovan({"info", "--check"}, env);
  EXPECT_EQ(failed.status.code, 1);
  const auto failed_rows = failed.stdout_text.substr(failed.stdout_text.find("\nProvider Check:\n") + 17);
  EXPECT_EQ(failed_rows.rfind("  Check:" + std::string(20, ' ') + "FAILED ", 0), 0u) << failed_rows;
  // A single newline means a single row, which excludes a hint.
  EXPECT_EQ(std::count(failed_rows.begin(), failed_rows.end(), '\n'), 1) << failed_rows;
}

TEST(InfoPathStatus, NearestExistingAncestorDecides) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  const auto locked = folder->path() / "locked";
  std::filesystem::create_directory(locked);
  // Mode 0555 lets the folder be entered and read but not written.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  EXPECT_EQ(commands::info::path_status(folder->path()), "");
  // Neither "a" nor "b" exists, so the search climbs to the temporary folder, which is writable.
  EXPECT_EQ(commands::info::path_status(folder->path() / "a" / "b"), "missing (can create)");
  // The climb ends at the locked folder; the writable folder above it does not help.
  EXPECT_EQ(commands::info::path_status(locked / "x" / "y"), "missing (read-only parent)");
  // No part of this relative path exists, and the working folder is not taken as its parent.
  EXPECT_EQ(commands::info::path_status("relative-nowhere/x"), "missing (no writable parent)");
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
}  // namespace tovan::cli::testing
