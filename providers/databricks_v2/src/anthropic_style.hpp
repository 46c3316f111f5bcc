#pragma once
// Claude models of the gateway, spoken to in the Anthropic Messages format.

#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::databricks_v2 {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

// Builds the body with the default options, streams it, and reads the event stream;
// `owner` runs the retry loop (and refreshes credentials).
Task<ProviderResult<provider::MessageStreamPtr>> anthropic_style_stream(provider::Provider* owner,
                                                                        const http::ApiClient* client,
                                                                        const ModelConfig* config, std::string system,
                                                                        std::vector<conversation::Message> messages,
                                                                        std::vector<provider::ToolDefinition> tools);

}  // namespace tovan::databricks_v2
