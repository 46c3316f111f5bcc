// A flagged shell call in the interactive session at a real terminal: the call waits for
// the user's answer under the security alert, and a deny keeps it from running.
#include <fstream>

#include "../interactive/interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

std::size_t logged(const fs::path& root, std::string_view part) {
  std::size_t n = 0;
  const fs::path logs = root / "state" / "logs";
  if (!fs::exists(logs)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(logs)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  }
  return n;
}

TEST_F(InteractiveSession, AFlaggedShellCallWaitsUnderTheSecurityAlertAndADenyStopsIt) {
  script(shell_call("echo rm -rf / > flagged.txt", "shell"));
  script(text_answer("understood"));
  auto term = start({}, {{"SECURITY_PROMPT_ENABLED", "true"}});
  expect_shown(*term, "tovan is ready");
  at_prompt(*term, 1);
  term->line("clean up");
  expect_shown(*term, "\xF0\x9F\x94\x92 Security Alert");
  expect_shown(*term, "Recursive deletion of root filesystem");
  // Under a notice there is no Always Allow: Deny is the second of Allow, Deny and Cancel.
  term->key("Down");
  term->key("Enter");
  ASSERT_TRUE(wait_for_completions(2)) << term->scrollback();
  EXPECT_NE(completion_body(1).find("The user has declined to run this tool."), std::string::npos)
      << completion_body(1);
  expect_shown(*term, "understood");
  EXPECT_TRUE(exit_at(*term, 2)) << term->scrollback();
  EXPECT_FALSE(fs::exists(root() / "flagged.txt"));
  EXPECT_EQ(logged(root(), "security finding: user decision"), 1u);
  EXPECT_EQ(logged(root(), "prompt injection scan: finding above threshold"), 1u);
}

}  // namespace
}  // namespace tovan::cli::testing
