#pragma once
// One model turn's request to the provider, as the reply loop and the state machine's
// model call both make it.

#include <functional>
#include <vector>

#include <tovan/agent/first_item_retry.hpp>
#include <tovan/log/context.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/toolshim/extraction.hpp>

namespace tovan::agent {

// The conversation a request is made from. It stays as it is until the answer's first
// item and alive as long as the answer's stream: a second attempt is made from it again,
// so that the first hands the provider its messages rather than a copy kept aside.
using RequestSource = std::function<const std::vector<conversation::Message>&()>;

// The provider is sent the request form of `source` (`request.messages` is set from it).
// The answer stream retries a failure before its first item and, for a tool-shim model,
// reads the tool calls out of the whole answer (`shim_tools`). A request the provider
// refuses before any stream opens (an HTTP status, a reset connection) comes back as the
// stream's only item, so every caller answers it as a failed stream.
provider::Task<provider::MessageStreamPtr> stream_response_from_provider(provider::ProviderPtr provider,
                                                                         ProviderRequest request,
                                                                         RequestSource source,
                                                                         toolshim::Tools shim_tools,
                                                                         log::Context parent);

}  // namespace tovan::agent
