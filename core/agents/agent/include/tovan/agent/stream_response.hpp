#pragma once
// One model turn's request to the provider, as the reply loop and the state machine's
// model call both make it.

#include <tovan/agent/first_item_retry.hpp>
#include <tovan/log/context.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/toolshim/extraction.hpp>

namespace tovan::agent {

// `request.messages` is the conversation as it stands; the provider is sent its request
// form. The answer stream retries a failure before its first item and, for a tool-shim
// model, reads the tool calls out of the whole answer (`shim_tools`). A request the
// provider refuses before any stream opens (an HTTP status, a reset connection) comes
// back as the stream's only item, so every caller answers it as a failed stream.
provider::Task<provider::MessageStreamPtr> stream_response_from_provider(provider::ProviderPtr provider,
                                                                         ProviderRequest request,
                                                                         toolshim::Tools shim_tools,
                                                                         log::Context parent);

}  // namespace tovan::agent
