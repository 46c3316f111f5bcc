#pragma once
// The session builder: the one road from the command line's session options to a ready
// terminal session. It resolves the provider and the model, picks the session (checking
// the working folder on resume), assembles the extension list, gives the agent its
// provider, approval mode, final-output tool and system-prompt additions, records all
// that on the session, and starts the extensions in a background task the terminal
// session waits for before its first turn.
//
//   auto session = co_await session_builder::build_session(options);
//   if (!session) co_return Outcome{.exit_status = 1};   // the error was shown

#include <functional>
#include <memory>
#include <optional>

#include <tovan/base/error.hpp>
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/cli_session/headless_output.hpp>
#include <tovan/session_builder/build_options.hpp>
#include <tovan/session_builder/extension_collection.hpp>

#include "tovan/async/task.hpp"

namespace tovan::agent {
class Agent;
}
namespace tovan::config {
class Config;
}
namespace tovan::output {
class TerminalPrompts;
}

namespace tovan::session_builder {

// What the build asks of the world beyond its options; each one left empty gets the
// program's own.
struct BuildServices {
  // The agent; none: the command line's agent over the process-wide stores.
  std::function<tovan::Result<std::shared_ptr<agent::Agent>>()> make_agent;
  // The MCP servers of the enabled plugins; none: those the program finds for the folder.
  PluginServerLoader plugin_servers;
  // The working-folder question on resume; none: the line prompts on the terminal.
  std::shared_ptr<output::TerminalPrompts> prompts;
  // Handed on to the terminal session.
  cli_session::CliSessionServices session_services;
};

// The build with its fatal failure as a value; nothing is printed for that failure here.
// Warnings and the session header are printed as the build goes.
[[nodiscard]] async::Task<BuildResult<cli_session::CliSession>> try_build_session(
    const SessionBuildOptions& options, const config::Config& config, BuildServices services = {});

// A fatal failure as the program shows it: an error line on standard error and, for a
// refused prompt in a machine format, the error document or event on `out`.
void show_build_exit(const BuildExit& exit, cli_definition::OutputFormat format, const cli_session::OutputSink& out);

// The program's build over the process-wide configuration. A fatal failure is shown
// (`show_build_exit`) and gives none: the caller then ends with exit status 1.
[[nodiscard]] async::Task<std::optional<cli_session::CliSession>> build_session(
    const SessionBuildOptions& options, BuildServices services = {});

}  // namespace tovan::session_builder
