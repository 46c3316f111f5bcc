#pragma once
// The provider of the Anthropic Messages API, built in and for declared providers of that
// engine: streamed answers from "v1/messages", one replay without earlier thinking when
// the API refuses the replayed blocks, models from "v1/models".

#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::anthropic {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

struct AnthropicSettings {
  std::string name = "anthropic";
  // A declared provider's own list; with dynamic_models false it is the whole answer.
  std::optional<std::vector<provider::ModelInfo>> known_models;
  std::optional<bool> dynamic_models;
  wire_formats::anthropic::AnthropicRequestOptions options;
  // The client's own "anthropic-beta" default header, when it has one.
  std::optional<std::string> default_beta;
  bool supports_cache_control = false;
  // The model listing is the server's, not narrowed by the catalog.
  bool skip_canonical_filtering = false;
};

class AnthropicProvider : public provider::Provider {
public:
  AnthropicProvider(http::ApiClient client, AnthropicSettings settings)
      : client_(std::move(client)), settings_(std::move(settings)) {}

  [[nodiscard]] std::string_view get_name() const override { return settings_.name; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  // The body's "model" is `model` (a deployment name, say) instead of the config's.
  Task<ProviderResult<provider::MessageStreamPtr>> stream_with_model(const ModelConfig& config, std::string model,
                                                                     std::string system,
                                                                     std::vector<conversation::Message> messages,
                                                                     std::vector<provider::ToolDefinition> tools);
  Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  Task<ProviderResult<>> refresh_credentials() override;
  [[nodiscard]] bool supports_cache_control() const override { return settings_.supports_cache_control; }
  [[nodiscard]] bool skip_canonical_filtering() const override { return settings_.skip_canonical_filtering; }

private:
  Task<ProviderResult<std::vector<std::string>>> models_endpoint() const;

  http::ApiClient client_;
  AnthropicSettings settings_;
};

// The "anthropic-beta" value of one post: the configured pieces (the model's extra header,
// else the client's own), plus the thinking-binding name when the body binds replayed
// thinking; none when that leaves nothing.
std::optional<std::string> beta_header_value(const ModelConfig& config, const std::optional<std::string>& default_beta,
                                             const Json& body);

// Model ids of a "v1/models" answer, or the error it carries.
ProviderResult<std::vector<std::string>> model_ids_from(const Json& body);

}  // namespace tovan::anthropic
