/*
 * Reads Markdown files that open with YAML front matter, and holds the name rule shared by skills
 * and projects. The text is first split into YAML and body, then read_frontmatter takes the name
 * and description out of the YAML and converts the remaining keys to JSON properties.
 * parse_frontmatter reports what went wrong, whereas parse_markdown_source falls back to treating
 * the whole text as body. Files are read through the supporting-files reader, after their folder
 * has been made canonical.
 */
#include "tovan/sources/markdown_source.hpp"

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/yaml_value.hpp>
#include <tovan/frontmatter/split.hpp>
#include <tovan/skills/supporting_files.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"

namespace tovan::sources {

namespace {

// A scalar's text for `name` and `description`; null reads as empty.
Result<std::string> scalar_text(const config::YamlValue& value, std::string_view key) {
  // The value is tried from the plainest case to the rarest; a sequence or mapping matches none of
  // them and ends in the error, which names the key.
  const config::YamlValue& v = value.untagged();
  if (v.is_null()) return std::string();
  if (const auto* s = v.as_string()) return *s;
  // A number or a boolean as it was written: 007 stays 007, 1.50 stays 1.50.
  if (!v.written().empty()) return v.written();
  if (const auto* b = v.as_bool()) return std::string(*b ? "true" : "false");
  if (const auto* i = v.as_signed()) return std::to_string(*i);
  if (const auto* u = v.as_unsigned()) return std::to_string(*u);
  if (const auto* d = v.as_float()) return fmt::format("{}", *d);
  return std::unexpected(Error(fmt::format("{}: invalid type: {}, expected a string", key, config::describe_kind(v))));
}

// Looks through sequence elements and mapping values at any depth; the keys of a mapping are not
// examined.
bool has_tag(const config::YamlValue& value) {
  if (value.as_tagged() != nullptr) return true;
  if (const auto* seq = value.as_sequence()) {
    for (const auto& e : *seq) {
      if (has_tag(e)) return true;
    }
  }
  if (const auto* m = value.as_mapping()) {
    for (const auto& [k, v] : *m) {
      if (has_tag(v)) return true;
    }
  }
  return false;
}

Result<MarkdownSourceFrontmatter> read_frontmatter(std::string_view yaml) {
  // Only `name` and `description` refuse a second key; any other key keeps its last value.
  auto doc = config::parse_yaml(yaml, config::RepeatedKeys::keep);
  if (!doc) return std::unexpected(Error(doc.error()));
  MarkdownSourceFrontmatter out;
  const config::YamlValue& root = doc->untagged();
  // An empty document is valid and gives front matter with no name, description or properties; the
  // same goes for a null root.
  if (const auto* s = root.as_string(); s != nullptr && s->empty()) return out;
  if (root.is_null()) return out;
  const config::YamlMapping* m = root.as_mapping();
  if (m == nullptr) {
    return std::unexpected(
        Error("invalid type: " + config::describe_kind(root) + ", expected struct MarkdownSourceFrontmatter"));
  }
  bool seen_name = false;
  bool seen_description = false;
  for (const auto& [key, value] : *m) {
    // Keys pass through the same conversion as values, so a key written as 7 becomes the property
    // "7", while a sequence used as a key fails the whole front matter.
    TOVAN_TRY(auto key_text, scalar_text(key, "key"));
    if (key_text == "name" || key_text == "description") {
      bool& seen = key_text == "name" ? seen_name : seen_description;
      // The repeat is detected on the converted text and refuses the document even when both
      // values agree.
      if (seen) return std::unexpected(Error(fmt::format("duplicate field `{}`", key_text)));
      seen = true;
      TOVAN_TRY(auto text, scalar_text(value, key_text));
      (key_text == "name" ? out.name : out.description) = std::move(text);
      continue;
    }
    // One tagged value, however deeply nested, refuses the whole front matter, not just its own
    // key.
    if (has_tag(value)) return std::unexpected(Error("untagged and internally tagged enums do not support enum input"));
    auto json = config::to_json(value);
    if (!json) return std::unexpected(Error(json.error()));
    // Assignment rather than insertion is what lets the last of several equal keys win.
    out.properties[key_text] = std::move(*json);
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

// Has three outcomes: none when the text does not split into front matter and body, an error when
// the YAML is unusable, else the fields with the body.
std::optional<Result<std::pair<MarkdownSourceFrontmatter, std::string>>> parse_frontmatter(std::string_view text) {
  auto split = frontmatter::split_frontmatter(text);
  if (!split) return std::nullopt;
  auto fm = read_frontmatter(split->first);
  if (!fm) return Result<std::pair<MarkdownSourceFrontmatter, std::string>>(std::unexpected(std::move(fm.error())));
  return Result<std::pair<MarkdownSourceFrontmatter, std::string>>(std::pair(std::move(*fm), std::move(split->second)));
}

// Has no failure result: broken front matter stays visible as part of the body. Trimming serves
// only the test for "---"; the parser gets the text untouched.
std::pair<MarkdownSourceFrontmatter, std::string> parse_markdown_source(std::string_view text) {
  if (base::trim_whitespace(text).starts_with("---")) {
    if (auto split = parse_frontmatter(text); split && *split) return std::move(**split);
  }
  return {MarkdownSourceFrontmatter{}, std::string(text)};
}

Result<void> validate_source_name(std::string_view name) {
  if (name.empty()) return std::unexpected(Error("Skill name must not be empty"));
  // Length is tested before the alphabet, so a name of 65 "é" is refused for its length. A name
  // that passes both is ASCII, with one byte per character.
  if (char_count(name) > 64) {
    return std::unexpected(Error(fmt::format("Invalid skill name \"{}\". Names must be at most 64 characters.", name)));
  }
  for (char c : name) {
    // The alphabet has no slash, backslash or dot, so a valid name is one plain path component;
    // callers append it to a folder and rely on this.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return std::unexpected(Error(fmt::format(
          "Invalid skill name \"{}\". Names may only contain lowercase letters, digits, and hyphens.", name)));
    }
  }
  if (name.front() == '-' || name.back() == '-') {
    return std::unexpected(
        Error(fmt::format("Invalid skill name \"{}\". Names must not start or end with a hyphen.", name)));
  }
  return {};
}

Result<std::string> read_source_text(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent, which canonical would reject, so the current folder
  // stands in.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  // Only the folder is made canonical. The last component goes to the reader by name, so a link in
  // that place is not resolved here.
  const std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
  if (ec) return std::unexpected(Error(fmt::format("{} (os error {})", ec.message(), ec.value())));
  if (!path.has_filename()) return std::unexpected(Error("source path has no file name"));
  auto text = skills::supporting_files::read_source_file(canonical, base::to_valid_utf8(path.filename().native()));
  if (!text) return std::unexpected(Error(std::move(text.error())));
  return std::move(*text);
}

}  // namespace tovan::sources
