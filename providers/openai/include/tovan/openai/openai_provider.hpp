#pragma once
// The provider of the OpenAI API and of servers that speak it under another name: each
// turn goes to chat completions or to the Responses endpoint; the chat-completions body
// is adjusted to the configured model entry and to a few servers known by name.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/provider/kept_messages.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::openai {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

// "a=b,c=d" into a header map.
std::map<std::string, std::string> parse_custom_headers(std::string_view text);

// The chat-completions body after the model entry's parameters and the server's quirks.
void adjust_chat_body(std::string_view provider_name, const ModelConfig& config, const provider::ModelInfo* entry,
                      Json& body);
// Whether the turn goes to the Responses endpoint.
bool uses_responses(std::string_view provider_name, std::string_view base_path, std::string_view model);

// The ids of a models answer ("data", or a bare array), sorted; its "error" as an
// authentication failure.
ProviderResult<std::vector<std::string>> read_model_ids(const Json& body);
// The "meta"."n_ctx" of the model's entry (or of the only entry) of a models answer.
std::optional<std::uint64_t> read_context_limit(const Json& body, std::string_view model);

struct OpenAiSettings {
  std::string base_path = "v1/chat/completions";
  std::string name = "openai";
  std::optional<std::string> organization;
  std::optional<std::string> project;
  std::optional<std::vector<provider::ModelInfo>> models;
  std::optional<std::map<std::string, std::string>> custom_headers;
  bool supports_streaming = true;
  bool supports_cache_control = false;
  bool preserves_thinking = false;
  std::optional<bool> dynamic_models;
};

class OpenAiProvider : public provider::Provider, public provider::KeptMessages {
public:
  OpenAiProvider(http::ApiClient client, OpenAiSettings settings = {})
      : client_(std::move(client)), settings_(std::move(settings)), cache_(std::make_shared<LimitCache>()) {}

  [[nodiscard]] std::string_view get_name() const override { return settings_.name; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  Task<ProviderResult<provider::MessageStreamPtr>> stream_kept(const ModelConfig& config, std::string system,
                                                               const std::vector<conversation::Message>& messages,
                                                               std::vector<provider::ToolDefinition> tools) override;
  Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  [[nodiscard]] bool supports_cache_control() const override { return settings_.supports_cache_control; }
  Task<ProviderResult<>> refresh_credentials() override;

  Task<ProviderResult<std::vector<std::string>>> fetch_models_from_api();
  Task<ProviderResult<std::optional<std::uint64_t>>> discover_context_limit(std::string model);
  // Sends a Responses body through the retry loop.
  Task<ProviderResult<http::HttpResponse>> post_responses(const ModelConfig& config, Json body);

  [[nodiscard]] const OpenAiSettings& settings() const { return settings_; }

private:
  struct Outcome {
    bool failed = false;
    std::optional<std::uint64_t> limit;
    std::chrono::steady_clock::time_point failed_at;
  };
  struct LimitCache {
    std::mutex mutex;
    std::map<std::string, Outcome> entries;
  };

  // The chat-completions body, read from the messages where they lie as it is sent (each
  // run of one kind joined, for messages kept as the conversation holds them).
  [[nodiscard]] ProviderResult<std::shared_ptr<const provider::BodySource>> chat_body(
      const ModelConfig& config, std::string_view system, const std::vector<conversation::Message>& messages,
      const std::vector<provider::ToolDefinition>& tools, bool join_runs) const;
  Task<ProviderResult<provider::MessageStreamPtr>> chat_turn(const ModelConfig& config,
                                                             std::shared_ptr<const provider::BodySource> body);

  http::ApiClient client_;
  OpenAiSettings settings_;
  std::shared_ptr<LimitCache> cache_;
};

}  // namespace tovan::openai
