/*
 * Answers tool and instruction requests from skill folders that are searched at the time of
 * asking. call_tool and get_instructions each run their own discovery over the stored folder and
 * config, so a skill named in the instructions can be gone by the time it is loaded. list_tools
 * needs neither and returns a fixed definition.
 */
#include "tovan/skills_client/skills_client.hpp"

#include <system_error>

#include <tovan/skills/load_skill_tool.hpp>
#include <tovan/skills/skill_discovery.hpp>

namespace tovan::skills_client {

namespace {

// Turns the empty path that make_skills_client may store into "no folder", so discovery is not
// handed an empty path as if it were a place.
std::optional<std::filesystem::path> folder_or_none(const std::filesystem::path& dir) {
  if (dir.empty()) return std::nullopt;
  return dir;
}

}  // namespace

// The order of the assignments shows in the serialized schema, which the test compares as text:
// type, required, properties, then name before args.
mcp::Tool load_skill_tool() {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array({"name"});
  // A brace list made of pairs that each start with a string becomes a JSON object, not an array
  // of arrays.
  schema["properties"]["name"] = {{"type", "string"},
                                  {"description", "Name of the skill to load. Use \"skill-name/path\" to load a supporting file."}};
  schema["properties"]["args"] = {{"type", "string"}, {"description", "Optional arguments to provide when loading the skill."}};
  return mcp::Tool::described("load_skill",
      "Load a skill's full content into your context so you can follow its instructions.\n\nSkills are listed in your "
      "system instructions. When you need to use one, load it first to get the detailed instructions.\n\nExamples:\n"
      "- load_skill(name: \"gdrive\") → Loads the gdrive skill instructions\n"
      "- load_skill(name: \"my-skill\", args: \"the arguments for the skill\") → Loads a skill with arguments\n"
      "- load_skill(name: \"my-skill/template.md\") → Loads a supporting file",
                              std::move(schema));
}

SkillsClient::SkillsClient(std::filesystem::path working_dir, const config::Config& config)
    : BuiltinExtension("skills", "Skills", std::nullopt, extension_manager::Capabilities::none),
      working_dir_(std::move(working_dir)),
      config_(&config) {}

// Session and cursor are ignored, and next_cursor stays unset, so a caller that pages stops after
// this page.
async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> SkillsClient::list_tools(std::string,
                                                                                      std::optional<std::string>,
                                                                                      async::CancellationToken) {
  mcp::ListToolsResult page;
  page.tools.push_back(load_skill_tool());
  co_return page;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> SkillsClient::call_tool(const mcp_client::ToolCallContext&,
                                                                                    std::string name,
                                                                                    std::optional<Json> arguments,
                                                                                    async::CancellationToken) {
  const std::vector<skills::Source> found = skills::discover_skills(folder_or_none(working_dir_), *config_);
  // Absent arguments become a null pointer, which is answered with the missing-name text. The
  // pointer refers to this coroutine's own parameter, which lives until the coroutine ends.
  const skills::ToolAnswer answer = skills::call_load_skill(name, arguments ? &*arguments : nullptr, found, *config_);
  mcp::CallToolResult result;
  result.content.push_back({{"type", "text"}, {"text", answer.text}});
  // Set on success too, so callers see an explicit false. A failed load is still a normal result,
  // not a service error.
  result.is_error = answer.is_error;
  co_return result;
}

std::optional<std::string> SkillsClient::get_instructions() const {
  return skills::skills_instructions(skills::discover_skills(folder_or_none(working_dir_), *config_));
}

std::shared_ptr<SkillsClient> make_skills_client(const std::optional<std::filesystem::path>& working_dir,
                                                 const config::Config& config) {
  // A folder that is given but empty is taken as it is and does not fall back to the current
  // folder.
  if (working_dir) return std::make_shared<SkillsClient>(*working_dir, config);
  std::error_code ec;
  // The error_code form keeps this from throwing, for example when the current folder has been
  // deleted.
  std::filesystem::path current = std::filesystem::current_path(ec);
  return std::make_shared<SkillsClient>(ec ? std::filesystem::path() : std::move(current), config);
}

}  // namespace tovan::skills_client
