/*
 * Gives the summon tools the parent agent's provider and the configuration values, answering with
 * an empty result when the parent is gone or a read fails.
 */
#include "tovan/summon/summon_context.hpp"

#include <tovan/agent/agent.hpp>

namespace tovan::summon {

std::optional<provider::ProviderPtr> SummonContext::parent_provider() const {
  auto parent = parent_.lock();
  if (!parent) return std::nullopt;
  auto provider = parent->provider();
  if (!provider) return std::nullopt;
  return std::move(*provider);
}

config::ValueMap SummonContext::config_values() const {
  auto values = config::all_values(*config_);
  return values ? std::move(*values) : config::ValueMap{};
}

}  // namespace tovan::summon
