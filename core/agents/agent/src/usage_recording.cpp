/*
 * Prices one provider response, stores it through the agent's session manager, and converts usage
 * into the form carried by messages. record_provider_usage returns the usage with its cost filled
 * in, so passing that result to message_usage_of gives a message the same cost and source as the
 * stored entry.
 */
#include "usage_recording.hpp"

#include <tovan/providers/canonical_cost.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent {

async::Task<Result<provider::ProviderUsage>> record_provider_usage(Agent& agent, std::string session_id,
                                                                   std::optional<std::string> schedule_id,
                                                                   provider::ProviderUsage usage, bool is_compaction) {
  // The provider's own cost, else an estimate from the prices of the provider's model.
  std::optional<std::string> provider_name;
  // Having no provider is not an error: the name stays empty and the usage is still priced and
  // recorded without it.
  if (auto current = agent.provider()) {
    provider_name = std::string((*current)->get_name());
  }
  // This changes usage in place, so it must run before the entry below copies cost and
  // cost_source; otherwise the entry would miss an estimated cost.
  providers::canonical_cost::apply_cost(usage, provider_name ? std::optional<std::string_view>(*provider_name)
                                                             : std::optional<std::string_view>());
  session::UsageEntry entry;
  entry.input_tokens = usage.usage.input_tokens;
  entry.output_tokens = usage.usage.output_tokens;
  entry.total_tokens = usage.usage.total_tokens;
  entry.cache_read_tokens = usage.usage.cache_read_input_tokens;
  entry.cache_write_tokens = usage.usage.cache_write_input_tokens;
  entry.cost = usage.cost;
  if (usage.cost_source) {
    entry.cost_source = *usage.cost_source == provider::UsageCostSource::ProviderReported ? "provider_reported"
                                                                                           : "estimated";
  }
  entry.is_compaction = is_compaction;
  std::optional<std::string> model;
  // An empty model name is passed on as no model, not as a model called "".
  if (!usage.model.empty()) {
    model = usage.model;
  }
  auto added = co_await agent.sessions()->add_usage(std::move(session_id), std::move(schedule_id), usage.usage,
                                                    std::move(model), entry);
  if (!added) {
    // When storing fails the caller gets only the error; the priced usage is not returned.
    co_return std::unexpected(session::to_error(added.error()));
  }
  co_return usage;
}

conversation::MessageUsage message_usage_of(const provider::ProviderUsage& usage) {
  conversation::MessageUsage m;
  m.input_tokens = usage.usage.input_tokens;
  m.output_tokens = usage.usage.output_tokens;
  m.total_tokens = usage.usage.total_tokens;
  m.cache_read_tokens = usage.usage.cache_read_input_tokens;
  m.cache_write_tokens = usage.usage.cache_write_input_tokens;
  m.cost = usage.cost;
  // The source stays unset when usage has none, so an unknown origin is not mistaken for an
  // estimate.
  if (usage.cost_source) {
    m.cost_source = *usage.cost_source == provider::UsageCostSource::ProviderReported
                        ? conversation::CostSource::ProviderReported
                        : conversation::CostSource::Estimated;
  }
  return m;
}

}  // namespace tovan::agent
