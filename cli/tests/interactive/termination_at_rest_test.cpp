// SIGTERM or SIGHUP while the chat waits at its prompt: the session closes as it would at
// the end of input, the terminal comes back in the mode it was in, and the program ends
// by the signal.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "../test_files.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// The program's process of this test's root, found by its executable and environment.
std::optional<int> program_pid(const fs::path& root) {
  const fs::path exe = fs::canonical(tovan::program_under_test::path());
  const std::string mark = "TOVAN_PATH_ROOT=" + root.string();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link;
    if (fs::read_symlink(entry.path() / "exe", link) != exe) continue;
    std::string environ = read_file(entry.path() / "environ");
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    if (("\n" + environ).find("\n" + mark + "\n") != std::string::npos) return std::stoi(name);
  }
  return std::nullopt;
}

TEST_F(InteractiveSession, ATerminationSignalAtThePromptPutsTheTerminalBack) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // After the program the shell shows its status and the terminal's mode, then echoes
    // what is pasted: a bracketed paste left on would arrive wrapped in ESC [200~.
    auto term = start_command(
        {"sh", "-c", "\"$0\"; echo \"ended with $?\"; stty -a | tr ' ;' '\\n\\n' | grep -x -- '-*\\(icanon\\|echo\\)' "
                     "| tr '\\n' ,; echo; cat -v",
         tovan::program_under_test::path()});
    at_prompt(*term, 1);
    term->type("half a line");
    const auto pid = program_pid(root());
    ASSERT_TRUE(pid) << term->scrollback();
    ASSERT_EQ(::kill(*pid, signal), 0);
    expect_shown(*term, "ended with " + std::to_string(128 + signal));
    expect_shown(*term, "session closed");
    expect_shown(*term, "\nicanon,echo,\n");
    term->paste("pasted words");
    term->key("Enter");
    expect_shown(*term, "pasted words", 2);
    EXPECT_EQ(term->scrollback().find("[200~"), std::string::npos) << term->scrollback();
    EXPECT_EQ(completions(), 0u);
  }
}

}  // namespace
}  // namespace tovan::cli::testing
