/*
 * Forwards a message, its tools and a shim context to the tool shim with the reply-parts log
 * target filled in; arguments arrive by value, so the coroutine frame owns them while suspended.
 */
#include "tovan/agent/toolshim_augmentation.hpp"

#include <tovan/agent/log_target.hpp>

namespace tovan::agent {

provider::Task<conversation::Message> augment_message_with_toolshim(conversation::Message message,
                                                                    toolshim::Tools tools,
                                                                    toolshim::ShimContext context) {
  co_return co_await toolshim::apply_tool_shim(std::move(message), std::move(tools), std::move(context),
                                               kReplyPartsLogTarget);
}

}  // namespace tovan::agent
