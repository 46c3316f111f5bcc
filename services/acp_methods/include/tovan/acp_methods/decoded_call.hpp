#pragma once
// A method of the program's own run on its decoded params: params that do not decode
// answer the decoder's -32602 before the handler runs.

#include <expected>
#include <utility>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods {

// The handler is taken by value, so the coroutine's frame owns it while it runs.
template <class T, class F>
async::Task<std::expected<Json, acp_protocol::Error>> decoded(const acp_protocol::IncomingRequest& request, F handler) {
  TOVAN_CO_TRY(auto params, decode_custom_params<T>(request.params));
  co_return co_await handler(std::move(params));
}

// The same for a handler that answers at once.
template <class T, class F>
std::expected<Json, acp_protocol::Error> decoded_now(const acp_protocol::IncomingRequest& request, F&& handler) {
  TOVAN_TRY(auto params, decode_custom_params<T>(request.params));
  return handler(std::move(params));
}

}  // namespace tovan::acp_methods
