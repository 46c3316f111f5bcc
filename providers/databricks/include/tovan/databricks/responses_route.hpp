#pragma once
// The body a serving endpoint gets on the workspace's Responses route.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::databricks {

// Built for the served model (`effective`), sent under the endpoint name, streamed; a
// configured effort the served model accepts fills "reasoning" when the builder left it
// out. `client_request` is the ready "client_request_id" text, if any.
std::expected<provider::Json, std::string> responses_route_body(
    const provider::ModelConfig& config, const std::string& effective, const std::string& endpoint,
    const std::optional<std::string>& client_request, const std::string& system,
    const std::vector<conversation::Message>& messages, const std::vector<provider::ToolDefinition>& tools);

}  // namespace tovan::databricks
