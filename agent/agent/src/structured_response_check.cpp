/*
 * Stops a reply before inference when the final-output tool is installed but the provider doesn't
 * support tool calls. It logs a warning, then stores an assistant message that tells the user how
 * to get past the problem. In all other cases nothing is logged or stored and the reply goes on.
 */
#include "structured_response_check.hpp"

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/log/log.hpp>

#include "agent_messages.hpp"

namespace tovan::agent {

async::Task<std::optional<Result<conversation::Message>>> structured_response_refusal(Agent& agent, std::string session_id,
                                                                        const provider::Provider& provider) {
  if (!agent.final_output().installed() || provider.supports_tool_calls()) {
    co_return std::nullopt;
  }
  std::string name(provider.get_name());
  log::warn(kLogTarget,
            "Recipe declares structured response, but this provider can't receive the final_output tool; failing "
            "before inference",
            {{"provider", name}});
  conversation::Message notice = assistant_text(fmt::format(
      "This recipe declares a structured `response`, but provider `{}` can't support it because it never receives "
      "tovan's built-in `final_output` tool, so the model can never satisfy this recipe. Remove the entire "
      "`response` block from the recipe or run it with a different provider.",
      name));
  // The outer optional is filled even when storing fails, so a caller that tests only for a value
  // still stops; the inner result tells the notice from the error.
  auto stored = co_await agent.persist_message(std::move(notice), std::move(session_id));
  co_return std::optional<Result<conversation::Message>>(std::move(stored));
}

}  // namespace tovan::agent
