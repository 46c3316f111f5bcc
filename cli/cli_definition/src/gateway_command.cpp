// The `gateway` command and its four sub-commands.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

namespace definitions {

// The argument ids used here are the keys GatewayCommand::from_matches takes the values out by, so
// an id must be changed in both places. Each sub-command is moved into cmd and therefore has to be
// complete before it is added.
CommandDef gateway() {
  CommandDef cmd("gateway");
  cmd.group("Gateway");
  CommandDef status("status");
  status.group("Status");
  status.describe("Show gateway status");
  cmd.subcommand(std::move(status));

  CommandDef start("start");
  start.group("Start", {"gateway_type", "bot_token"});
  start.arg(Arg::positional_arg("gateway_type", "GATEWAY_TYPE").needed().help_text("Gateway type (e.g., 'telegram')"));
  start.arg(Arg::option("bot_token", "bot-token")
                .needed()
                .help_text("Bot token for the gateway platform")
                .long_help_text("Authentication token for the gateway platform (e.g., Telegram bot token)"));
  start.describe("Start a gateway");
  cmd.subcommand(std::move(start));

  CommandDef stop("stop");
  stop.group("Stop", {"gateway_type"});
  stop.arg(Arg::positional_arg("gateway_type", "GATEWAY_TYPE").needed().help_text("Gateway type to stop (e.g., 'telegram')"));
  stop.describe("Stop a running gateway");
  cmd.subcommand(std::move(stop));

  CommandDef pair("pair");
  pair.group("Pair", {"gateway_type"});
  pair.arg(Arg::positional_arg("gateway_type", "GATEWAY_TYPE").needed().help_text("Gateway type to generate pairing code for"));
  pair.describe("Generate a pairing code for a gateway");
  cmd.subcommand(std::move(pair));

  // Makes render_usage show "<COMMAND>" instead of "[COMMAND]".
  cmd.require_subcommand();
  cmd.describe("Manage gateways for external platform integrations (e.g., Telegram)");
  cmd.alias("gw");
  return cmd;
}

}  // namespace definitions

// Moves the parsed values out of the matches into the variant for the chosen sub-command. A
// missing or unknown sub-command comes back as an error rather than as a default.
Extracted<GatewayCommand> GatewayCommand::from_matches(Matches& m) {
  auto sub = m.take_subcommand();
  if (!sub) {
    return std::unexpected(CommandLineError::missing_subcommand());
  }
  auto& [name, sm] = *sub;
  if (name == "status") {
    return GatewayCommand{Status{}};
  }
  // These three share gateway_type, so it is taken once. stop and pair must return before
  // bot_token is taken, because gateway() defines that argument for start alone.
  if (name == "start" || name == "stop" || name == "pair") {
    TOVAN_TRY(auto type, take_required<std::string>(sm, "gateway_type"));
    if (name == "stop") {
      return GatewayCommand{Stop{std::move(type)}};
    }
    if (name == "pair") {
      return GatewayCommand{Pair{std::move(type)}};
    }
    TOVAN_TRY(auto token, take_required<std::string>(sm, "bot_token"));
    return GatewayCommand{Start{std::move(type), std::move(token)}};
  }
  // Reached when gateway() gains a sub-command that has no branch above.
  return std::unexpected(CommandLineError::invalid_subcommand(name));
}

}  // namespace tovan::cli_definition
