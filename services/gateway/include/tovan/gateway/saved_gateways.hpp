#pragma once
// The gateways that have been started, kept under "gateway_configs" without their
// credentials; each one's platform configuration is the secret
// "gateway_platform_config_<type>".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/config/config.hpp"
#include "tovan/gateway/pairing_store.hpp"

namespace tovan::gateway {

inline constexpr std::string_view kGatewayConfigsKey = "gateway_configs";

struct SavedGatewayEntry {
  std::string gateway_type;
  std::uint64_t max_sessions = 0;
  std::optional<std::vector<std::string>> allowed_user_ids;
};

struct GatewayConfig {
  std::string gateway_type;
  Json platform_config;
  std::uint64_t max_sessions = 0;
};

[[nodiscard]] std::string platform_config_secret_key(std::string_view gateway_type);
// The list, or empty when it is missing or does not decode.
[[nodiscard]] std::vector<SavedGatewayEntry> read_saved_gateways(const config::Config& config);
// Saved entries joined with their secrets; an entry without one is logged and left out.
[[nodiscard]] std::vector<GatewayConfig> load_saved_configs(const config::Config& config);

struct PairedUserInfo {
  PlatformUser user;
  std::string session_id;
  std::int64_t paired_at = 0;
};

struct GatewayStatus {
  std::string gateway_type;
  std::vector<PairedUserInfo> paired_users;
  bool running = false;
};

// Running types first joined with the saved ones, sorted by type.
[[nodiscard]] std::vector<GatewayStatus> gateway_status(const config::Config& config, const PairingStore& pairings,
                                                        const std::vector<std::string>& running_types);
[[nodiscard]] std::string format_status(const std::vector<GatewayStatus>& report);

}  // namespace tovan::gateway
