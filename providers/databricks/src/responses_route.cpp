/*
 * Builds the JSON body for the Responses route: the shared request builder sees the effective
 * model name, and the endpoint name then takes its place in the body.
 */
#include "tovan/databricks/responses_route.hpp"

#include "tovan/wire_formats/openai_responses_request.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::databricks {

std::expected<provider::Json, std::string> responses_route_body(
    const provider::ModelConfig& config, const std::string& effective, const std::string& endpoint,
    const std::optional<std::string>& client_request, const std::string& system,
    const std::vector<conversation::Message>& messages, const std::vector<provider::ToolDefinition>& tools) {
  // A copy, because config is const and its own thinking effort is read again below.
  provider::ModelConfig served = config;
  served.model_name = effective;
  auto built = wire_formats::openai_responses::create_responses_request(served, system, messages, tools);
  if (!built) return built;
  provider::Json body = std::move(*built);
  body["model"] = endpoint;
  // Reasoning set by the builder is kept. Otherwise the configured effort is added, unless the
  // effective model has no word for it; then the key stays out.
  if (!body.contains("reasoning")) {
    if (auto effort = config.thinking_effort()) {
      if (auto word = provider::supported_reasoning_effort(effective, *effort)) {
        provider::Json reasoning = provider::Json::object();
        reasoning["effort"] = *word;
        reasoning["summary"] = "auto";
        body["reasoning"] = std::move(reasoning);
      }
    }
  }
  body["stream"] = true;
  if (client_request) body["client_request_id"] = *client_request;
  return body;
}

}  // namespace tovan::databricks
