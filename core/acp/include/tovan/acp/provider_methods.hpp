#pragma once
// The program's own provider methods: custom providers (create, read, update, delete),
// configuration status, model-inventory refresh and listing, supported models, the
// readiness check, configuration fields and stored secrets. No answer carries a stored
// secret: reads mask it, listings say only where it is and whether it is set.

#include <expected>
#include <optional>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp::server::provider_methods {

// None when the method is not one of these; params that do not decode are -32602 with
// the decoder's text as data, and nothing is read or written.
async::Task<std::optional<std::expected<Value, Error>>> route(const IncomingRequest& request,
                                                              SharedServerState server);

}  // namespace tovan::acp::server::provider_methods
