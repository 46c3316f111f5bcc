#pragma once
// What sampling needs of the agent: its provider and the configured model. The provider
// interface proper lives with the providers; this is the slice a sampling request uses.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/mcp/json_rpc.hpp>

namespace tovan::mcp_client {

struct ProviderContent {
  enum class Kind { text, image, other };
  Kind kind = Kind::text;
  std::string text;
  std::string data;  // base64, images only
  std::string mime_type;
  // The annotation's audience ("user", "assistant"); none when the item has no list.
  std::optional<std::vector<std::string>> audience;
};

struct ProviderMessage {
  std::string role;  // "user" or "assistant"
  std::int64_t created = 0;  // seconds since the Unix epoch
  std::vector<ProviderContent> content;
};

struct ModelSettings {
  std::string provider;
  std::string model;
  Json options = Json::object();
};

struct ProviderAnswer {
  ProviderMessage message;
  // The model named by the usage record ("unknown" when the provider reported none).
  std::string model;
};

class SamplingProvider {
public:
  virtual ~SamplingProvider() = default;
  // Completes with no tools; the error is the provider error's display text. The
  // session id is the one the request belongs to, for the provider's bookkeeping.
  virtual async::Task<std::expected<ProviderAnswer, std::string>> complete(
      ModelSettings model, std::string system_prompt, std::vector<ProviderMessage> messages,
      std::optional<std::string> session_id) = 0;
};

// The agent's current provider; empty until the agent has one.
class ProviderSlot {
public:
  void set(std::shared_ptr<SamplingProvider> provider) {
    std::lock_guard lock(mutex_);
    provider_ = std::move(provider);
  }
  [[nodiscard]] std::shared_ptr<SamplingProvider> get() const {
    std::lock_guard lock(mutex_);
    return provider_;
  }

private:
  mutable std::mutex mutex_;
  std::shared_ptr<SamplingProvider> provider_;
};

// The configured provider and model, read afresh for every sampling request.
class ModelSettingsSource {
public:
  virtual ~ModelSettingsSource() = default;
  virtual std::optional<std::string> active_provider_name() = 0;
  virtual std::optional<std::string> active_model_name() = 0;
  // The settings for the pair, or the display text of why they cannot be built.
  virtual std::expected<ModelSettings, std::string> model_config(const std::string& provider,
                                                                 const std::string& model) = 0;
};

// Reads TOVAN_PROVIDER and TOVAN_MODEL from the environment; the settings carry the pair.
std::shared_ptr<ModelSettingsSource> environment_model_settings();

inline constexpr std::string_view default_sampling_system_prompt =
    "You are Quorin Assistant, a general-purpose AI agent";

}  // namespace tovan::mcp_client
