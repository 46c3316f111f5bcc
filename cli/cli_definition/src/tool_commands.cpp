// The small tool commands: shell completion, the bundled-extensions check and the MCP
// probe.
#include "tovan/base/try.hpp"
#include "tovan/cli_definition/command_line.hpp"
#include "tovan/cli_definition/completion.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

namespace definitions {

// The six shell names stand in the same order in values and in value_set, and kTargets in
// completion_script_for is indexed by the resulting enum's number, so a new shell has to take the
// same place in each list.
CommandDef completion() {
  CommandDef cmd("completion");
  cmd.group("Completion", {"shell", "bin_name"});
  cmd.arg(Arg::positional_arg("shell", "SHELL")
              .needed()
              .values({{"bash", {}}, {"elvish", {}}, {"fish", {}}, {"powershell", {"pwsh"}}, {"nu", {"nushell"}}, {"zsh", {}}})
              .convert(convert::value_set<CompletionShell>({"bash", "elvish", "fish", "powershell", "nu", "zsh"})));
  // The default means extract::completion finds a bin_name even when the option is left out:
  // "completion bash" gives "tovan".
  cmd.arg(Arg::option("bin_name", "bin-name").default_to("tovan").help_text("Provide a custom binary name"));
  cmd.describe("Generate the autocompletion script or Nushell module for the specified shell");
  return cmd;
}

// The argument is taken as bytes, so a file name that is not valid UTF-8, such as "\xff.json",
// still reaches the path converter.
CommandDef validate_extensions() {
  CommandDef cmd("validate-extensions");
  cmd.group("ValidateExtensions", {"file"});
  cmd.arg(Arg::positional_arg("file", "FILE")
              .needed()
              .bytes()
              .convert(convert::path())
              .help_text("Path to the bundled-extensions.json file"));
  cmd.describe("Validate a bundled-extensions.json file");
  // Hidden only drops the command from the list in the top-level help; it still parses and has its
  // own --help.
  cmd.hidden = true;
  return cmd;
}

CommandDef mcp_probe() {
  CommandDef cmd("mcp-probe");
  cmd.group("McpProbe", {"extension", "script"});
  cmd.arg(Arg::positional_arg("extension", "EXTENSION").needed().help_text("Stdio MCP server command to inspect"));
  // Neither needed nor given a default, so the extractor must cope with its absence. A "-" is
  // passed on as plain text and nothing is read from stdin here.
  cmd.arg(Arg::option("script", "script").value("PATH|-").help_text("JSON probe script; use - for stdin"));
  cmd.describe("Start a Tovan MCP session without an LLM and inspect a stdio MCP server");
  cmd.hidden = true;
  return cmd;
}

}  // namespace definitions

namespace extract {

// The ids and types asked for must match those the definition set up under the same name; a failed
// take returns its error at once through TOVAN_TRY.
Extracted<Command::Completion> completion(Matches& m) {
  TOVAN_TRY(auto shell, take_required<CompletionShell>(m, "shell"));
  TOVAN_TRY(auto bin_name, take_required<std::string>(m, "bin_name"));
  return Command::Completion{shell, std::move(bin_name)};
}

Extracted<Command::ValidateExtensions> validate_extensions(Matches& m) {
  TOVAN_TRY(auto file, take_required<std::filesystem::path>(m, "file"));
  return Command::ValidateExtensions{std::move(file)};
}

Extracted<Command::McpProbe> mcp_probe(Matches& m) {
  TOVAN_TRY(auto extension, take_required<std::string>(m, "extension"));
  // Taken with take_one rather than take_required, so a line without --script yields an empty
  // optional instead of an error.
  return Command::McpProbe{std::move(extension), m.take_one<std::string>("script")};
}

}  // namespace extract

std::string completion_script_for(const Command::Completion& completion) {
  auto root = Cli::command_definition();
  // Set before the script is generated, so that the script is made for the name the user gave.
  root.bin_name = completion.bin_name;
  using grammar::CompletionTarget;
  static constexpr CompletionTarget kTargets[] = {CompletionTarget::Bash,       CompletionTarget::Elvish,
                                                  CompletionTarget::Fish,       CompletionTarget::Powershell,
                                                  CompletionTarget::Nushell,    CompletionTarget::Zsh};
  return grammar::completion_script(root, kTargets[static_cast<std::size_t>(completion.shell)]);
}

}  // namespace tovan::cli_definition
