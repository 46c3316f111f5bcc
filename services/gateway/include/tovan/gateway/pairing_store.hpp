#pragma once
// Each chat user's pairing with the agent, written through to "gateway_pairings" in the
// user's config.yaml on every change.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/base/error.hpp"
#include "tovan/config/config.hpp"

namespace tovan::gateway {

inline constexpr std::string_view kPairingsKey = "gateway_pairings";

// One chat user; the same user whenever platform and user_id are equal.
struct PlatformUser {
  std::string platform;
  std::string user_id;
  std::optional<std::string> display_name;
  bool operator==(const PlatformUser& o) const { return platform == o.platform && user_id == o.user_id; }
};

struct PlatformUserHash {
  std::size_t operator()(const PlatformUser& u) const {
    return std::hash<std::string>{}(u.platform) * 31 ^ std::hash<std::string>{}(u.user_id);
  }
};

struct Unpaired {
  bool operator==(const Unpaired&) const = default;
};
struct PendingCode {
  std::string code;
  std::int64_t expires_at = 0;
  bool operator==(const PendingCode&) const = default;
};
struct Paired {
  std::string session_id;
  std::int64_t paired_at = 0;
  bool operator==(const Paired&) const = default;
};
using PairingState = std::variant<Unpaired, PendingCode, Paired>;

struct StoredPairing {
  PlatformUser user;
  PairingState state;
};

[[nodiscard]] std::expected<StoredPairing, std::string> decode_stored_pairing(const Json& value);
[[nodiscard]] Json encode_stored_pairing(const StoredPairing& pairing);

class PairingStore {
public:
  // Never fails: whatever cannot be read leaves the table without it.
  static std::shared_ptr<PairingStore> load(const config::Config& config);

  [[nodiscard]] PairingState get_state(const PlatformUser& user) const;
  [[nodiscard]] Result<void> set_state(const PlatformUser& user, PairingState state);
  // Every entry, for reports.
  [[nodiscard]] std::vector<StoredPairing> entries() const;

private:
  explicit PairingStore(const config::Config& config) : config_(&config) {}

  const config::Config* config_;
  mutable std::mutex mutex_;
  std::unordered_map<PlatformUser, PairingState, PlatformUserHash> table_;
  // Stored records this build cannot read; written back so a save never loses them.
  std::vector<Json> unreadable_;
};

}  // namespace tovan::gateway
