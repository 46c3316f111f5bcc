#include <system_error>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/execute_commands/execute_commands.hpp"
#include "tovan/skills/skill_discovery.hpp"
#include "tovan/skills/skill_render.hpp"

namespace tovan::execute_commands {

namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::ascii_lower(a) == base::ascii_lower(b);
}

}  // namespace

std::vector<skills::Source> list_skills(const std::optional<std::filesystem::path>& working_dir,
                                        const config::Config& config) {
  if (working_dir) return skills::discover_skills(working_dir, config);
  std::error_code ec;
  std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) return skills::discover_skills(std::nullopt, config);
  return skills::discover_skills(std::move(current), config);
}

SkillResolution skill_command_prompt(std::string_view name, std::string_view arguments,
                                     const std::optional<std::filesystem::path>& working_dir,
                                     const config::Config& config) {
  for (const skills::Source& skill : list_skills(working_dir, config)) {
    if (!same_ignoring_ascii_case(skill.name, name)) continue;
    std::optional<std::string> args;
    if (!arguments.empty()) args = std::string(arguments);
    auto text = skills::render_skill(skill, args, config);
    if (!text) return CommandError{"Skill /" + std::string(name) + ": " + text.error()};
    return std::move(*text);
  }
  return NotThisKind{};
}

std::string skills_text(const std::vector<skills::Source>& sources) {
  std::vector<const skills::Source*> kept;
  for (const skills::Source& s : sources) {
    if (s.type == skills::SourceType::skill || s.type == skills::SourceType::builtinSkill) kept.push_back(&s);
  }
  if (kept.empty()) {
    return "No skills installed.\n\nSkills are loaded from SKILL.md files in:\n"
           "  - ~/.agents/skills/ (global)\n"
           "  - ~/.agents/plugins/*/skills/ (installed plugins)\n"
           "  - .agents/skills/ (in current project)\n";
  }
  std::string text = fmt::format("**Installed skills ({}):**\n\n", kept.size());
  for (const skills::Source* s : kept) {
    text += fmt::format("- **{}**{}: {}\n", s->name, s->type == skills::SourceType::builtinSkill ? " *(builtin)*" : "",
                        s->description);
  }
  return text;
}

std::string list_skills_text(const std::optional<std::filesystem::path>& working_dir, const config::Config& config) {
  return skills_text(list_skills(working_dir, config));
}

}  // namespace tovan::execute_commands
