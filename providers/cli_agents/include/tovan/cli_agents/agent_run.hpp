#pragma once
// One run of a per-turn agent: the prompt written on its standard input while its output
// is read to the end.

#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::cli_agents {

struct AgentRunOutput {
  os::ExitStatus status;
  std::vector<std::string> lines;  // trimmed, non-empty
  std::string stderr_text;
  std::optional<std::string> write_error;
};

// How a run treats its agent. By default the prompt is written while the output is read
// and the agent's group is killed when the run is left early. `prompt_first`: the whole
// prompt goes in before any output is read, and a failed write ends the run there with
// "Failed to write to stdin: ...". `keep_running`: a run left early lets the agent go on
// (it is reaped in the background) instead of killing it.
struct AgentRunMode {
  bool prompt_first = false;
  bool keep_running = false;
};

// `spawn_failed` makes the error of a child that cannot start from the system's text.
async::Task<std::expected<AgentRunOutput, provider::ProviderError>> run_agent(
    std::vector<std::string> argv, std::optional<std::string> child_path, std::string prompt,
    std::string (*spawn_failed)(const std::string& program, const std::string& reason), AgentRunMode mode = {});

}  // namespace tovan::cli_agents
