#pragma once
// The provider of any service that speaks chat completions: one request per turn through
// the retry loop, the answer streamed or whole, models from the "models" endpoint.

#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/kept_messages.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/provider/request_log.hpp"

namespace tovan::openai_compatible {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

// The chat-completions body of the settings' model, reasoning replayed and images sent when
// the model takes them; fails with "Failed to create request: <reason>".
ProviderResult<Json> chat_request_body(const ModelConfig& config, std::string_view system,
                                       std::vector<conversation::Message> messages,
                                       const std::vector<provider::ToolDefinition>& tools, bool streaming);

// Sends a finished chat-completions body through the retry loop, then reads the answer
// as a stream or as one message. Shared by the providers of the family.
Task<ProviderResult<provider::MessageStreamPtr>> send_chat_request(provider::Provider& provider,
                                                                   const http::ApiClient& client, std::string path,
                                                                   const ModelConfig& config, Json body, bool streaming);
// The same for a body read as it is sent (`wire_formats::openai::body_source`): the log
// and every attempt read it from its start.
Task<ProviderResult<provider::MessageStreamPtr>> send_chat_source(provider::Provider& provider,
                                                                  const http::ApiClient& client, std::string path,
                                                                  const ModelConfig& config,
                                                                  std::shared_ptr<const provider::BodySource> body,
                                                                  bool streaming);

// One attempt's request: the path, the model's extra headers, the POST, the status check.
Task<ProviderResult<http::HttpResponse>> post_json(const http::ApiClient& client, std::string path,
                                                   const ModelConfig& config, const Json& body);

// The whole (non-streamed) answer as a one-item stream, written to the log.
Task<ProviderResult<provider::MessageStreamPtr>> single_answer(http::HttpResponse response, const ModelConfig& config,
                                                               provider::RequestLog log);

// Model ids of a "models" listing, sorted.
ProviderResult<std::vector<std::string>> model_ids(const Json& body);

class OpenAiCompatibleProvider : public provider::Provider, public provider::KeptMessages {
public:
  OpenAiCompatibleProvider(std::string name, http::ApiClient client, std::string path_prefix = "")
      : name_(std::move(name)), client_(std::move(client)), path_prefix_(std::move(path_prefix)) {}

  [[nodiscard]] std::string_view get_name() const override { return name_; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  Task<ProviderResult<provider::MessageStreamPtr>> stream_kept(const ModelConfig& config, std::string system,
                                                               const std::vector<conversation::Message>& messages,
                                                               std::vector<provider::ToolDefinition> tools) override;
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  Task<ProviderResult<>> refresh_credentials() override;

  // The body built for other model names than the settings'.
  Task<ProviderResult<provider::MessageStreamPtr>> request_stream_for_model(
      const ModelConfig& config, std::string model_to_send, std::string model_to_classify, std::string system,
      std::vector<conversation::Message> messages, std::vector<provider::ToolDefinition> tools);

  void set_supports_streaming(bool on) { supports_streaming_ = on; }

private:
  // The body for these model names, read from the messages where they lie as it is sent
  // (each run of one kind joined, for messages kept as the conversation holds them).
  [[nodiscard]] ProviderResult<std::shared_ptr<const provider::BodySource>> body_for_model(const ModelConfig& config, std::string_view model_to_send,
                                                           std::string_view model_to_classify, std::string_view system,
                                                           const std::vector<conversation::Message>& messages,
                                                           const std::vector<provider::ToolDefinition>& tools,
                                                           bool join_runs) const;

  std::string name_;
  http::ApiClient client_;
  std::string path_prefix_;
  bool supports_streaming_ = true;
};

}  // namespace tovan::openai_compatible
