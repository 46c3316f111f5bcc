#pragma once
// The credits-exhausted notice with its top-up address and the output-token-limit
// warning.

#include "tovan/conversation/message.hpp"

namespace tovan::output {

void render_credits_exhausted(const conversation::SystemNotificationContent& notification);
void warn_output_token_limit();

}  // namespace tovan::output
