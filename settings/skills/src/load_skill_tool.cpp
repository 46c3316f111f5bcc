/*
 * Answers the load_skill tool call and words the prompt text that lists the skills. A call names
 * either a whole skill, which render_skill turns into text, or a skill and one of its files joined
 * by a slash, which goes through the supporting file loader. A request that matches neither gets
 * an error answer with near names or the files that exist. The caller passes the skill list on
 * each call.
 */
#include "tovan/skills/load_skill_tool.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/skills/skill_render.hpp"
#include "tovan/skills/supporting_files.hpp"

namespace tovan::skills {

namespace {

std::string slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

ToolAnswer error(std::string text) { return ToolAnswer{std::move(text), true}; }


std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

// Gives the files relative to skill.path: with path "/s/x", the file "/s/x/docs/a.md" becomes
// "docs/a.md". Files that do not lie below the skill folder are dropped.
std::vector<std::string> relative_supporting_files(const Source& skill) {
  std::vector<std::string> out;
  const std::filesystem::path dir(skill.path);
  for (const std::string& file : skill.supporting_files) {
    const std::filesystem::path rel = std::filesystem::path(file).lexically_relative(dir);
    if (rel.empty() || *rel.begin() == "..") continue;
    out.push_back(slashes(base::to_valid_utf8(rel.native())));
  }
  return out;
}

ToolAnswer call_load_skill(std::string_view tool_name, const Json* arguments,
                           const std::vector<Source>& skills, const config::Config& config) {
  if (tool_name != "load_skill") return error(fmt::format("Unknown tool: {}", tool_name));
  const Json* name_value = nullptr;
  if (arguments != nullptr && arguments->is_object()) {
    if (auto it = arguments->find("name"); it != arguments->end() && it->is_string()) name_value = &*it;
  }
  if (name_value == nullptr || name_value->get_ref<const std::string&>().empty()) {
    return error("Missing required parameter: name");
  }
  const std::string& name = name_value->get_ref<const std::string&>();
  std::optional<std::string> args;
  // A non-null name_value proves that arguments is an object, so it can be used here unchecked. An
  // "args" value that is not a string counts as absent.
  if (auto it = arguments->find("args"); it != arguments->end() && it->is_string()) args = it->get<std::string>();

  for (const Source& skill : skills) {
    if (skill.name != name) continue;
    auto text = render_skill(skill, args, config);
    if (!text) return error("Failed to parse skill arguments: " + text.error());
    return ToolAnswer{std::move(*text), false};
  }
  // Splits at the first slash: "x/docs/a.md" asks skill "x" for "docs/a.md". parse_skill refuses
  // names with a slash, so the two forms stay apart.
  if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
    const std::string skill_name = name.substr(0, slash);
    const std::string wanted = slashes(name.substr(slash + 1));
    for (const Source& skill : skills) {
      if (skill.name != skill_name) continue;
      std::error_code ec;
      // The loader opens each folder without following links, so a skill path that runs through a
      // link must be resolved first.
      const std::filesystem::path canonical = std::filesystem::canonical(skill.path, ec);
      if (ec) return error(fmt::format("Failed to resolve '{}': {}", skill_name, ec.message()));
      const std::vector<std::string> available = relative_supporting_files(skill);
      for (const std::string& rel : available) {
        // Only a listed file can be loaded, and the match is on plain text, so "./a.md" does not
        // find "a.md".
        if (rel != wanted) continue;
        auto text = supporting_files::load_supporting_file(canonical, rel, name, config);
        if (!text) return error(fmt::format("Failed to read '{}': {}", name, text.error()));
        return ToolAnswer{std::move(*text), false};
      }
      return error(missing_supporting_file_text(name, skill_name, available));
    }
  }
  return error(skill_not_found_text(name, skills));
}

std::string skill_not_found_text(std::string_view name, const std::vector<Source>& skills) {
  // Names on disk may be any text, so both sides are lower-cased by Unicode rules.
  const std::string lower = base::unicode_lower(name);
  std::vector<std::string> suggestions;
  for (const Source& skill : skills) {
    if (suggestions.size() == 3) break;
    const std::string candidate = base::unicode_lower(skill.name);
    // Either name may contain the other: "doc" suggests "doc-guide", and so does "doc-guide-2".
    if (candidate.find(lower) != std::string::npos || lower.find(candidate) != std::string::npos) {
      suggestions.push_back(skill.name);
    }
  }
  if (suggestions.empty()) return fmt::format("Skill '{}' not found.", name);
  return fmt::format("Skill '{}' not found. Did you mean: {}?", name, join(suggestions));
}

std::string missing_supporting_file_text(std::string_view name, std::string_view skill_name,
                                         const std::vector<std::string>& available) {
  if (available.empty()) return fmt::format("Skill '{}' has no supporting files.", skill_name);
  return fmt::format("File '{}' not found. Available: {}", name, join(available));
}

std::optional<std::string> skills_instructions(std::vector<Source> skills) {
  if (skills.empty()) return std::nullopt;
  // Sorting by name and then path keeps the prompt text the same whatever order the skills arrive
  // in.
  std::stable_sort(skills.begin(), skills.end(), [](const Source& a, const Source& b) {
    return a.name != b.name ? a.name < b.name : a.path < b.path;
  });
  std::string text =
      "\n\nYou have these skills at your disposal, when it is clear they can help you solve a problem or you are "
      "asked to use them:";
  for (const Source& s : skills) text += fmt::format("\n• {} - {}", s.name, s.description);
  return text;
}

}  // namespace tovan::skills
