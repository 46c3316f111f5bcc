#pragma once
// A LiteLLM proxy: chat completions streamed or answered whole, models and limits from its
// "model/info", prompt-cache markers where the proxy or the model name says caching works.

#include <map>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/hosted/litellm_model_metadata.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::hosted {

inline constexpr std::string_view kLiteLlmDefaultHost = "http://localhost:4000";

// One header per "Name: value" line; lines without a colon are skipped, a later name wins.
std::map<std::string, std::string> parse_custom_header_lines(std::string_view text);

class LiteLlmProvider : public provider::Provider {
public:
  LiteLlmProvider(http::ApiClient client, std::string completion_path, bool streaming)
      : client_(std::move(client)), path_(std::move(completion_path)), streaming_(streaming), metadata_(&client_) {}

  [[nodiscard]] std::string_view get_name() const override { return "litellm"; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  [[nodiscard]] bool supports_cache_control() const override { return true; }

private:
  http::ApiClient client_;
  std::string path_;
  bool streaming_;
  LiteLlmModelMetadata metadata_;
};

}  // namespace tovan::hosted
