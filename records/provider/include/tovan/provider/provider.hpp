#pragma once
// The interface every model provider implements, used through dynamic dispatch. Only
// get_name and stream have no default; the others answer as a provider that supports
// nothing special. An agent-backed provider adds its session operations through
// agent_session() (agent_session.hpp).

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/agent_session.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/provider/retry_config.hpp"
#include "tovan/provider/task.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::provider {

// Every method may be called concurrently from several tasks; the defaults keep no state.
// A failing method returns a ProviderError; none throws.
class Provider {
public:
  virtual ~Provider() = default;

  // The provider's registry name, for as long as the provider lives. Every provider
  // answers it.
  [[nodiscard]] virtual std::string_view get_name() const = 0;
  // One model answer as a stream of partial assistant messages with optional usage. Fails
  // before any stream when the request cannot be made or is refused; a failure met later
  // comes as an item of the stream. Every provider answers it.
  virtual Task<ProviderResult<MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                        std::vector<conversation::Message> messages,
                                                        std::vector<ToolDefinition> tools) = 0;
  // The same answer as one message and its usage. The default drains `stream`
  // (collect_stream); stream's error, or an error item of the stream, is returned as it
  // came, and a stream with neither message nor usage fails "Stream yielded no message".
  virtual Task<ProviderResult<CompletedMessage>> complete(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<ToolDefinition> tools);
  // The model's context window in tokens; never fails. A known limit is returned as it is;
  // the default then asks the catalog and ends at 128,000 (resolve_context_limit), with no
  // network. A provider that lists limits itself adds them as the discovered map.
  virtual Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known);
  // How a failed request is retried; the default is 3 retries from 1000 ms doubling up to
  // 30000 ms.
  [[nodiscard]] virtual RetryConfig retry_config() const { return RetryConfig{}; }
  // The names of the models the provider offers, in its own order; fails when the listing
  // cannot be fetched. A provider that cannot list its models succeeds with none.
  virtual Task<ProviderResult<std::vector<std::string>>> fetch_supported_models();
  // fetch_supported_models as catalog records, in the same order; its error passes
  // unchanged. A name the catalog does not know still yields a record (name only).
  virtual Task<ProviderResult<std::vector<ModelInfo>>> fetch_recommended_models();
  // The catalog record of one model; never fails (an unknown model yields its name only).
  virtual Task<ModelInfo> model_info(std::string model);
  // Whether requests may mark cache points (prompt caching); false by default.
  [[nodiscard]] virtual bool supports_cache_control() const { return false; }
  // The supported models usable for text (and tools unless `allow_no_tools`), newest
  // first, then those without a release date by name. The listing's error
  // passes unchanged; fails "Failed to load canonical registry: ..." when the catalog did
  // not load, unless skip_canonical_filtering hands the list on as it came.
  virtual Task<ProviderResult<std::vector<std::string>>> fetch_model_capabilities(bool allow_no_tools);
  // fetch_model_capabilities as catalog records, in the same order; its error passes
  // unchanged.
  virtual Task<ProviderResult<std::vector<ModelInfo>>> canonical_model_flags(bool allow_no_tools);
  // The catalog's id ("vendor/model") for one of the provider's model names; none when it
  // maps to nothing. Fails "Failed to load canonical registry: ..." when the catalog did
  // not load.
  virtual Task<ProviderResult<std::optional<std::string>>> canonical_model_id(std::string model);
  // Whether the model can be handed tool definitions and answer with tool requests; true
  // by default.
  [[nodiscard]] virtual bool supports_tool_calls() const { return true; }
  // Signs in interactively (a browser or device-code flow) and stores the credentials;
  // the default fails "OAuth configuration not supported by this provider".
  virtual Task<ProviderResult<>> configure_oauth();
  // Renews expired credentials after a request was refused for them; the default fails
  // as not implemented ("credential refresh not supported by this provider").
  virtual Task<ProviderResult<>> refresh_credentials();
  // The provider's agent-side operations when it is an agent of its own (a command-line or
  // ACP agent) that keeps a session there; null for a stateless API, the default.
  [[nodiscard]] virtual AgentSession* agent_session() { return nullptr; }
  // True when fetch_model_capabilities hands the supported models on as they are, without
  // asking the catalog (a server whose models the catalog cannot judge). False by default.
  [[nodiscard]] virtual bool skip_canonical_filtering() const { return false; }
};

using ProviderPtr = std::shared_ptr<Provider>;

// True for an agent-backed provider that must not be asked twice
// (AgentSession::skip_stream_retry); false for a provider without an agent session.
inline bool skips_stream_retry(Provider& provider) {
  const auto* agent = provider.agent_session();
  return agent != nullptr && agent->skip_stream_retry();
}

// The limit under exactly `model`; else the one entry whose name matches ignoring ASCII case;
// else nothing (an unrelated single entry does not answer).
std::optional<std::uint64_t> limit_for_model(const std::map<std::string, std::uint64_t>& limits,
                                             std::string_view model);

// Known limit, then discovered limits, then the catalog, then 128,000.
std::uint64_t resolve_context_limit(std::string_view provider, std::string_view model,
                                    std::optional<std::uint64_t> known,
                                    const std::map<std::string, std::uint64_t>& discovered = {});

}  // namespace tovan::provider
