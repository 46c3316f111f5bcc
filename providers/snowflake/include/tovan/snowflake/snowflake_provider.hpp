#pragma once
// The provider of a Snowflake account's Cortex inference endpoint: one POST per answer,
// the event-stream body read whole and handed back as a one-item stream.

#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::snowflake {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;
using async::Task;

inline constexpr std::string_view kCompletePath = "api/v2/cortex/inference:complete";

class SnowflakeProvider : public provider::Provider {
public:
  explicit SnowflakeProvider(http::ApiClient client) : client_(std::move(client)) {}

  [[nodiscard]] std::string_view get_name() const override { return name_; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;

  // One attempt: the answer object gathered from the body, or the attempt's error.
  Task<ProviderResult<Json>> post(const Json& body, const ModelConfig& config) const;

private:
  http::ApiClient client_;
  std::string name_ = "snowflake";
};

// The answer object of a whole body: an in-band {"code"} error of a 2xx answer, the status
// error of any other, else the gathered events.
ProviderResult<Json> answer_from_body(int status, std::string_view body, std::string_view url);

}  // namespace tovan::snowflake
