/*
 * Reads the head of a skill file into a record by splitting the text, parsing the head as YAML and
 * picking out three keys. Two outcomes stay apart: no head at all gives an empty optional, while a
 * head that cannot be read gives an error inside it. The body is attached only once the head was
 * read.
 */
#include "tovan/frontmatter/skill_frontmatter.hpp"

#include "tovan/base/try.hpp"
#include "tovan/config/value_codec.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/frontmatter/split.hpp"

namespace tovan::frontmatter {

namespace {

std::expected<std::optional<std::string>, std::string> optional_text(const config::YamlMapping& m,
                                                                     std::string_view key) {
  const config::YamlValue* v = m.find(key);
  // A key with a null value counts the same as a missing key.
  if (v == nullptr || v->untagged().is_null()) return std::optional<std::string>();
  auto s = config::decode_value<std::string>(*v, config::ValueSource::Yaml);
  if (!s) return std::unexpected(std::string(key) + ": " + s.error());
  return std::optional<std::string>(std::move(*s));
}

std::expected<Json, std::string> read_metadata(const config::YamlValue& meta) {
  Json out = Json::object();
  if (meta.untagged().is_null()) return out;
  const config::YamlMapping* mm = meta.untagged().as_mapping();
  if (mm == nullptr) return std::unexpected("metadata: invalid type: " + config::describe_kind(meta) + ", expected a map");
  for (const auto& [key, value] : *mm) {
    const std::string* k = key.untagged().as_string();
    // JSON object keys are text, so a key such as 7 is an error instead of being converted.
    if (k == nullptr) return std::unexpected("metadata: invalid type: " + config::describe_kind(key) + ", expected a string");
    auto json = config::to_json(value);
    if (!json) return std::unexpected("metadata: " + json.error());
    out[*k] = std::move(*json);
  }
  return out;
}

std::expected<SkillFrontmatter, std::string> read_head(std::string_view yaml) {
  TOVAN_TRY(auto doc, config::parse_yaml(yaml));
  SkillFrontmatter out;
  const config::YamlValue& root = doc.untagged();
  // An explicit null such as "~" gives a record of defaults, without a name.
  if (root.is_null()) return out;
  const config::YamlMapping* m = root.as_mapping();
  if (m == nullptr) return std::unexpected("invalid type: " + config::describe_kind(root) + ", expected struct SkillFrontmatter");
  // Only the keys asked for are looked at, so others, such as license, pass without an error.
  TOVAN_TRY(auto name, optional_text(*m, "name"));
  out.name = std::move(name);
  TOVAN_TRY(auto description, optional_text(*m, "description"));
  out.description = description.value_or("");
  if (const config::YamlValue* meta = m->find("metadata"); meta != nullptr) {
    TOVAN_TRY(auto metadata, read_metadata(*meta));
    out.metadata = std::move(metadata);
  }
  return out;
}

}  // namespace

std::optional<std::expected<SkillFrontmatter, std::string>> parse_skill_frontmatter(std::string_view text) {
  auto split = split_frontmatter(text);
  if (!split) return std::nullopt;
  auto fm = read_head(split->first);
  // Returns the error early, since fm->body may be touched only when fm holds a record.
  TOVAN_TRY_VOID(fm);
  fm->body = std::move(split->second);
  return fm;
}

}  // namespace tovan::frontmatter
