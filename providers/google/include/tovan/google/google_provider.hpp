#pragma once
// The provider of the Gemini API reached with an API key: streamed answers from
// ":streamGenerateContent" as server-sent events, models from "v1beta/models".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::google {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

class GoogleProvider : public provider::Provider {
public:
  // `thinking_budget` is the configured budget of Gemini 2.5 models.
  GoogleProvider(http::ApiClient client, std::optional<std::int32_t> thinking_budget, std::string name = "google")
      : client_(std::move(client)), thinking_budget_(thinking_budget), name_(std::move(name)) {}

  [[nodiscard]] std::string_view get_name() const override { return name_; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;

private:
  http::ApiClient client_;
  std::optional<std::int32_t> thinking_budget_;
  std::string name_;
};

// The path of one streamed answer; the model name goes in as it is.
std::string stream_path(std::string_view model);

// Model names of a "v1beta/models" answer, sorted, or the error of a malformed one.
ProviderResult<std::vector<std::string>> model_names_from(const Json& body);

}  // namespace tovan::google
