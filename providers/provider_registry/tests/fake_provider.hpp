/*
 * Gives the tests a provider that needs no setup: it reports the name it was built with and
 * answers a stream request with a server error.
 */
#pragma once
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::provider_registry::testing {

struct FakeProvider final : provider::Provider {
  explicit FakeProvider(std::string n) : name(std::move(n)) {}
  std::string name;
  // The view points into `name`, so it is valid only as long as this object lives.
  std::string_view get_name() const override { return name; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig&, std::string, std::vector<conversation::Message>,
      std::vector<provider::ToolDefinition>) override {
    co_return std::unexpected(provider::ProviderError::server_error("not used"));
  }
};

}  // namespace tovan::provider_registry::testing
