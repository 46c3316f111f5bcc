#pragma once
// What a tool inspector is: it looks at one batch of tool requests and gives verdicts
// for single requests (allow, deny, ask the user). The permission inspector is one; the
// inspection manager that runs them all and merges their verdicts builds on these types.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::permission {

using provider::TovanMode;

struct InspectionAction {
  enum class Kind { Allow, Deny, RequireApproval };

  Kind kind = Kind::RequireApproval;
  // Shown with the approval request; only for RequireApproval.
  std::optional<std::string> message;

  static InspectionAction allow() { return {Kind::Allow, std::nullopt}; }
  static InspectionAction deny() { return {Kind::Deny, std::nullopt}; }
  static InspectionAction require_approval(std::optional<std::string> message = std::nullopt) {
    return {Kind::RequireApproval, std::move(message)};
  }

  friend bool operator==(const InspectionAction&, const InspectionAction&) = default;
};

// "ALLOW", "BLOCK", "ALERT": the names log events use.
[[nodiscard]] std::string_view action_log_name(InspectionAction::Kind kind);

struct InspectionResult {
  std::string tool_request_id;
  InspectionAction action;
  std::string reason;
  float confidence = 1.0f;
  std::string inspector_name;
  std::optional<std::string> finding_id;

  friend bool operator==(const InspectionResult&, const InspectionResult&) = default;
};

class ToolInspector {
public:
  virtual ~ToolInspector() = default;

  [[nodiscard]] virtual std::string_view name() const = 0;
  // The verdicts for the batch, in any number; the spans must outlive the await.
  virtual async::Task<Result<std::vector<InspectionResult>>> inspect(
      std::string session_id, std::span<const conversation::ToolRequest> requests,
      std::span<const conversation::Message> messages, TovanMode mode) = 0;
  // Asked anew for every batch.
  [[nodiscard]] virtual bool is_enabled() const = 0;
};

}  // namespace tovan::permission
