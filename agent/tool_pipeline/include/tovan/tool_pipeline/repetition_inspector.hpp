#pragma once
// The tool inspector named "repetition": refuses a call when the model repeats the same
// tool with identical arguments more often in a row than the limit allows, so a model
// caught in a loop cannot repeat one call for ever. Without a limit it never objects.
// The count lives in the inspector (one per agent); the agent resets it at each reply,
// so repeats never carry over from one user message to the next.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/permission/tool_inspector.hpp"

namespace tovan::tool_pipeline {

class RepetitionInspector final : public permission::ToolInspector {
public:
  explicit RepetitionInspector(std::optional<std::uint32_t> limit = std::nullopt) : limit_(limit) {}

  [[nodiscard]] std::string_view name() const override { return "repetition"; }
  // One Deny verdict per refused request, in batch order; requests whose call could not
  // be read are skipped. Never fails.
  async::Task<Result<std::vector<permission::InspectionResult>>> inspect(
      std::string session_id, std::span<const conversation::ToolRequest> requests,
      std::span<const conversation::Message> messages, provider::TovanMode mode) override;
  [[nodiscard]] bool is_enabled() const override { return true; }

  // True when the call may run; counts it either way. A call without arguments has null
  // arguments; arguments compare as JSON values (key order ignored, 1 and 1.0 differ).
  bool check_tool_call(std::string_view tool_name, const conversation::Json& arguments);
  // Forgets the last call and its count.
  void reset();

private:
  std::optional<std::uint32_t> limit_;
  std::mutex mutex_;
  std::optional<std::pair<std::string, conversation::Json>> last_call_;
  std::uint32_t repeat_count_ = 0;
};

}  // namespace tovan::tool_pipeline
