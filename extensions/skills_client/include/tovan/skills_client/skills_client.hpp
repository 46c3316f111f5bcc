#pragma once
// The in-process tool source of the skills extension: its instructions list the skills
// and its one tool, load_skill, hands the model a skill or one of its files. Skills are
// discovered afresh for every request.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tovan/config/config.hpp>
#include <tovan/extension_manager/builtin_extension.hpp>

namespace tovan::skills_client {

class SkillsClient final : public extension_manager::BuiltinExtension {
public:
  // `config` must outlive the client (the process-wide store in the program).
  SkillsClient(std::filesystem::path working_dir, const config::Config& config);

  ListToolsTask list_tools(std::string session_id, std::optional<std::string> cursor,
                           async::CancellationToken cancel_token) override;
  CallToolTask call_tool(const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
                         async::CancellationToken cancel_token) override;
  [[nodiscard]] std::optional<std::string> get_instructions() const override;

private:
  std::filesystem::path working_dir_;
  const config::Config* config_;
};

// The folder given, else the process's current folder, else an empty path.
[[nodiscard]] std::shared_ptr<SkillsClient> make_skills_client(const std::optional<std::filesystem::path>& working_dir,
                                                               const config::Config& config);

// The load_skill tool as listed.
[[nodiscard]] mcp::Tool load_skill_tool();

}  // namespace tovan::skills_client
