#pragma once
// What the summon extension reaches outside its own tools when it sets a subagent up:
// the agent that owns the extension, held weakly so the extension never keeps it alive,
// and the configuration store.

#include <memory>
#include <optional>

#include <tovan/config/all_values.hpp>
#include <tovan/config/config.hpp>
#include <tovan/provider/provider.hpp>

namespace tovan::agent {
class Agent;
}

namespace tovan::summon {

class SummonContext {
public:
  // `config` must outlive the context.
  explicit SummonContext(std::weak_ptr<agent::Agent> parent, const config::Config& config = config::Config::global())
      : parent_(std::move(parent)), config_(&config) {}

  // The owning agent's provider at this moment: its slot is locked only for the copy.
  // None when the agent is gone or holds no provider.
  [[nodiscard]] std::optional<provider::ProviderPtr> parent_provider() const;

  // The configuration's values (see config::all_values); empty when they cannot be read.
  [[nodiscard]] config::ValueMap config_values() const;

  [[nodiscard]] const config::Config& config() const { return *config_; }

private:
  std::weak_ptr<agent::Agent> parent_;
  const config::Config* config_;
};

}  // namespace tovan::summon
