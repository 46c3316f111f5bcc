#pragma once
// Whether the user trusts a working folder to start the commands it brings with it (its
// plugins' hooks and MCP servers, the extensions and checks of its recipes). Opening someone else's folder must not run its code,
// so those commands start only once the user said yes to them. The answers live in the
// user's own config.yaml, keyed by folder path:
//
//   trusted_folders:
//     /home/me/src/app: {trusted: true, commands: <fingerprint>}   # yes, to these commands
//     /tmp/clone: {trusted: false, commands: <fingerprint>}        # no, to these commands
//     /home/me/src: {trusted: true}                                # any commands, here and below
//
// An answer holds for the commands the folder would start when it was given: once that set
// changes (a new hook, another server command) the folder counts as unanswered again.
//
//   auto check = folder_trust::check_folder(folder, std::move(commands), config);
//   if (!check.allowed()) folder_trust::report_untrusted(check);

#include <compare>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/config/config_error.hpp>
#include <tovan/extension/extension_config.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::folder_trust {

// The configuration key of the answers.
inline constexpr std::string_view kSettingKey = "trusted_folders";

struct FolderCommand {
  std::string origin;   // what brings it: "plugin lint, PreToolUse hook"
  std::string command;  // what runs, as the shell or the server's launcher gets it
  friend auto operator<=>(const FolderCommand&, const FolderCommand&) = default;
};

// Lower-case hex SHA-256 of the set: the order and repeats of the list do not count, any
// other change of an origin or a command does. No commands give the empty text.
[[nodiscard]] std::string fingerprint(std::vector<FolderCommand> commands);

enum class Standing {
  Trusted,     // yes to these commands, or a tree-wide yes
  Refused,     // no to these commands
  Changed,     // yes to other commands than the folder starts now
  Unanswered,  // never asked, or no to other commands
};

struct FolderCheck {
  std::filesystem::path folder;         // absolute, links resolved where they exist
  std::vector<FolderCommand> commands;  // sorted, without repeats
  std::string fingerprint;
  Standing standing = Standing::Unanswered;

  // A folder that starts nothing needs no trust.
  [[nodiscard]] bool allowed() const { return commands.empty() || standing == Standing::Trusted; }
  // Whether the chat should ask: something to start and no answer that holds.
  [[nodiscard]] bool needs_answer() const { return !allowed() && standing != Standing::Refused; }
};

// "cd DIR && KEY=VALUE ... CMD ARGS": everything that decides what a stdio server runs, each
// word as sh reads it back. A PLUGIN_ROOT entry equal to `plugin_root` is left out, as
// every plugin server has it.
[[nodiscard]] std::string launch_line(const extension::StdioExtension& server, std::string_view plugin_root = {});

// More of what a folder can start, found by a library this one cannot reach (a folder's
// recipes). The front end adds them once at start; every check of a folder counts them.
using CommandSource = std::function<std::vector<FolderCommand>(const std::filesystem::path& folder)>;
void add_command_source(CommandSource source);

// The folder as the answers key it.
[[nodiscard]] std::filesystem::path folder_key(const std::filesystem::path& folder);

// The standing of the folder with these commands and those of the added sources. Reads only the user's configuration; an
// entry of the wrong shape counts as absent.
[[nodiscard]] FolderCheck check_folder(const std::filesystem::path& folder, std::vector<FolderCommand> commands,
                                       const config::Config& config);

// Records the answer for the commands of the check, replacing the folder's earlier one.
[[nodiscard]] config::ConfigResult<> remember(const FolderCheck& check, bool trusted, const config::Config& config);

}  // namespace tovan::folder_trust
