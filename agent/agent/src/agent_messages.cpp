/*
 * Builds the messages and texts that the agent words itself. The stop hook notices go through
 * inline_notice to notice, which makes them user-only assistant messages, while the feedback text
 * comes back as a plain string for the caller to wrap.
 */
#include "agent_messages.hpp"

#include <fmt/format.h>

namespace tovan::agent {

conversation::Message notice(SystemNotificationType type, std::string text) {
  conversation::SystemNotificationContent item;
  item.notification_type = type;
  item.msg = std::move(text);
  return conversation::Message::assistant().with_content(std::move(item)).with_metadata(conversation::MessageMetadata::user_only());
}

conversation::Message agent_only_user_message(std::string text) {
  conversation::MessageMetadata meta;
  // Only the user's view is switched off here; the rest of the metadata keeps its defaults.
  meta.user_visible = false;
  return conversation::Message::user().with_text(std::move(text)).with_metadata(meta);
}

conversation::Message assistant_text(std::string text) { return conversation::Message::assistant().with_text(std::move(text)); }

std::string stop_hook_feedback_text(std::string_view hook, std::string_view reason) {
  return fmt::format(
      "Stop hook `{}` blocked ending this turn:\n\n{}\n\nAddress this policy hook denial before trying to stop again.",
      hook, reason);
}

conversation::Message stop_hook_blocked_notice(std::string_view hook) {
  return inline_notice(fmt::format("Stop hook `{}` blocked ending this turn.", hook));
}

// The cap is only quoted in the text, so counting the consecutive blocks is up to the caller.
conversation::Message stop_hook_cap_notice(std::string_view hook, std::uint32_t cap) {
  return inline_notice(fmt::format(
      "Stop hook `{}` blocked the turn from ending more than {} consecutive times \u2014 overriding and ending turn to "
      "avoid an infinite loop. Set TOVAN_STOP_HOOK_BLOCK_CAP to raise this limit.",
      hook, cap));
}

}  // namespace tovan::agent
