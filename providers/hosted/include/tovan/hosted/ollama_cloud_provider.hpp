#pragma once
// Ollama Cloud: chat through an ordinary OpenAI-compatible provider, models and context
// windows from the service's native "api/tags" and "api/show".

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::hosted {

// The first integer member of "model_info" whose key ends in ".context_length".
std::optional<std::uint64_t> ollama_context_length(const provider::Json& show_answer);

class OllamaCloudProvider : public provider::Provider {
public:
  OllamaCloudProvider(provider::ProviderPtr inner, http::ApiClient native_client,
                      std::optional<std::vector<provider::ModelInfo>> models, bool dynamic_models)
      : inner_(std::move(inner)),
        native_(std::move(native_client)),
        models_(std::move(models)),
        dynamic_models_(dynamic_models) {}

  [[nodiscard]] std::string_view get_name() const override { return inner_->get_name(); }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  [[nodiscard]] bool supports_cache_control() const override { return inner_->supports_cache_control(); }

private:
  async::Task<std::optional<std::uint64_t>> discover_context_length(std::string model);
  // The service's tag list, asked for until it has answered once and kept from then on.
  async::Task<provider::ProviderResult<std::vector<std::string>>> tag_models();

  provider::ProviderPtr inner_;
  http::ApiClient native_;
  std::optional<std::vector<provider::ModelInfo>> models_;
  bool dynamic_models_;
  std::mutex cache_mutex_;
  std::map<std::string, std::optional<std::uint64_t>> context_limit_cache_;
  // Held across the fetch, so callers that find no list wait for the one fetch under way.
  async::AsyncMutex tags_mutex_;
  std::optional<std::vector<std::string>> tags_;
};

}  // namespace tovan::hosted
