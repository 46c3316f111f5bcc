#pragma once
// A provider that writes its request from messages its caller keeps, where they lie,
// instead of taking a copy: the history of a long session is then held once beside the
// request's text.

#include <string>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::provider {

class KeptMessages {
public:
  virtual ~KeptMessages() = default;
  // `Provider::stream` for messages read in place, each run of one kind
  // (`conversation::run_kind`) taken as one message; they stay unchanged until the
  // stream has opened.
  virtual Task<ProviderResult<MessageStreamPtr>> stream_kept(const ModelConfig& config, std::string system,
                                                             const std::vector<conversation::Message>& messages,
                                                             std::vector<ToolDefinition> tools) = 0;
};

}  // namespace tovan::provider
