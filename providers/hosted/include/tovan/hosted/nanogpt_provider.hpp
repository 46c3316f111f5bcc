#pragma once
// NanoGPT: bound for its life to the subscription root when the key has an active
// subscription, else to the pay-as-you-go root; models narrowed to those that call tools.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::hosted {

inline constexpr std::string_view kNanoGptDefaultHost = "https://nano-gpt.com";

// The client both roots use: bearer key, "x-client: tovan", 600 s.
std::expected<http::ApiClient, std::string> nanogpt_client(std::string root, std::string key,
                                                           std::optional<http::TlsConfig> tls);

// True only for an object whose "active" is the boolean true.
bool nanogpt_subscription_active(std::string_view body);

// The sorted ids of the catalogue entries that can call tools.
provider::ProviderResult<std::vector<std::string>> nanogpt_tool_models(const provider::Json& body);

class NanoGptProvider : public provider::Provider {
public:
  explicit NanoGptProvider(http::ApiClient client) : client_(std::move(client)) {}

  // Asks the subscription service once, then binds to one root under `host`; only the
  // bound client gets `session_header`.
  static async::Task<std::expected<std::shared_ptr<NanoGptProvider>, std::string>> create(
      std::string host, std::string key, std::optional<http::TlsConfig> tls,
      std::shared_ptr<const http::RequestDecorator> session_header);

  [[nodiscard]] std::string_view get_name() const override { return "nano-gpt"; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;

  [[nodiscard]] const std::string& root() const { return client_.host(); }

private:
  http::ApiClient client_;
};

}  // namespace tovan::hosted
