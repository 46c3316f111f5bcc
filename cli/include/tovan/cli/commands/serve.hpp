#pragma once
// `tovan serve`: the ACP server over HTTP and WebSocket (or TLS), with the secret key,
// the allowed browser origins and a fresh server agent for every connection.

#include <string>
#include <string_view>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands {

// Serves until the listener fails; every refusal before that is an error value.
async::Task<Result<void>> serve_command(cli_definition::Command::Serve options);

// One --allowed-origin value, trimmed, or the reason it cannot be a header value.
[[nodiscard]] Result<std::string> validate_allowed_origin(std::string_view value);

}  // namespace tovan::cli::commands
