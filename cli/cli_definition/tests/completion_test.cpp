/*
 * Checks the generated shell completion scripts in two ways. The bash script is really run: it is
 * written to a temporary folder, sourced by a child bash with a made-up command line, and its
 * offers come back as lines of output that the tests search. Scripts for the other shells are
 * compared as text against expected fragments, so those shells need not be installed. Both ways
 * start from `completion_script_for`, which takes the shell and the binary name.
 */
#include "tovan/cli_definition/completion.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/cli_definition/command_line.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::cli_definition {
namespace {

// What bash offers for the words typed so far (the last one is being completed).
std::vector<std::string> bash_offers(const std::string& script, const std::string& bin,
                                     const std::vector<std::string>& typed) {
  auto folder = os::TempFolder::create();
  EXPECT_TRUE(folder);
  const auto file = folder->path() / "completion.bash";
  // The unnamed stream closes at the end of this statement, so the script is fully on disk before
  // bash sources it.
  std::ofstream(file) << script;
  std::string words = bin;
  for (const auto& w : typed) {
    // Quoting keeps an empty last word as an element of its own, which is how a cursor after a
    // space is expressed. The words themselves must hold no single quote.
    words += " '" + w + "'";
  }
  os::SpawnOptions options;
  // The binary is word 0, so the index of the word being completed equals `typed.size()`: for
  // serve, --platform and an empty word it is 3. `complete -p` runs last, so its exit status is
  // the one bash returns, and it fails when nothing is registered for the binary.
  options.argv = {"bash", "--norc", "-c",
                  "source '" + file.string() + "'; COMP_WORDS=(" + words + "); COMP_CWORD=" +
                      std::to_string(typed.size()) + "; _" + bin +
                      "; printf '%s\\n' \"${COMPREPLY[@]}\"; complete -p " + bin};
  auto out = os::run_process(options);
  EXPECT_TRUE(out);
  if (!out) {
    return {};
  }
  EXPECT_EQ(out->status.code, 0) << out->stderr_text;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out->stdout_text.size()) {
    const auto end = out->stdout_text.find('\n', start);
    lines.push_back(out->stdout_text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// `complete -p` reports the function registered for the command.
bool registered(const std::vector<std::string>& lines, const std::string& bin) {
  for (const auto& l : lines) {
    // The spaces around the names keep a longer function or command name from matching.
    if (l.starts_with("complete ") && l.find("-F _" + bin + " ") != std::string::npos && l.ends_with(" " + bin)) {
      return true;
    }
  }
  return false;
}

TEST(Completion, BashCompletesSubCommandsOptionsAndValueSets) {
  const auto script = completion_script_for(Command::Completion{CompletionShell::Bash, "tovan"});
  auto top = bash_offers(script, "tovan", {"se"});
  EXPECT_TRUE(has(top, "session"));
  EXPECT_TRUE(has(top, "serve"));
  EXPECT_FALSE(has(top, "configure"));
  EXPECT_TRUE(registered(top, "tovan"));

  // The alias leads to the same place; hidden commands are not offered.
  auto session_list = bash_offers(script, "tovan", {"s", "list", "--"});
  EXPECT_TRUE(has(session_list, "--ascending"));
  EXPECT_TRUE(has(session_list, "--working_dir"));
  EXPECT_FALSE(has(session_list, "--resume"));
  EXPECT_FALSE(has(bash_offers(script, "tovan", {"mcp-"}), "mcp-probe"));

  // An empty last word after an option that takes a value asks for its whole value set.
  auto platforms = bash_offers(script, "tovan", {"serve", "--platform", ""});
  EXPECT_TRUE(has(platforms, "cli"));
  EXPECT_TRUE(has(platforms, "desktop"));
  auto shells = bash_offers(script, "tovan", {"completion", ""});
  EXPECT_TRUE(has(shells, "nu"));
  EXPECT_FALSE(has(shells, "nushell"));
}

TEST(Completion, TheBinaryNameIsTheOneCompleted) {
  const auto script = completion_script_for(Command::Completion{CompletionShell::Bash, "mytool"});
  // The helper calls `_mytool`, so this also fails if the function keeps a fixed name.
  auto offers = bash_offers(script, "mytool", {"gw", ""});
  EXPECT_TRUE(has(offers, "status"));
  EXPECT_TRUE(registered(offers, "mytool"));
}

TEST(Completion, EveryShellGetsItsOwnFormOfTheSameTable) {
  struct Case {
    CompletionShell shell;
    std::vector<std::string> pieces;
  };
  // Pieces are exact substrings, so quoting and spacing count. Several pin down that an alias such
  // as `s` or `gw` gets an entry of its own beside the full name.
  const Case cases[] = {
      {CompletionShell::Zsh, {"#compdef mytool\n", "compdef _mytool mytool", "'session:Start or resume interactive chat sessions'"}},
      {CompletionShell::Fish, {"complete -c mytool -f\n", "-a 'session'", "-l 'platform' -r -f -a 'cli desktop'"}},
      {CompletionShell::Powershell, {"Register-ArgumentCompleter -Native -CommandName 'mytool'", "$steps[' s'] = '/session'"}},
      {CompletionShell::Elvish, {"set edit:completion:arg-completer[mytool]", "&' gw'='/gateway'"}},
      {CompletionShell::Nu,
       {"export extern \"mytool session\" [", "export extern \"mytool s\" [", "--name(-n): string",
        "...prompt: string", "range?: string", "--scheduled-job-id: string", "export use completions *"}},
  };
  for (const auto& c : cases) {
    const auto script = completion_script_for(Command::Completion{c.shell, "mytool"});
    for (const auto& piece : c.pieces) {
      EXPECT_NE(script.find(piece), std::string::npos) << static_cast<int>(c.shell) << ": " << piece;
    }
  }
}

}  // namespace
}  // namespace tovan::cli_definition
