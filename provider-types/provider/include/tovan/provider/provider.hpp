#pragma once
// The interface every model provider implements, used through dynamic dispatch. Only
// get_name and stream have no default; the others answer as a provider that supports
// nothing special.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/conversation/permission_confirmation.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/provider/retry_config.hpp"
#include "tovan/provider/task.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::provider {

// The approval mode of a session.
enum class TovanMode { Auto, SmartApprove, Chat, Approve };

template <class T = void>
using ProviderResult = std::expected<T, ProviderError>;

class Provider {
public:
  virtual ~Provider() = default;

  // 0: the provider's registry name.
  [[nodiscard]] virtual std::string_view get_name() const = 0;
  // 1
  [[nodiscard]] virtual std::optional<std::string> provider_session_id() const { return std::nullopt; }
  // 2: re-attaches to a session the provider keeps itself, given its id.
  virtual Task<ProviderResult<>> resume_session(std::string provider_session_id);
  // 3
  virtual Task<ProviderResult<MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                        std::vector<conversation::Message> messages,
                                                        std::vector<ToolDefinition> tools) = 0;
  // 4: stream, collected into one message.
  virtual Task<ProviderResult<CompletedMessage>> complete(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<ToolDefinition> tools);
  // 5: never fails.
  virtual Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known);
  // 6
  [[nodiscard]] virtual RetryConfig retry_config() const { return RetryConfig{}; }
  // 7
  virtual Task<ProviderResult<std::vector<std::string>>> fetch_supported_models();
  // 8
  virtual Task<ProviderResult<std::vector<ModelInfo>>> fetch_recommended_models();
  // 9
  virtual Task<ModelInfo> model_info(std::string model);
  // 10
  [[nodiscard]] virtual bool supports_cache_control() const { return false; }
  // 11: supported models usable for text (and tools unless `allow_no_tools`), newest first.
  virtual Task<ProviderResult<std::vector<std::string>>> fetch_model_capabilities(bool allow_no_tools);
  // 12
  virtual Task<ProviderResult<std::vector<ModelInfo>>> canonical_model_flags(bool allow_no_tools);
  // 13
  virtual Task<ProviderResult<std::optional<std::string>>> canonical_model_id(std::string model);
  // 14
  [[nodiscard]] virtual bool skip_stream_retry() const { return false; }
  // 15
  [[nodiscard]] virtual bool runs_own_tools() const { return false; }
  // 16
  [[nodiscard]] virtual bool supports_tool_calls() const { return true; }
  // 17
  virtual Task<ProviderResult<>> configure_oauth();
  // 18
  virtual Task<ProviderResult<>> refresh_credentials();
  // 19
  virtual Task<ProviderResult<>> update_mode(TovanMode mode);
  // 20
  [[nodiscard]] virtual std::optional<Json> current_session_state() const { return std::nullopt; }
  // 21
  [[nodiscard]] virtual std::shared_ptr<void> shared_session_handle() const { return nullptr; }
  // 22: whether the provider session took the effort.
  virtual Task<ProviderResult<bool>> set_thinking_effort(std::string effort);
  // 23: the model settings the agent chose for its session.
  virtual Task<ProviderResult<>> set_model(ModelConfig config);
  // 24
  [[nodiscard]] virtual bool replays_full_history() const { return true; }
  // 25
  virtual Task<void> release_session();
  // 26: the user's answer to a permission request this provider asked itself; true when
  // a request of that id was waiting and took it.
  virtual Task<bool> answer_permission_request(std::string request_id,
                                               conversation::PermissionConfirmation confirmation);
  // 27: the model listing of slot 11 hands the supported models on as they are, without
  // asking the catalog (a server whose models the catalog cannot judge).
  [[nodiscard]] virtual bool skip_canonical_filtering() const { return false; }
};

using ProviderPtr = std::shared_ptr<Provider>;

// The limit under exactly `model`; else the one entry whose name matches ignoring ASCII case;
// else nothing (an unrelated single entry does not answer).
std::optional<std::uint64_t> limit_for_model(const std::map<std::string, std::uint64_t>& limits,
                                             std::string_view model);

// Known limit, then discovered limits, then the catalog, then 128,000.
std::uint64_t resolve_context_limit(std::string_view provider, std::string_view model,
                                    std::optional<std::uint64_t> known,
                                    const std::map<std::string, std::uint64_t>& discovered = {});

}  // namespace tovan::provider
