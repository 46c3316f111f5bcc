// The `term` command, which ties an agent session to one terminal window, and its
// sub-commands.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

// Declares the sub-commands that from_matches reads back by the same names and keys. Each one is
// moved into cmd once complete, so later changes to the local variable would not reach the parent.
void TermCommand::add_subcommands(CommandDef& cmd) {
  CommandDef init("init");
  init.group("Init", {"shell", "name", "default"});
  init.arg(Arg::positional_arg("shell", "SHELL")
               .needed()
               .values({{"bash", {}}, {"zsh", {}}, {"fish", {}}, {"nu", {"nushell"}}, {"powershell", {"pwsh"}}})
               .convert(convert::value_set<TermShell>({"bash", "zsh", "fish", "nu", "powershell"}))
               .help_text("Shell type (bash, zsh, fish, nu, powershell)"));
  init.arg(Arg::option("name", "name").short_letter('n').help_text("Name for the terminal session"));
  init.arg(Arg::flag("default", "default")
               .help_text("Make tovan the default handler for unknown commands")
               .long_help_text("When enabled, anything you type that isn't a valid command will be sent to tovan. "
                               "Supported for zsh, bash, and nu."));
  // The first string is the short description and the second the long one. The examples are text
  // for the user's shell, hence the escaped quotes, and $init and $(...) reach the help output
  // unchanged.
  init.describe("Print shell initialization script",
                "Prints shell configuration to set up terminal-integrated sessions.\n"
                "Each terminal gets a persistent tovan session that automatically resumes.\n"
                "\n"
                "Setup:\n"
                "  echo 'eval \"$(tovan term init zsh)\"' >> ~/.zshrc\n"
                "  source ~/.zshrc\n"
                "\n"
                "Nushell:\n"
                "  let init = ($nu.cache-dir | path join \"tovan-term-init.nu\")\n"
                "  ^tovan term init nu | save --force $init\n"
                "  source $init\n"
                "\n"
                "With --default (anything typed that isn't a command goes to tovan):\n"
                "  echo 'eval \"$(tovan term init zsh --default)\"' >> ~/.zshrc\n"
                "  ^tovan term init nu --default | save --force $init");
  cmd.subcommand(std::move(init));

  CommandDef log("log");
  log.group("Log", {"command"});
  log.arg(Arg::positional_arg("command", "COMMAND").needed().help_text("The command that was executed"));
  log.describe("Log a shell command to the session");
  // Hides the command from the listing, which suits a call made by shell integration and not typed
  // by hand. It is still added to the grammar and parsed like the others.
  log.hidden = true;
  cmd.subcommand(std::move(log));

  CommandDef run("run");
  run.group("Run", {"prompt"});
  // several accepts more than one word, so the prompt can be typed without quotes. "term run why
  // did that fail" yields the four entries why, did, that and fail; joining them is left to the
  // code that uses the command.
  run.arg(Arg::positional_arg("prompt", "PROMPT")
              .needed()
              .several()
              .help_text("The prompt to send to tovan (multiple words allowed without quotes)"));
  run.describe("Run a prompt in the terminal session",
               "Run a prompt in the terminal-integrated session.\n"
               "\n"
               "Examples:\n"
               "  tovan term run list files in this directory\n"
               "  @tovan list files  # using alias\n"
               "  @t why did that fail  # short alias");
  cmd.subcommand(std::move(run));

  // Takes no arguments, and from_matches accordingly returns an empty Info without looking at sm.
  CommandDef info("info");
  info.describe("Print session info for prompt integration",
                "Prints compact session info (token usage, model) for shell prompt integration.\n"
                "Example output: \u25CF\u25CB\u25CB\u25CB\u25CB sonnet");
  cmd.subcommand(std::move(info));
}

// Picks the alternative by the sub-command's name and reads its arguments from the nested matches
// in sm. A missing sub-command and an unknown name are reported as two different errors.
Extracted<TermCommand> TermCommand::from_matches(Matches& m) {
  auto sub = m.take_subcommand();
  if (!sub) {
    return std::unexpected(CommandLineError::missing_subcommand());
  }
  auto& [name, sm] = *sub;
  if (name == "init") {
    TOVAN_TRY(auto shell, take_required<TermShell>(sm, "shell"));
    // The session name is optional and stays empty when --name is not used, so it has no error to
    // check, unlike the shell before it and the flag after it.
    auto session_name = sm.take_one<std::string>("name");
    TOVAN_TRY(auto default_handler, take_required<bool>(sm, "default"));
    // Init is filled by position: shell, name, default flag. A new field in the struct has to be
    // matched in this list.
    return TermCommand{Init{shell, std::move(session_name), default_handler}};
  }
  if (name == "log") {
    TOVAN_TRY(auto command, take_required<std::string>(sm, "command"));
    return TermCommand{Log{std::move(command)}};
  }
  if (name == "run") {
    // The words are read as a list, which has no error path. That at least one word is present
    // rests on needed() in the grammar.
    return TermCommand{Run{take_list<std::string>(sm, "prompt")}};
  }
  if (name == "info") {
    return TermCommand{Info{}};
  }
  return std::unexpected(CommandLineError::invalid_subcommand(name));
}

namespace definitions {

CommandDef term() {
  CommandDef cmd("term");
  cmd.group("Term");
  TermCommand::add_subcommands(cmd);
  // A bare "term" has no action of its own, so the grammar demands a sub-command, whereas
  // "session" can run without one.
  cmd.require_subcommand();
  cmd.describe("Terminal-integrated tovan session",
               "Runs a tovan session tied to your terminal window.\n"
               "Each terminal maintains its own persistent session that resumes automatically.\n"
               "\n"
               "Setup:\n"
               "  eval \"$(tovan term init zsh)\"  # zsh/bash\n"
               "  let init = ($nu.cache-dir | path join \"tovan-term-init.nu\"); ^tovan term init nu | save --force "
               "$init; source $init\n"
               "\n"
               "Usage:\n"
               "  tovan term run \"list files in this directory\"\n"
               "  @tovan \"create a python script\"  # using alias\n"
               "  @t \"quick question\"  # short alias");
  return cmd;
}

}  // namespace definitions

}  // namespace tovan::cli_definition
