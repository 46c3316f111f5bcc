#pragma once
// The Tetrate Agent Router Service: chat completions that must come back as an event
// stream, models from "v1/models", credit errors pointing at the router's billing page.

#include <string>
#include <string_view>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::hosted {

inline constexpr std::string_view kTetrateDefaultHost = "https://api.router.tetrate.ai";
inline constexpr std::string_view kTetrateBillingUrl = "https://router.tetrate.ai/billing";

// A credits error gets the billing page; every other error passes unchanged.
provider::ProviderError with_billing_url(provider::ProviderError error);
// An {"error": ...} answer of the router as the error its code stands for.
provider::ProviderError tetrate_error_from_payload(const provider::Json& payload, std::string_view path);

class TetrateProvider : public provider::Provider {
public:
  explicit TetrateProvider(http::ApiClient client) : client_(std::move(client)) {}

  [[nodiscard]] std::string_view get_name() const override { return "tetrate"; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;

private:
  http::ApiClient client_;
};

}  // namespace tovan::hosted
