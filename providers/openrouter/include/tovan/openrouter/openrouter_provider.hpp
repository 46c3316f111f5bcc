#pragma once
// The OpenRouter provider: one streamed chat-completions request per turn, fitted to
// OpenRouter's keys and to the model families behind it, with one fallback when a model
// insists on reasoning; the model catalogue for capability listings.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::openrouter {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

using SessionIdSource = std::function<std::optional<std::string>()>;

// Model ids of a catalogue answer; with `all` false only those that declare tool support.
ProviderResult<std::vector<std::string>> catalogue_ids(const Json& body, bool all);

class OpenRouterProvider : public provider::Provider {
public:
  OpenRouterProvider(http::ApiClient client, std::optional<std::map<std::string, Json>> parameters = std::nullopt,
                     SessionIdSource session_id_source = nullptr)
      : client_(std::move(client)), parameters_(std::move(parameters)), session_id_(std::move(session_id_source)) {}

  [[nodiscard]] std::string_view get_name() const override { return "openrouter"; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  [[nodiscard]] bool supports_cache_control() const override { return true; }
  Task<ProviderResult<std::vector<std::string>>> fetch_model_capabilities(bool allow_no_tools) override;

private:
  Task<ProviderResult<http::HttpResponse>> post(const ModelConfig& config, const Json& body);

  http::ApiClient client_;
  std::optional<std::map<std::string, Json>> parameters_;
  SessionIdSource session_id_;
};

}  // namespace tovan::openrouter
