#include "usage_recording.hpp"

#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine_session/usage.hpp>

namespace tovan::agent {

async::Task<Result<provider::ProviderUsage>> record_provider_usage(Agent& agent, std::string session_id,
                                                                   std::optional<std::string> schedule_id,
                                                                   provider::ProviderUsage usage, bool is_compaction) {
  // The provider's own cost, else an estimate from the prices of the provider's model.
  std::optional<std::string> provider_name;
  if (auto current = agent.provider()) {
    provider_name = std::string((*current)->get_name());
  }
  ::tovan::state_machine_session::usage::price(usage, provider_name ? std::optional<std::string_view>(*provider_name)
                                                            : std::optional<std::string_view>());
  session::UsageEntry entry = ::tovan::state_machine_session::usage::ledger_entry_of(usage, is_compaction);
  std::optional<std::string> model;
  if (!usage.model.empty()) {
    model = usage.model;
  }
  auto added = co_await agent.sessions()->add_usage(std::move(session_id), std::move(schedule_id), usage.usage,
                                                    std::move(model), entry);
  if (!added) {
    co_return std::unexpected(session::to_error(added.error()));
  }
  co_return usage;
}

conversation::MessageUsage message_usage_of(const provider::ProviderUsage& usage) {
  return ::tovan::state_machine_session::usage::message_usage_of(usage, false);
}

}  // namespace tovan::agent
