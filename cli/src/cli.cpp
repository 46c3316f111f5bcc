#include "tovan/cli/cli.hpp"

#include <cstdio>
#include <ostream>

#include <boost/asio/this_coro.hpp>

#include "tovan/acp/serve_stdio.hpp"
#include "tovan/acp_methods/method_rows.hpp"
#include "tovan/base/try.hpp"
#include "tovan/builtin_extension/builtin_registry.hpp"
#include "tovan/cli/commands/gateway.hpp"
#include "tovan/cli/commands/info.hpp"
#include "tovan/cli/interactive_session.hpp"
#include "tovan/cli/commands/mcp_command.hpp"
#include "tovan/cli/commands/mcp_probe.hpp"
#include "tovan/cli/commands/plugin_command.hpp"
#include "tovan/cli/commands/recipe_command.hpp"
#include "tovan/cli/commands/review.hpp"
#include "tovan/cli/commands/run.hpp"
#include "tovan/cli/commands/serve.hpp"
#include "tovan/cli/commands/schedule.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/cli/commands/skills_command.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/cli/commands/term.hpp"
#include "tovan/cli/commands/validate_extensions.hpp"
#include "tovan/cli/log_target.hpp"
#include "tovan/cli_definition/command_line.hpp"
#include "tovan/cli_definition/parser.hpp"
#include "tovan/config/config.hpp"
#include "tovan/configure/configure_command.hpp"
#include "tovan/configure/configure_entry.hpp"
#include "tovan/log/log.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli {

namespace {

void write(const std::string& text, std::FILE* to) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

Result<Outcome> done(Result<void> result) {
  TOVAN_TRY_VOID(result);
  return Outcome{};
}

Result<Outcome> not_built(std::string_view name) {
  return fail("the '" + std::string(name) + "' command is not available in this build");
}

// The report goes to standard output; a failure's text alone, with no "Error: ", to
// standard error.
Outcome validate_extensions_outcome(const Result<std::string>& report) {
  if (!report) {
    write(report.error().message() + "\n", stderr);
    return Outcome{.exit_status = 1};
  }
  write(*report + "\n", stdout);
  return Outcome{};
}

// The commands whose bodies this build has; the others parse but refuse to run, so a
// script never mistakes them for success.
async::Task<Result<Outcome>> run_command(cli_definition::Command command) {
  if (const auto* completion = std::get_if<cli_definition::Command::Completion>(&command.value)) {
    co_return done(commands::write_stdout(cli_definition::completion_script_for(*completion)));
  }
  if (std::holds_alternative<cli_definition::Command::Doctor>(command.value)) co_return co_await run_doctor();
  if (const auto* info = std::get_if<cli_definition::Command::Info>(&command.value)) {
    co_return done(co_await commands::info::handle_info(info->verbose, info->check));
  }
  if (auto* session = std::get_if<cli_definition::Command::Session>(&command.value)) {
    if (session->command) co_return done(co_await handle_session_command(std::move(*session->command)));
    co_return co_await run_session_command(std::move(*session));
  }
  if (auto* run = std::get_if<cli_definition::Command::Run>(&command.value)) {
    co_return co_await commands::run::run_command(std::move(*run));
  }
  if (const auto* recipe = std::get_if<cli_definition::Command::Recipe>(&command.value)) {
    co_return done(commands::recipe_cmd::run_recipe_command(recipe->command));
  }
  if (auto* term = std::get_if<cli_definition::Command::Term>(&command.value)) {
    co_return co_await commands::term::run_term(std::move(term->command));
  }
  if (auto* acp = std::get_if<cli_definition::Command::Acp>(&command.value)) {
    TOVAN_CO_TRY(auto methods, acp_methods::program_methods());
    co_return done(co_await acp::server::serve_stdio(std::move(acp->builtins), acp->enable_scheduler, std::move(methods)));
  }
  if (auto* serve = std::get_if<cli_definition::Command::Serve>(&command.value)) {
    co_return done(co_await commands::serve_command(std::move(*serve)));
  }
  if (auto* schedule = std::get_if<cli_definition::Command::Schedule>(&command.value)) {
    co_return done(co_await commands::handle_schedule_command(std::move(schedule->command)));
  }
  if (std::holds_alternative<cli_definition::Command::Configure>(command.value)) {
    co_return done(co_await configure::run_configure_command());
  }
  if (const auto* mcp = std::get_if<cli_definition::Command::Mcp>(&command.value)) {
    co_return done(co_await commands::run_mcp_server(mcp->server));
  }
  if (auto* probe = std::get_if<cli_definition::Command::McpProbe>(&command.value)) {
    co_return done(co_await run_mcp_probe(std::move(probe->extension), std::move(probe->script)));
  }
  if (const auto* skills = std::get_if<cli_definition::Command::Skills>(&command.value)) {
    co_return done(commands::skills::run_skills_command(skills->command));
  }
  if (const auto* plugin = std::get_if<cli_definition::Command::Plugin>(&command.value)) {
    co_return done(commands::plugin::run_plugin_command(plugin->command));
  }
  if (auto* review = std::get_if<cli_definition::Command::Review>(&command.value)) {
    co_return co_await commands::review::handle_review(std::move(*review));
  }
  if (auto* gateway = std::get_if<cli_definition::Command::Gateway>(&command.value)) {
    co_return done(co_await commands::handle_gateway_command(std::move(gateway->command)));
  }
  if (const auto* check = std::get_if<cli_definition::Command::ValidateExtensions>(&command.value)) {
    co_return validate_extensions_outcome(commands::validate_bundled_extensions(check->file));
  }
  co_return not_built(command.name());
}

}  // namespace

std::variant<cli_definition::Cli, Outcome> parse_command_line(std::span<const std::string> args) {
  auto parsed = cli_definition::Cli::parse(args);
  if (!parsed) {
    write(parsed.error().text, parsed.error().to_stdout ? stdout : stderr);
    return Outcome{.exit_status = parsed.error().exit_status};
  }
  return std::move(*parsed);
}

async::Task<Result<Outcome>> run_parsed(cli_definition::Cli parsed) {
  commands::register_builtin_servers(co_await boost::asio::this_coro::executor);
  provider_registry::init::set_custom_provider_warning([](std::string_view text) {
    const std::string line = output::clean_display_text(text);
    *output::console().err << output::err_style("Warning: " + line, output::Style::Yellow) << '\n' << std::flush;
  });
  // The registered servers hold the runtime's executor; none may outlive the runtime.
  struct ClearOnExit {
    ~ClearOnExit() { builtin_extension::clear_builtin_extensions(); }
  } clear_on_exit;
  const std::string name = parsed.command ? std::string(parsed.command->name()) : std::string("default_session");
  TOVAN_LOG_INFO(kLogTarget, "CLI command executed", {"monotonic_counter.tovan.cli_commands", 1},
                 {"command", name});
  if (!parsed.command) {
    // Without any configuration file the first run sets one up and starts no session.
    if (!configure::any_config_file_exists(config::Config::global())) co_return done(co_await configure::run_configure_command());
    co_return co_await run_default_session();
  }
  co_return co_await run_command(std::move(*parsed.command));
}

async::Task<Result<Outcome>> cli(std::span<const std::string> args) {
  auto parsed = parse_command_line(args);
  if (auto* answered = std::get_if<Outcome>(&parsed)) co_return *answered;
  co_return co_await run_parsed(std::move(std::get<cli_definition::Cli>(parsed)));
}

std::string error_line(const Error& error) { return "Error: " + output::clean_display_text(error.report()) + "\n"; }

}  // namespace tovan::cli
