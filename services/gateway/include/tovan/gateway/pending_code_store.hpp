#pragma once
// Issued pairing codes not yet used, kept under "gateway_pending_codes" in the secrets
// file so that the process issuing a code and the one running the gateway share them.
// Every change is one read-change-write under the store's mutex and the file's lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/base/error.hpp"
#include "tovan/config/config.hpp"

namespace tovan::gateway {

inline constexpr std::string_view kPendingCodesKey = "gateway_pending_codes";

struct StoredPendingCode {
  std::string code;
  std::string gateway_type;
  std::int64_t expires_at = 0;
  bool operator==(const StoredPendingCode&) const = default;
};

struct StoredPendingCodes {
  std::vector<StoredPendingCode> codes;
  bool legacy_import_complete = false;
  std::vector<std::string> imported_legacy_codes;
  bool operator==(const StoredPendingCodes&) const = default;
};

// Reads the record form, then the bare list older versions wrote.
[[nodiscard]] std::expected<StoredPendingCodes, std::string> decode_pending_codes(const Json& value);
[[nodiscard]] std::expected<StoredPendingCode, std::string> decode_pending_code(const Json& value);
[[nodiscard]] Json encode_pending_codes(const StoredPendingCodes& record);

class PendingCodeStore {
public:
  explicit PendingCodeStore(const config::Config& config) : config_(&config) {}

  // Succeeds only when no code is left in the legacy places (GATEWAY_PENDING_CODES, the
  // key in an ordinary configuration file); found ones are revoked for good.
  [[nodiscard]] Result<void> revoke_legacy_codes() const;
  [[nodiscard]] Result<void> issue_code(const std::string& code, const std::string& gateway_type,
                                        std::int64_t expires_at) const;
  // Removes the code when pending; its gateway type when it had not expired at `now`.
  [[nodiscard]] Result<std::optional<std::string>> take_code(const std::string& code, std::int64_t now) const;

private:
  const config::Config* config_;
};

}  // namespace tovan::gateway
