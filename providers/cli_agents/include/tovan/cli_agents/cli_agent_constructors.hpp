#pragma once
// The command-line agents as provider kinds (claude-code, codex, cursor-agent, gemini-cli),
// each built from its configured command and the session's extensions.

namespace tovan::cli_agents {

// Installs the four kinds into the registry's seam.
void install_cli_agent_providers();

}  // namespace tovan::cli_agents
