#pragma once
// Sends a finished Responses body to a gateway route and reads the streamed events.

#include <string>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::openai_compatible {

// The body is logged, posted through the provider's retry loop (a failed status mapped
// from the body) and the answer read as server-sent events; a final failure is logged.
async::Task<provider::ProviderResult<provider::MessageStreamPtr>> send_responses_request(
    provider::Provider& provider, const http::ApiClient& client, std::string path, const provider::ModelConfig& config,
    provider::Json body);

}  // namespace tovan::openai_compatible
