#pragma once
// The slash commands a client may offer for a session: the agent's built-in commands,
// the recipes bound to commands in the configuration, and the skills seen from the
// session's folder. The same list answers "_tovan/unstable/slash-commands/list" and is
// sent as the session's "available_commands_update".

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/json/json.hpp>

namespace tovan::config {
class Config;
struct SlashCommandMapping;
}  // namespace tovan::config

namespace tovan::acp::server {

class AcpServerAgent;

inline constexpr std::string_view kSlashCommandsListMethod = "_tovan/unstable/slash-commands/list";

enum class SlashCommandType { Builtin, Recipe, Skill };

struct SlashCommandEntry {
  std::string name;
  std::string description;
  std::optional<std::string> source_path;
  std::optional<std::string> hint;
  SlashCommandType command_type = SlashCommandType::Builtin;
  friend bool operator==(const SlashCommandEntry&, const SlashCommandEntry&) = default;
};

// The command of a usable binding: its recipe read and checked, the hint made of the
// recipe's parameters. A binding whose recipe cannot be used gives none.
[[nodiscard]] std::optional<SlashCommandEntry> recipe_command_entry(const config::SlashCommandMapping& mapping);

// Built-ins, then recipe commands, then skills of the folder (the process's current
// folder when none); no command shadows a built-in, the first recipe of a name wins.
[[nodiscard]] std::vector<SlashCommandEntry> list_slash_commands(const std::optional<std::filesystem::path>& folder,
                                                                 const config::Config& config);

// {"name", "description", "input"?: {"hint"}, "_meta": {"commandType", "sourcePath"?}}
[[nodiscard]] Json slash_command_value(const SlashCommandEntry& entry);
// The entries as command objects.
[[nodiscard]] Json slash_commands_value(const std::vector<SlashCommandEntry>& entries);

// The method: the folder is "cwd" when not blank, else the working folder of the
// session "sessionId" (one the store cannot give is -32002 "Session not found: <id>"),
// else none. Undecodable parameters are -32602 with the decoder's text.
async::Task<std::expected<Json, acp_protocol::Error>> list_slash_commands_method(AcpServerAgent& server, const json::Node& params);

}  // namespace tovan::acp::server
