// The completion script `tovan completion` prints, loaded by each shell itself at a real
// terminal: Tab after a partial subcommand and after a partial option completes the word.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../commands/program_fixture.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/tmux/terminal.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

using ShellCompletion = ProgramTest;

struct Shell {
  std::string name;
  std::vector<std::string> argv;  // started without the user's start-up files
  std::string load;               // the line that loads the script the program prints
};

TEST_F(ShellCompletion, EachShellCompletesASubcommandAndAnOption) {
  const std::string bin = std::filesystem::path(tovan::program_under_test::path()).parent_path().string();
  const std::vector<Shell> shells = {
      {"bash", {"bash", "--norc", "--noprofile"}, "source <(tovan completion bash)"},
      {"zsh", {"zsh", "-f"}, "autoload -Uz compinit && compinit -u && source <(tovan completion zsh)"},
      {"fish", {"fish", "--no-config"}, "tovan completion fish | source"},
      {"elvish", {"elvish", "-norc"}, "eval (tovan completion elvish | slurp)"},
  };
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell.name);
    auto path = os::process_environment().get("PATH");
    // fish and elvish keep runtime files (a notifier pipe, a daemon's log) in the runtime
    // folder, one of the user's own (mode 0700), else in the temporary folder: both are
    // the test's, and the temporary one is left empty.
    const std::filesystem::path runtime = root() / ("runtime-" + shell.name);
    const std::filesystem::path tmp = root() / ("tmp-" + shell.name);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(tmp);
    tmux::Terminal term(root(), shell.argv,
                        {{"PATH", bin + ":" + path.value_or("/usr/bin:/bin")},
                         {"TOVAN_PATH_ROOT", root().string()},
                         {"PS1", "$ "},
                         {"HOME", root().string()},
                         {"XDG_RUNTIME_DIR", runtime.string()},
                         {"TMPDIR", tmp.string()}},
                        {"TOVAN_LOG"}, root());
    ASSERT_TRUE(term.started());
    term.line(shell.load);
    // Every one of the four joins the quoted empty text to its neighbours: only the echo's
    // output reads "loaded", once the script has been read.
    term.line("echo load''ed");
    ASSERT_TRUE(term.wait_for("loaded")) << term.last_screen();

    term.type("tovan sessi");
    term.key("Tab");
    EXPECT_TRUE(term.wait_for("tovan session ")) << term.last_screen();
    term.keys({"C-c"});

    term.type("tovan run --output-f");
    term.key("Tab");
    EXPECT_TRUE(term.wait_for("tovan run --output-format")) << term.last_screen();
    term.keys({"C-c"});
    term.line("exit");
    EXPECT_TRUE(term.wait_exit().has_value());
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tovan::cli::testing
