#include "tovan/agent_state_machine/ops_status.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <tovan/agent_state_machine/command_replies.hpp>
#include <tovan/session_record/session.hpp>
#include <tovan/tokens/context_limit.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;

namespace {

// A stored count below 1 (absent, or negative in a damaged row) shows as 0.
std::uint64_t stored_count(std::optional<std::int64_t> count) {
  return count && *count >= 1 ? static_cast<std::uint64_t>(*count) : 0;
}

std::string usage_text(std::uint64_t current, std::uint64_t limit) {
  if (limit == 0) {
    return "N/A";
  }
  const double percent = std::round(static_cast<double>(current) / static_cast<double>(limit) * 100.0);
  return fmt::format("{}%", static_cast<std::uint64_t>(std::min(percent, 100.0)));
}

class StatusOperation final : public sm::Operation {
public:
  StatusOperation(provider::ModelConfig model, provider::ProviderPtr provider, provider::TovanMode mode)
      : model_(std::move(model)), provider_(std::move(provider)), mode_(mode) {}

  [[nodiscard]] std::string_view name() const override { return "status"; }

  async::Task<sm::StepResult> handle_command(const sm::SlashCommand& command, const sm::Session& session,
                                             const sm::Conversation& conversation,
                                             const sm::StepContext& context) override {
    if (command.name != "status") {
      co_return std::optional<sm::Step>();
    }
    std::string model_name = model_.model_name;
    TOVAN_CO_TRY(auto limit, co_await tokens::configured_context_limit(*provider_, std::move(model_name)));
    const std::uint64_t current = stored_count(session.usage.total_tokens);
    const std::uint64_t lifetime = stored_count(session.accumulated_usage.total_tokens);
    std::string text = fmt::format(
        "**Session status**\n\n- Model: {}\n- Provider: {}\n- Mode: {}\n- Tokens (lifetime): {}\n- Context: {} / {} "
        "tokens ({})",
        model_.model_name, provider_->get_name(), tovan::session_record::to_text(mode_), lifetime, current, limit,
        usage_text(current, limit));
    co_return co_await reply_to_command(std::move(text), conversation, context);
  }

private:
  provider::ModelConfig model_;
  provider::ProviderPtr provider_;
  provider::TovanMode mode_;
};

}  // namespace

sm::OperationPtr make_status_operation(provider::ModelConfig model, provider::ProviderPtr provider,
                                       provider::TovanMode mode) {
  return std::make_shared<StatusOperation>(std::move(model), std::move(provider), mode);
}

}  // namespace tovan::agent_state_machine
