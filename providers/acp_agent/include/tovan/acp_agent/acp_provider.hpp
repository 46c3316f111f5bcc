#pragma once
// A provider backed by an external coding agent spoken to over ACP. The agent runs as a
// child process on a thread of its own with a one-worker runtime; callers reach it only
// through bounded channels. The agent runs its own tools: the tool calls it reports are
// shown, never run here.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/provider/provider.hpp>

#include "tovan/async/task.hpp"

namespace tovan::acp_agent {

using provider::Json;
using provider::TovanMode;

// What an agent definition hands to connect().
struct AcpProviderConfig {
  std::filesystem::path command;  // resolved to a full path
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> env_remove;
  std::filesystem::path work_dir;
  // ACP McpServer records (stdio and http form), filtered per agent before each session.
  std::vector<Json> mcp_servers;
  std::optional<std::string> initial_mode_id;
  // (config option id, value id), applied to every new or loaded session in order.
  std::vector<std::pair<std::string, std::string>> initial_options;
  std::optional<std::string> model_option_id;
  // Agent mode ids per approval mode, most preferred first.
  std::map<TovanMode, std::vector<std::string>> mode_mapping;
};

// The thinking-effort option the agent offers.
struct EffortOptionState {
  std::string config_id;
  std::vector<std::pair<std::string, std::string>> values;  // (value id, display name)
  std::optional<std::string> current;

  friend bool operator==(const EffortOptionState&, const EffortOptionState&) = default;
};

// The agent's value id for the requested effort: exact match ignoring ASCII case, then
// the one alias of "xhigh", "max" or "off".
std::optional<std::string> match_effort_value(const std::vector<std::pair<std::string, std::string>>& values,
                                              std::string_view word);
// The agent's value that a session's settings ask for: the config's "thinking_effort"
// (a text, or another value as its JSON text), else the configured effort. What the
// agent is asked for before a prompt and what a client is shown as the current effort.
std::optional<std::string> effort_value_for_model(const EffortOptionState& state, const provider::ModelConfig& config);

// Starts the agent, initializes it and opens a first session. Nothing is left running
// when it fails.
[[nodiscard]] async::Task<Result<provider::ProviderPtr>> connect(std::string name, AcpProviderConfig config,
                                                                    TovanMode mode);

}  // namespace tovan::acp_agent
