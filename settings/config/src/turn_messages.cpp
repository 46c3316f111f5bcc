/*
 * Builds two texts for a conversation turn and fills in the timing figures of a message's usage.
 * The stop hook's denial goes out as a user message that the agent sees and the user does not.
 */
#include "tovan/config/turn_messages.hpp"

#include <fmt/format.h>

namespace tovan::config {

namespace {

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  // A negative span would turn into a huge number when cast to unsigned, so it counts as 0. The
  // cast below truncates: 1,999 microseconds give 1.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

conversation::Message stop_hook_denial_message(std::string_view hook_name, std::string_view reason) {
  conversation::MessageMetadata metadata;
  metadata.user_visible = false;
  metadata.agent_visible = true;
  return conversation::Message::user()
      .with_text(fmt::format("Stop hook `{}` blocked ending this turn:\n\n{}\n\nAddress this policy "
                             "hook denial before trying to stop again.",
                             hook_name, reason))
      .with_metadata(metadata);
}

std::string unavailable_command_message(std::string_view command, std::string_view provider) {
  return fmt::format(
      "/{} is not available for provider '{}' because it manages its own conversation context",
      command, provider);
}

void record_inference_timing(std::optional<conversation::MessageUsage>& usage,
                             std::chrono::steady_clock::time_point start,
                             std::optional<std::chrono::steady_clock::time_point> first_token,
                             std::chrono::steady_clock::time_point now) {
  // Figures already present are kept, so a repeated call fills gaps without overwriting the first
  // measurement. Without a first token, that figure stays empty.
  if (!usage) usage.emplace();
  if (first_token && !usage->time_to_first_token_ms) {
    usage->time_to_first_token_ms = whole_ms(*first_token - start);
  }
  if (!usage->elapsed_ms) usage->elapsed_ms = whole_ms(now - start);
}

}  // namespace tovan::config
