#pragma once
// What a LiteLLM proxy says of its models at "model/info", fetched once per provider and
// a failure remembered for a minute, so a proxy without the endpoint is not asked every turn.

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::async {
class AsyncMutex;
}

namespace tovan::hosted {

// The entries of a "model/info" answer, wildcard routes left out.
provider::ProviderResult<std::vector<provider::ModelInfo>> litellm_model_entries(const provider::Json& body);

class LiteLlmModelMetadata {
public:
  explicit LiteLlmModelMetadata(const http::ApiClient* client);
  ~LiteLlmModelMetadata();

  async::Task<provider::ProviderResult<std::vector<provider::ModelInfo>>> get();
  // Whether a request of these settings gets prompt-cache markers.
  async::Task<bool> prompt_cache_wanted(const provider::ModelConfig& config);

private:
  async::Task<provider::ProviderResult<std::vector<provider::ModelInfo>>> fetch();

  struct Failed {
    std::chrono::steady_clock::time_point at;
  };
  const http::ApiClient* client_;
  std::unique_ptr<async::AsyncMutex> mutex_;
  std::variant<std::monostate, Failed, std::vector<provider::ModelInfo>> state_;
};

}  // namespace tovan::hosted
