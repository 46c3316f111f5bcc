#include "tovan/recipe/check_frontmatter.hpp"

#include <array>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/yaml_value.hpp"

namespace tovan::recipe {

namespace {

using config::YamlValue;
using Kind = YamlValue::Kind;

// "unit value" for null, as the other readers of YAML-born values name it.
std::string found(const YamlValue& v) {
  if (v.untagged().is_null()) return "unit value";
  return config::describe_kind(v);
}

std::optional<std::string> scalar_text(const YamlValue& value) {
  const YamlValue& v = value.untagged();
  switch (v.kind()) {
    case Kind::Bool: return std::string(*v.as_bool() ? "true" : "false");
    case Kind::Int: return v.as_signed() ? std::to_string(*v.as_signed()) : std::to_string(*v.as_unsigned());
    case Kind::Float: {
      auto text = config::emit_yaml(v);
      if (!text) return std::nullopt;
      return std::string(base::trim_whitespace(*text));
    }
    case Kind::String: return *v.as_string();
    default: return std::nullopt;
  }
}

tovan::Result<std::optional<std::string>> read_text(const YamlValue& value) {
  if (value.untagged().is_null()) return std::optional<std::string>();
  auto text = scalar_text(value);
  if (!text) return tovan::fail(fmt::format("invalid type: {}, expected a string", found(value)));
  return std::optional<std::string>(std::move(*text));
}

tovan::Result<std::optional<std::uint64_t>> read_turn_limit(const YamlValue& value) {
  const YamlValue& v = value.untagged();
  if (v.is_null()) return std::optional<std::uint64_t>();
  if (const auto* s = v.as_signed()) {
    if (*s < 0) return tovan::fail(fmt::format("invalid value: {}, expected usize", found(v)));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*s));
  }
  if (const auto* u = v.as_unsigned()) return std::optional<std::uint64_t>(*u);
  return tovan::fail(fmt::format("invalid type: {}, expected usize", found(v)));
}

tovan::Result<std::optional<std::vector<std::string>>> read_tools(const YamlValue& value) {
  const YamlValue& v = value.untagged();
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  const auto* seq = v.as_sequence();
  if (seq == nullptr) return tovan::fail(fmt::format("invalid type: {}, expected a sequence", found(v)));
  std::vector<std::string> out;
  for (const YamlValue& e : *seq) {
    auto text = e.untagged().is_null() ? std::optional<std::string>("null") : scalar_text(e);
    if (!text) return tovan::fail(fmt::format("invalid type: {}, expected a string", found(e)));
    out.push_back(std::move(*text));
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

}  // namespace

tovan::Result<CheckFrontmatter> decode_check_frontmatter(std::string_view text) {
  if (base::trim_whitespace(text).empty()) return CheckFrontmatter{};
  // Repeated keys reach the loop below: a known one is a duplicate field, an unknown one is skipped.
  auto document = config::parse_yaml(text, config::RepeatedKeys::keep);
  if (!document) {
    // Only comments: an empty document.
    bool only_comments = true;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = base::trim_whitespace(text.substr(start, end - start));
      if (!line.empty() && line.front() != '#') only_comments = false;
      start = end + 1;
    }
    if (only_comments) return CheckFrontmatter{};
    return tovan::fail(document.error());
  }
  const YamlValue& root = document->untagged();
  const auto* mapping = root.as_mapping();
  if (mapping == nullptr) {
    return tovan::fail(fmt::format("invalid type: {}, expected struct CheckFrontmatter", found(root)));
  }
  static constexpr std::array<std::string_view, 6> kKeys = {"name",       "description", "model",
                                                            "turn-limit", "tools",       "severity-default"};
  std::array<bool, 6> seen{};
  CheckFrontmatter out;
  for (const auto& [k, value] : *mapping) {
    const YamlValue& key = k.untagged();
    std::optional<std::string> name = key.is_null() ? std::optional<std::string>("null") : scalar_text(key);
    if (!name) return tovan::fail(fmt::format("invalid type: {}, expected field identifier", found(key)));
    std::size_t field = 0;
    while (field < kKeys.size() && kKeys[field] != *name) ++field;
    if (field == kKeys.size()) continue;
    if (seen[field]) return tovan::fail(fmt::format("duplicate field `{}`", kKeys[field]));
    seen[field] = true;
    switch (field) {
      case 0:
      case 1:
      case 2:
      case 5: {
        TOVAN_TRY(auto t, read_text(value));
        (field == 0 ? out.name : field == 1 ? out.description : field == 2 ? out.model : out.severity_default) =
            std::move(t);
        break;
      }
      case 3: {
        TOVAN_TRY(auto n, read_turn_limit(value));
        out.turn_limit = n;
        break;
      }
      default: {
        TOVAN_TRY(auto tools, read_tools(value));
        out.tools = std::move(tools);
        break;
      }
    }
  }
  return out;
}

}  // namespace tovan::recipe
