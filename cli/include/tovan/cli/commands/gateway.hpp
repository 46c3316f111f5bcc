#pragma once
// `tovan gateway` (alias `gw`): the chat gateways' status, pairing codes, and a gateway
// run in the foreground until Ctrl+C. Each run builds its own view of the gateways, so
// only what is stored is shared between processes.

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands {

async::Task<Result<void>> handle_gateway_command(cli_definition::GatewayCommand command);

}  // namespace tovan::cli::commands
