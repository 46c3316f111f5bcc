#pragma once
// The read-only judge: one model call that names which of the deferred tool requests
// only read. The requests go to the model as untrusted JSON data, with a single tool
// whose argument is the list of read-only request ids. It never fails: every problem
// ends in an empty list, which the permission inspector reads as "nothing is read-only".

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/permission/permission_inspector.hpp"
#include "tovan/mcp/records.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::config {
class Config;
}
namespace tovan::session {
class SessionManager;
}

namespace tovan::tool_pipeline {

inline constexpr std::string_view kJudgeToolName = "platform__tool_by_tool_permission";
inline constexpr std::string_view kJudgeFallbackPrompt =
    "You are a good analyst and can detect operations whether they have read-only operations.";

// The tool offered to the model, annotated as a read-only check.
[[nodiscard]] mcp::Tool judge_tool();
// The requests as indented JSON: request_id, tool_name, arguments (null when absent);
// calls that could not be read are left out.
[[nodiscard]] std::string judge_request_data(const std::vector<conversation::ToolRequest>& requests);
// The string elements of "read_only_request_ids" of the first usable call of the judge
// tool in the answer; empty when there is none.
[[nodiscard]] std::vector<std::string> read_only_ids_from_answer(const conversation::Message& answer);

class PermissionJudge final : public permission::ReadOnlyJudge {
public:
  // `sessions` may be null (the session's own model settings are then never used);
  // `prompts_dir` holds the user's copy of "permission_judge.md", when set.
  PermissionJudge(std::shared_ptr<const session::SessionManager> sessions, const config::Config& config,
                  std::optional<std::filesystem::path> prompts_dir);

  async::Task<std::vector<std::string>> detect_read_only_tools(
      std::shared_ptr<provider::Provider> provider, std::string session_id,
      std::vector<conversation::ToolRequest> requests) override;

private:
  std::shared_ptr<const session::SessionManager> sessions_;
  const config::Config& config_;
  std::optional<std::filesystem::path> prompts_dir_;
};

}  // namespace tovan::tool_pipeline
