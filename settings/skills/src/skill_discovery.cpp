/*
 * Finds the skills a session can use, by walking a ranked table of folders for SKILL.md files and
 * adding the built-in skills at the end. Each file found is read, parsed and, if its name is still
 * free, completed with the list of files that belong to it. The first skill to claim a name keeps
 * it, so the order of the table decides which of two equal names is used. Folders and files that
 * cannot be used are passed over, so one bad entry does not stop the search.
 */
#include "tovan/skills/skill_discovery.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "builtin_skills.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/frontmatter/skill_frontmatter.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/user_folders.hpp"
#include "tovan/plugins/skill_dirs.hpp"
#include "tovan/skills/log_target.hpp"

namespace tovan::skills {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) { return base::to_valid_utf8(p.native()); }

// Entries of one folder, sorted by name so that the walk does not depend on the file system.
std::vector<fs::path> list_folder(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Tells whether the walk should go into this folder. The canonical path is what gets remembered,
// so a link back to a parent cannot make the walk run in circles. A folder that does not exist
// gives false too, which is how missing search folders drop out quietly.
bool enter_once(const fs::path& dir, std::set<fs::path>& visited) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return false;
  return visited.insert(canonical).second;
}

// One place to search, with the flags that are handed on to the skills found below it.
struct SearchFolder {
  fs::path folder;
  bool global;
  bool writable;
  bool as_found = false;  // plugin folders: skill folders keep the path they were found under
};

// Lists the folders in order of precedence: project folders, project plugins, user folders, other
// plugins. A skill "x" in both ".agents" and ".claude" of the working folder is therefore taken
// from ".agents". Plugin rows are marked as not writable.
std::vector<SearchFolder> search_table(const std::optional<fs::path>& working_dir, const config::Config& config) {
  std::vector<SearchFolder> rows;
  if (working_dir) {
    for (const char* hidden : {".agents", ".tovan", ".claude"}) rows.push_back({*working_dir / hidden / "skills", false, true});
  }
  const std::vector<plugins::PluginSkillDir> plugin_dirs = plugins::plugin_skill_dirs(working_dir, config);
  for (const auto& dir : plugin_dirs) {
    if (dir.project) rows.push_back({dir.path, false, false, true});
  }
  for (fs::path& dir : plugins::user_skill_dirs(config.environment())) rows.push_back({std::move(dir), true, true});
  for (const auto& dir : plugin_dirs) {
    if (!dir.project) rows.push_back({dir.path, true, true, true});
  }
  return rows;
}

}  // namespace

namespace {

// The skills built into the program, in file order; they never change, so they are parsed once.
const std::vector<Source>& builtin_skills() {
  static const std::vector<Source> parsed = [] {
    std::vector<Source> out;
    for (const BuiltinSkillFile& file : builtin_skill_files()) {
      if (!file.file_name.ends_with(".md")) continue;
      auto skill = parse_skill(file.text, fs::path(), true, true);
      if (!skill) continue;
      // Built-in skills have no folder, so the empty path given to parse_skill is replaced by a
      // marker text.
      skill->path = "builtin://skills/" + skill->name;
      skill->type = SourceType::builtinSkill;
      out.push_back(std::move(*skill));
    }
    return out;
  }();
  return parsed;
}

}  // namespace

// Text for which the frontmatter parser returns no result is skipped silently, while a parse
// error, a missing name or a name with a slash is also logged.
std::optional<Source> parse_skill(std::string_view text, const fs::path& skill_dir, bool global, bool writable) {
  auto parsed = frontmatter::parse_skill_frontmatter(text);
  if (!parsed) return std::nullopt;
  if (!*parsed) {
    TOVAN_LOG_WARN(kLogTarget, "Failed to parse skill frontmatter: " + parsed->error());
    return std::nullopt;
  }
  frontmatter::SkillFrontmatter& fm = **parsed;
  if (!fm.name || fm.name->empty()) {
    TOVAN_LOG_WARN(kLogTarget, "Skill at '" + path_text(skill_dir) + "' is missing a required 'name' in frontmatter, skipping");
    return std::nullopt;
  }
  // call_load_skill uses the slash to separate a skill from one of its files, so a name must not
  // contain one.
  if (fm.name->find('/') != std::string::npos) {
    TOVAN_LOG_WARN(kLogTarget, "Skill name '" + *fm.name + "' contains '/', skipping");
    return std::nullopt;
  }
  Source s;
  s.name = std::move(*fm.name);
  s.description = std::move(fm.description);
  s.content = std::move(fm.body);
  s.path = path_text(skill_dir);
  s.properties = std::move(fm.metadata);
  s.global = global;
  s.writable = writable;
  s.type = SourceType::skill;
  return s;
}

bool is_vcs_dir(const fs::path& path) {
  const std::string last = path.filename().native();
  return last == ".git" || last == ".svn" || last == ".hg";
}

// The walk goes on below a folder that holds a SKILL.md, so skills nested inside other skills are
// found as well.
void find_skill_files(const fs::path& dir, std::set<fs::path>& visited, std::vector<fs::path>& out) {
  if (!enter_once(dir, visited)) return;
  for (const fs::path& entry : list_folder(dir)) {
    std::error_code ec;
    const fs::file_status st = fs::status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      if (!is_vcs_dir(entry)) find_skill_files(entry, visited, out);
    } else if (entry.filename() == "SKILL.md") {
      out.push_back(entry);
    }
  }
}

// Walks from root but writes the paths below skill_dir, which differ when the skill was found
// through a link. With root "/p/x" and skill_dir "/real/x", the file "/p/x/run.sh" is stored as
// "/real/x/run.sh".
void collect_supporting_files(const fs::path& dir, std::set<fs::path>& visited, const fs::path& root,
                              const fs::path& skill_dir, std::vector<std::string>& out) {
  if (!enter_once(dir, visited)) return;
  for (const fs::path& entry : list_folder(dir)) {
    std::error_code ec;
    const fs::file_status st = fs::status(entry, ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      if (is_vcs_dir(entry)) continue;
      std::error_code nested_ec;
      const fs::file_status nested = fs::status(entry / "SKILL.md", nested_ec);
      // A subfolder with its own SKILL.md is a separate skill, so its files are not counted here.
      // The test covers subfolders only, since the starting folder has a SKILL.md too.
      if (!nested_ec && fs::exists(nested) && !fs::is_directory(nested)) continue;
      collect_supporting_files(entry, visited, root, skill_dir, out);
    } else if (entry.filename() != "SKILL.md") {
      const fs::path relative = entry.lexically_relative(root);
      if (relative.empty() || *relative.begin() == "..") continue;
      out.push_back(path_text(skill_dir / relative));
    }
  }
}

std::vector<Source> discover_skills(const std::optional<fs::path>& working_dir, const config::Config& config) {
  std::set<std::string> taken;
  std::vector<Source> skills;
  for (const SearchFolder& row : search_table(working_dir, config)) {
    std::set<fs::path> visited;
    std::vector<fs::path> files;
    find_skill_files(row.folder, visited, files);
    for (const fs::path& file : files) {
      const fs::path found_dir = file.parent_path();
      if (found_dir.empty()) continue;
      std::error_code ec;
      // For rows with as_found set, ec stays clear and the check below passes.
      const fs::path skill_dir = row.as_found ? found_dir : fs::canonical(found_dir, ec);
      if (ec) continue;
      std::ifstream in(file, std::ios::binary);
      std::ostringstream buf;
      buf << in.rdbuf();
      const std::string text = buf.str();
      if (!in || !base::is_valid_utf8(text)) {
        TOVAN_LOG_WARN(kLogTarget, "Failed to read skill file " + path_text(file) + ": " +
                                    (in ? "stream did not contain valid UTF-8" : "could not read the file"));
        continue;
      }
      auto skill = parse_skill(text, skill_dir, row.global, row.writable);
      // The name comes from the frontmatter and not from the folder, so a file must be parsed
      // before a duplicate can be seen.
      if (!skill || taken.contains(skill->name)) continue;
      std::set<fs::path> seen;
      collect_supporting_files(found_dir, seen, found_dir, skill_dir, skill->supporting_files);
      taken.insert(skill->name);
      skills.push_back(std::move(*skill));
    }
  }
  for (const Source& skill : builtin_skills()) {
    // Built-in skills come last, so a skill on disk with the same name replaces the built-in one.
    if (!taken.insert(skill.name).second) continue;
    skills.push_back(skill);
  }
  return skills;
}

}  // namespace tovan::skills
