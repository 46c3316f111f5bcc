#pragma once
// One turn of the OpenAI provider on the Responses endpoint: the body built and logged,
// sent through the provider's retry loop, and the answer read as events or as one body.

#include <string>
#include <vector>

#include "tovan/openai/openai_provider.hpp"
#include "tovan/provider/message_stream.hpp"

namespace tovan::openai {

// `model` is the configured name without its effort suffix; `full_model_name` keeps it.
// The provider's streaming setting decides "stream" and how the answer is read.
Task<ProviderResult<provider::MessageStreamPtr>> parse_response(OpenAiProvider& provider, const ModelConfig& config,
                                                                std::string model, std::string full_model_name,
                                                                std::string system,
                                                                std::vector<conversation::Message> messages,
                                                                std::vector<provider::ToolDefinition> tools);

// A whole (non-streamed) answer body as the message and its usage record; the record
// names the requested model, whatever the answer reports.
ProviderResult<provider::StreamItem> whole_responses_answer(const Json& body, const ModelConfig& config);

}  // namespace tovan::openai
