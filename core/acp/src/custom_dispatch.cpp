#include "tovan/acp/custom_dispatch.hpp"

#include <tovan/acp/agent_mentions.hpp>
#include <tovan/acp/app_methods.hpp>
#include <tovan/acp/config_methods.hpp>
#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/diagnostics_method.hpp>
#include <tovan/acp/dictation.hpp>
#include <tovan/acp/extension_methods.hpp>
#include <tovan/acp/local_inference.hpp>
#include <tovan/acp/local_inference_requests.hpp>
#include <tovan/acp/onboarding_import.hpp>
#include <tovan/acp/prompt_methods.hpp>
#include <tovan/acp/provider_catalog_methods.hpp>
#include <tovan/acp/provider_methods.hpp>
#include <tovan/acp/recipe_methods.hpp>
#include <tovan/acp/schedule_methods.hpp>
#include <tovan/acp/session_methods.hpp>
#include <tovan/acp/slash_commands.hpp>
#include <tovan/acp/steer.hpp>
#include <tovan/acp/tool_methods.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::server::custom_dispatch {

namespace {

constexpr std::string_view target = "tovan::acp::server::custom_dispatch";

async::Task<std::expected<Value, Error>> route_custom_request(const IncomingRequest& request, SharedServerState server) {
  if (request.method == kHuggingFaceSearchMethod) {
    static const Value null_value;
    const Value& params = request.params ? *request.params : null_value;
    const json::Node node(params);
    co_return co_await local_inference::route_huggingface_search(std::move(server), node);
  }
  if (request.method.starts_with("_tovan/unstable/local-inference/")) {
    static const Value null_value;
    const json::Node node(request.params ? *request.params : null_value);
    if (auto refused = local_inference::refuse_request(request.method, node)) co_return std::unexpected(*refused);
  }
  if (auto answer = co_await dictation::route(request)) co_return std::move(*answer);
  if (request.method == kSlashCommandsListMethod) {
    static const Value null_value;
    co_return co_await list_slash_commands_method(*server, json::Node(request.params ? *request.params : null_value));
  }
  if (request.method == method::session_steer) {
    auto steer_request = decode_custom_params<SteerSessionRequest>(request.params);
    if (!steer_request) co_return std::unexpected(std::move(steer_request.error()));
    co_return co_await steer(*server, std::move(*steer_request));
  }
  if (auto answer = co_await extension_methods::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await tool_methods::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await app_methods::route(request, server)) co_return std::move(*answer);
  if (auto answer = prompt_methods::route(request)) co_return std::move(*answer);
  if (auto answer = co_await agent_mentions::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await provider_catalog_methods::route(request)) co_return std::move(*answer);
  if (auto answer = co_await provider_methods::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await session_methods::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await recipe_methods::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await schedule_methods::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await config_methods::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await diagnostics_method::route(request, server)) co_return std::move(*answer);
  if (auto answer = co_await onboarding_import::route(request, server)) co_return std::move(*answer);
  co_return std::unexpected(method_not_found());
}

}  // namespace

async::Task<void> run_custom_request(IncomingRequest request, SharedServerState server) {
  auto answer = co_await route_custom_request(request, std::move(server));
  if (answer) {
    (void)co_await request.responder.respond(std::move(*answer));
    co_return;
  }
  log::error(target, "ACP custom request failed", {{"method", request.method}, {"error", answer.error().display()}});
  (void)co_await request.responder.respond_error(std::move(answer.error()));
}

}  // namespace tovan::acp::server::custom_dispatch
