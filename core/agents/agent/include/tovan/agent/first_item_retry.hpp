#pragma once
// A provider answer stream that asks the provider again when its stream fails before
// the first item (rate limit, server or network error), with back-off; a failure after
// the first item is passed on and ends the stream.

#include <string>
#include <vector>

#include <tovan/provider/provider.hpp>

namespace tovan::agent {

struct ProviderRequest {
  provider::ModelConfig config;
  std::string system;
  std::vector<conversation::Message> messages;
  std::vector<provider::ToolDefinition> tools;
};

// Wraps the stream the provider already opened for `request`.
provider::MessageStreamPtr first_item_retry_stream(provider::MessageStreamPtr opened, provider::ProviderPtr provider,
                                                   ProviderRequest request);

}  // namespace tovan::agent
