#pragma once
// The tool inspector named "adversary": when the user keeps an "adversary.md" rules file
// in the configuration folder, the agent's own model reviews each call of the listed
// tools against those rules, and an answer of BLOCK denies the call. Every failure on
// the way lets the call pass.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/permission/permission_inspector.hpp"

namespace tovan::config {
class Config;
}
namespace tovan::session {
class SessionManager;
}

namespace tovan::security {

struct AdversaryConfig {
  std::vector<std::string> tools;
  std::string rules;
};

[[nodiscard]] std::string_view default_adversary_rules();
// The rules in force for the file at `path`: none when it does not exist, the defaults
// when it cannot be read or is empty.
[[nodiscard]] std::optional<AdversaryConfig> load_adversary_config(const std::filesystem::path& path);

class AdversaryInspector final : public permission::ToolInspector {
public:
  AdversaryInspector(std::shared_ptr<permission::ProviderSlot> provider_slot,
                     std::shared_ptr<const session::SessionManager> sessions, const config::Config& config);

  [[nodiscard]] std::string_view name() const override { return "adversary"; }
  async::Task<Result<std::vector<permission::InspectionResult>>> inspect(
      std::string session_id, std::span<const conversation::ToolRequest> requests,
      std::span<const conversation::Message> messages, permission::TovanMode mode) override;
  [[nodiscard]] bool is_enabled() const override;

private:
  const std::optional<AdversaryConfig>& rules() const;

  std::shared_ptr<permission::ProviderSlot> provider_slot_;
  std::shared_ptr<const session::SessionManager> sessions_;
  const config::Config& config_;
  mutable std::once_flag once_;
  mutable std::optional<AdversaryConfig> rules_;
};

}  // namespace tovan::security
