#pragma once
// The provider of an Ollama server, built in and for declared providers of that engine:
// chat-completions bodies with the token limit and input window moved into "options",
// streamed answers read under a stall time-out, models from the server's tag list, and
// more retries with shorter pauses than the default.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::ollama {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

struct OllamaSettings {
  std::string name = "ollama";
  // A declared provider's own list; with dynamic_models false it is the whole answer.
  std::optional<std::vector<provider::ModelInfo>> known_models;
  std::optional<bool> dynamic_models;
  bool supports_cache_control = false;
  // The model listing is the server's, not narrowed by the catalog.
  bool skip_canonical_filtering = false;
  // Sent as options.num_ctx; also the context limit when nothing closer is known.
  std::optional<std::uint64_t> input_limit;
  std::uint64_t stream_timeout_secs = 120;
  // False leaves "stream_options" out, for servers that refuse it.
  bool stream_usage = true;
};

// Fixed for every Ollama provider: local servers load models slowly, and a refused
// request stays refused.
provider::RetryConfig ollama_retry_config();

// The chat-completions body changed for Ollama: the output-token limit becomes
// options.num_predict, the input limit options.num_ctx, and stream_options goes when usage
// is off. A body that is not an object is left as it is.
void adjust_request_body(Json& body, const OllamaSettings& settings);

// The sorted model names of an "api/tags" answer, or "No models array in response".
ProviderResult<std::vector<std::string>> tag_names(const Json& body);

// The names a server reports under "api/tags" through `client`, every Ollama-speaking
// provider's one listing; a server without the route is EndpointNotFound.
Task<ProviderResult<std::vector<std::string>>> list_tag_models(const http::ApiClient& client);

class OllamaProvider : public provider::Provider {
public:
  OllamaProvider(http::ApiClient client, OllamaSettings settings)
      : client_(std::move(client)), settings_(std::move(settings)) {}

  [[nodiscard]] std::string_view get_name() const override { return settings_.name; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  [[nodiscard]] provider::RetryConfig retry_config() const override { return ollama_retry_config(); }
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  [[nodiscard]] bool supports_cache_control() const override { return settings_.supports_cache_control; }
  [[nodiscard]] bool skip_canonical_filtering() const override { return settings_.skip_canonical_filtering; }

  // The names the server reports under "api/tags".
  Task<ProviderResult<std::vector<std::string>>> fetch_tags() const;

  [[nodiscard]] const OllamaSettings& settings() const { return settings_; }
  [[nodiscard]] const http::ApiClient& client() const { return client_; }

private:
  http::ApiClient client_;
  OllamaSettings settings_;
};

}  // namespace tovan::ollama
