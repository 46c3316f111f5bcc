/*
 * Reads the skill in a plugin's folder and rewrites SKILL.md files so that they carry a qualified
 * name. read_plugin_skill settles a skill's name and its place relative to the plugin.
 * qualify_skill_name loads a file, has qualified_skill_text compute the new content, and writes it
 * back over the same file. The front matter helpers work on text alone and do not touch the disk.
 */
#include "tovan/plugins/plugin_skills.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <tovan/base/text.hpp>
#include <tovan/config/yaml_value.hpp>
#include <tovan/frontmatter/skill_frontmatter.hpp>
#include <tovan/plugins/open_plugins_manifest.hpp>

#include "tovan/base/try.hpp"

namespace tovan::plugins::formats {

namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& p) { return base::to_valid_utf8(p.native()); }

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// The front matter between the first two "---", wherever they stand, or nothing.
struct Cut {
  // Both views point into the text that was cut, so that text must outlive them.
  std::string_view front;
  std::string_view rest;
};
std::optional<Cut> cut_front_matter(std::string_view text) {
  // "---\nname: a\n---\nBody" gives the front "\nname: a\n" and the rest "\nBody"; the newline
  // after the closing dashes belongs to the rest.
  const std::size_t first = text.find("---");
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find("---", first + 3);
  if (second == std::string_view::npos) return std::nullopt;
  return Cut{text.substr(first + 3, second - first - 3), text.substr(second + 3)};
}

// The name a SKILL.md gives itself, as skill discovery reads it; none for no, bad or
// nameless front matter.
std::optional<std::string> front_matter_name(std::string_view text) {
  auto parsed = frontmatter::parse_skill_frontmatter(text);
  if (!parsed || !*parsed || !(*parsed)->name || (*parsed)->name->empty()) return std::nullopt;
  return std::move(*(*parsed)->name);
}

// The program's own YAML text, so a rewritten front matter reads like every file it writes.
Result<std::string> emit_mapping(const config::YamlMapping& mapping) {
  auto text = config::emit_yaml(config::YamlValue(mapping));
  if (!text) return std::unexpected(Error(text.error()));
  // The closing "---" is appended directly behind this text, so it has to end its last line.
  if (!text->ends_with('\n')) text->push_back('\n');
  return std::move(*text);
}

config::YamlMapping name_only(std::string_view qualified_name) {
  config::YamlMapping mapping;
  mapping.set("name", config::YamlValue(std::string(qualified_name)));
  return mapping;
}

// A folder named in a manifest may end in "/" or hold "./" steps; neither is a component.
bool names_nothing(const fs::path& part) { return part.empty() || part == "."; }

std::optional<fs::path> relative_to(const fs::path& base, const fs::path& inside) {
  auto b = base.begin();
  auto i = inside.begin();
  for (; b != base.end(); ++b, ++i) {
    if (b->empty()) continue;
    // Whole components are compared, not characters, so "/p/notes-old" does not count as lying
    // inside "/p/notes".
    if (i == inside.end() || *b != *i) return std::nullopt;
  }
  fs::path out;
  for (; i != inside.end(); ++i) {
    // With base "p", the folder "p/./skills/" comes out as "skills", and "p" itself as an empty
    // path.
    if (!names_nothing(*i)) out /= *i;
  }
  return out;
}

// The folder's own name, or none when its path ends in "..", a root or nothing.
std::optional<std::string> last_component(const fs::path& folder) {
  std::optional<std::string> last;
  for (const fs::path& part : folder) {
    if (names_nothing(part)) continue;
    last = part.native();
  }
  if (!last || *last == ".." || *last == "/" || !base::is_valid_utf8(*last)) return std::nullopt;
  return last;
}

}  // namespace

// A candidate without a SKILL.md is no error and adds nothing. The skill is appended only after
// every step that can fail, so an error leaves the list as it was.
Result<void> read_plugin_skill(const fs::path& plugin_dir, const fs::path& candidate, std::vector<PluginSkill>& out) {
  const fs::path file = candidate / "SKILL.md";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return {};
  TOVAN_TRY(auto text, open_plugins::read_utf8_file(file));
  std::optional<std::string> name = front_matter_name(text);
  // The folder's name stands in for a missing one, and "unnamed" for a folder whose path gives no
  // usable name.
  if (!name) name = last_component(candidate).value_or("unnamed");
  auto relative = relative_to(plugin_dir, candidate);
  if (!relative) return std::unexpected(Error("prefix not found"));
  out.push_back({std::move(*name), std::move(*relative)});
  return {};
}

// The old text follows the new block whole, with one newline added at its end.
std::string prepend_front_matter(std::string_view qualified_name, std::string_view text) {
  // One text entry always writes.
  std::string out = "---\n" + emit_mapping(name_only(qualified_name)).value_or("") + "---\n";
  out.append(text);
  out.push_back('\n');
  return out;
}

// Existing front matter keeps its other keys and has its name set; otherwise a new block goes in
// front of the text.
Result<std::string> qualified_skill_text(std::string_view text, std::string_view qualified_name) {
  const std::string_view trimmed = base::trim_whitespace(text);
  // Trimming serves only this test. The cut works on the full text, so blanks before the first
  // dashes vanish from the result.
  if (!trimmed.starts_with("---")) return prepend_front_matter(qualified_name, text);
  auto cut = cut_front_matter(text);
  if (!cut || cut->rest.empty()) return prepend_front_matter(qualified_name, text);
  // Front matter that does not parse as a mapping counts as empty, and the name is then the only
  // key written.
  config::YamlMapping mapping = config::parse_yaml_mapping(base::trim_whitespace(cut->front)).value_or(config::YamlMapping{});
  mapping.set("name", config::YamlValue(std::string(qualified_name)));
  TOVAN_TRY(auto yaml, emit_mapping(mapping));
  // No newline is added after the closing dashes because the rest brings its own.
  return "---\n" + yaml + "---" + std::string(cut->rest);
}

Result<void> qualify_skill_name(const fs::path& skill_file, std::string_view qualified_name) {
  TOVAN_TRY(auto text, open_plugins::read_utf8_file(skill_file));
  // The new text must be complete before the file is opened, since "wb" empties it at once; a
  // failure up to here leaves the file untouched.
  TOVAN_TRY(auto rewritten, qualified_skill_text(text, qualified_name));
  const std::string shown = "`" + path_text(skill_file) + "`";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(skill_file.c_str(), "wb"), &std::fclose);
  if (!out) return std::unexpected(Error::with_causes("failed to create file " + shown, {os_error_text(errno)}));
  // The flush brings out write errors that would otherwise surface only in fclose, whose result
  // the deleter discards.
  if (std::fwrite(rewritten.data(), 1, rewritten.size(), out.get()) != rewritten.size() ||
      std::fflush(out.get()) != 0) {
    return std::unexpected(Error::with_causes("failed to write to file " + shown, {os_error_text(errno)}));
  }
  return {};
}

}  // namespace tovan::plugins::formats
