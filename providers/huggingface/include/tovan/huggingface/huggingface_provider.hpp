#pragma once
// Hugging Face's inference providers through its OpenAI-compatible router: requests are
// the chat-completions provider's; the model list and context limits come from the
// predefined models first.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"

namespace tovan::huggingface {

using async::Task;

// The limit under exactly `model`, else under the one name equal to it ignoring ASCII
// case (none when several are).
std::optional<std::uint64_t> limit_for_model_ci(const std::map<std::string, std::uint64_t>& limits,
                                                std::string_view model);

class HuggingFaceProvider final : public provider::Provider {
public:
  HuggingFaceProvider(std::string name, http::ApiClient client, std::string endpoint_prefix,
                      std::optional<bool> supports_streaming, std::optional<std::vector<provider::ModelInfo>> static_models,
                      std::optional<bool> dynamic_models);

  [[nodiscard]] std::string_view get_name() const override { return inner_.get_name(); }
  Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(const provider::ModelConfig& config, std::string system,
                                                                    std::vector<conversation::Message> messages,
                                                                    std::vector<provider::ToolDefinition> tools) override;
  Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;

private:
  [[nodiscard]] std::vector<std::string> predefined_names() const;

  openai_compatible::OpenAiCompatibleProvider inner_;
  std::optional<std::vector<provider::ModelInfo>> static_models_;
  bool dynamic_models_ = false;
};

// A Hugging Face definition finished from the client the registry built for it: the router
// provider under the definition's name.
Result<provider_registry::ProviderPtr> finish_declarative_huggingface(provider_registry::DeclarativeClientParts parts);

}  // namespace tovan::huggingface
