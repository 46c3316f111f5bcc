#pragma once
// The tool inspector named "security": when switched on, scans every call of the "shell"
// tool with the threat patterns and the optional classifiers, and holds a call whose
// confidence is above the threshold for the user's approval with a security alert.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/permission/tool_inspector.hpp"
#include "tovan/security/classification_client.hpp"
#include "tovan/security/pattern_matcher.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::security {

struct ScanResult {
  bool is_malicious = false;
  float confidence = 0.0f;
  std::string explanation;
  bool scanned = false;
};

struct SecurityResult {
  std::string tool_request_id;
  float confidence = 0.0f;
  std::string explanation;
  std::string finding_id;
};

class SecurityScanner {
public:
  SecurityScanner(const config::Config& config, std::shared_ptr<const ClassificationClient> command,
                  std::shared_ptr<const ClassificationClient> prompt);

  [[nodiscard]] async::Task<ScanResult> scan_tool_request(const conversation::ToolRequest& request,
                                                             std::span<const conversation::Message> messages) const;
  // The texts of the newest ten user messages that are not tool results or turn context.
  [[nodiscard]] static std::vector<std::string> recent_user_texts(std::span<const conversation::Message> messages);

  [[nodiscard]] bool has_command_classifier() const { return command_ != nullptr; }
  [[nodiscard]] bool has_prompt_classifier() const { return prompt_ != nullptr; }

private:
  const config::Config& config_;
  std::shared_ptr<const ClassificationClient> command_;
  std::shared_ptr<const ClassificationClient> prompt_;
  const PatternMatcher& matcher_;
};

// The scanner with whichever classifiers the configuration gives; never fails.
[[nodiscard]] std::shared_ptr<const SecurityScanner> create_scanner(const config::Config& config);
// The confidence, or nothing after a logged warning.
[[nodiscard]] async::Task<std::optional<float>> scan_with_classifier(
    std::shared_ptr<const ClassificationClient> client, std::string text, ClassifierKind kind);
// SECURITY_PROMPT_THRESHOLD, 0.8 when absent or unreadable.
[[nodiscard]] float security_threshold(const config::Config& config);

class SecurityInspector final : public permission::ToolInspector {
public:
  explicit SecurityInspector(const config::Config& config);

  [[nodiscard]] std::string_view name() const override { return "security"; }
  async::Task<Result<std::vector<permission::InspectionResult>>> inspect(
      std::string session_id, std::span<const conversation::ToolRequest> requests,
      std::span<const conversation::Message> messages, permission::TovanMode mode) override;
  // SECURITY_PROMPT_ENABLED_OVERRIDE ("true"/"false" exactly), else SECURITY_PROMPT_ENABLED.
  [[nodiscard]] bool is_enabled() const override;

  [[nodiscard]] async::Task<std::vector<SecurityResult>> analyze_tool_requests(
      std::span<const conversation::ToolRequest> requests, std::span<const conversation::Message> messages);

private:
  std::shared_ptr<const SecurityScanner> scanner();

  const config::Config& config_;
  std::once_flag once_;
  std::shared_ptr<const SecurityScanner> scanner_;
};

}  // namespace tovan::security
