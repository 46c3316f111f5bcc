// `tovan info` as the user sees it, and the status of a path.
#include <sys/stat.h>

#include <fstream>

#include "program_fixture.hpp"
#include "tovan/cli/commands/info.hpp"

namespace tovan::cli::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

using InfoCommand = ProgramTest;

// One row of the provider check: the label in a 25-column field after two blanks.
std::string row(const std::string& label, const std::string& value) {
  return "  " + label + std::string(25 - label.size(), ' ') + " " + value + "\n";
}

TEST_F(InfoCommand, VersionAndPathsWithTheirStatus) {
  std::filesystem::create_directories(root() / "state" / "logs");
  auto out = tovan({"info"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  auto lines = lines_of(out.stdout_text);
  ASSERT_EQ(lines.size(), 8u) << out.stdout_text;
  EXPECT_EQ(lines[0], "tovan Version:");
  EXPECT_EQ(lines[1], "  Version:" + std::string(17, ' ') + " " TOVAN_VERSION);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Paths:");
  const std::string config = (root() / "config").string();
  const std::string yaml = (root() / "config" / "config.yaml").string();
  const std::string db = (root() / "data" / "sessions" / "sessions.db").string();
  const std::string logs = (root() / "state" / "logs").string();
  const std::size_t width = std::max({config.size(), yaml.size(), db.size(), logs.size()}) + 4;
  auto pad = [](std::string s, std::size_t n) { return s + std::string(n - s.size(), ' '); };
  EXPECT_EQ(lines[4], pad("Config dir:", 25) + pad(config, width) + "missing (can create)");
  EXPECT_EQ(lines[5], pad("Config yaml:", 25) + pad(yaml, width) + "missing (can create)");
  // The logs folder exists: no status, only the column's padding.
  EXPECT_EQ(lines[7], pad("Logs dir:", 25) + pad(logs, width));
  EXPECT_EQ(out.stdout_text.find('\x1b'), std::string::npos);
}

TEST_F(InfoCommand, VerboseListsTheValuesSortedWithTheEnvironmentWinning) {
  auto empty = tovan({"info", "--verbose"});
  ASSERT_EQ(empty.status.code, 0) << empty.stderr_text;
  EXPECT_TRUE(empty.stdout_text.ends_with(
      "\ntovan Configuration:\n  No configuration values set\n  Run 'tovan configure' to configure tovan\n"))
      << empty.stdout_text;

  std::filesystem::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml") << "zeta: 1\nTOVAN_PROVIDER: from-file\nalpha:\n  b: 2\n  a: 1\n";
  auto out = tovan({"info", "-v"}, {{"TOVAN_PROVIDER", "from-env"}});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  const auto at = out.stdout_text.find("tovan Configuration:\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.stdout_text.substr(at),
            "tovan Configuration:\n  TOVAN_PROVIDER: from-env\n  alpha:\n    b: 2\n    a: 1\n  zeta: 1\n");
}

TEST_F(InfoCommand, ProviderCheckFailuresShowTheirRowsAndFail) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string rows;
  };
  const Case cases[] = {
      {{}, row("Provider:", "not configured: Configuration value not found: TOVAN_PROVIDER") +
               row("Hint:", "Run 'tovan configure'")},
      {{{"TOVAN_PROVIDER", "openai"}},
       row("Model:", "not configured: Configuration value not found: TOVAN_MODEL") + row("Hint:", "Run 'tovan configure'")},
      // Nothing listens on the port: a request failure other than authentication, no hint.
      {{{"TOVAN_PROVIDER", "openai"}, {"TOVAN_MODEL", "gpt-4o"}, {"OPENAI_API_KEY", "sk-test"},
        {"OPENAI_HOST", "http://127.0.0.1:9"}},
       ""},
  };
  for (const auto& c : cases) {
    auto out = tovan({"info", "--check"}, c.env);
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.stderr_text, "Error: provider check failed\n");
    const auto section = out.stdout_text.find("\nProvider Check:\n");
    ASSERT_NE(section, std::string::npos) << out.stdout_text;
    const std::string rows = out.stdout_text.substr(section + 17);
    if (!c.rows.empty()) {
      EXPECT_EQ(rows, c.rows);
    } else {
      EXPECT_EQ(rows.rfind("  Check:" + std::string(20, ' ') + "FAILED ", 0), 0u) << rows;
      EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 1) << rows;
    }
  }
}

TEST(InfoPathStatus, NearestExistingAncestorDecides) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  const auto locked = folder->path() / "locked";
  std::filesystem::create_directory(locked);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  EXPECT_EQ(commands::info::path_status(folder->path()), "");
  EXPECT_EQ(commands::info::path_status(folder->path() / "a" / "b"), "missing (can create)");
  EXPECT_EQ(commands::info::path_status(locked / "x" / "y"), "missing (read-only parent)");
  EXPECT_EQ(commands::info::path_status("relative-nowhere/x"), "missing (no writable parent)");
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
}  // namespace tovan::cli::testing
