/*
 * Decides whether a decoded recipe is acceptable. validate_recipe runs its checks in a fixed order
 * (visible instructions or prompt, retry limits, parameters against the template's variables,
 * response schema) and returns the first failure, so a later problem stays unreported until the
 * earlier ones are gone. Parameter messages give positions or counts, not the keys themselves.
 * has_hidden_characters stands apart: validate_recipe does not call it, so a caller has to ask for
 * it.
 */
#include "tovan/recipe/recipe_checks.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/json_schema/validator.hpp"

namespace tovan::recipe {

namespace {

// Text made of whitespace alone counts as absent.
bool has_visible_text(const std::optional<std::string>& text) {
  return text && !base::trim_whitespace(*text).empty();
}

bool has_tag_character(std::string_view text) {
  // The loop has no increment of its own; it relies on next_code_point moving `i` past the
  // character it reads.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = base::next_code_point(text, i);
    if (c >= 0xE0000 && c <= 0xE007F) return true;
  }
  return false;
}

// The text a name reads as when taken as a YAML scalar, when that is not a string.
std::string scalar_text(std::string_view name) {
  // A name that does not parse, or that parses as a string, sequence or mapping, comes back
  // unchanged. A name YAML reads as null, such as ~, gives "null".
  auto value = config::parse_yaml(name);
  if (!value) return std::string(name);
  const config::YamlValue& v = *value;
  if (v.kind() == config::YamlValue::Kind::Null) return "null";
  if (const bool* b = v.as_bool()) return *b ? "true" : "false";
  if (const auto* i = v.as_signed()) return std::to_string(*i);
  if (const auto* u = v.as_unsigned()) return std::to_string(*u);
  if (v.as_float() != nullptr) {
    auto emitted = config::emit_yaml(v);
    if (emitted) {
      // Trailing line ends and spaces from the emitter are cut, since with them the text could not
      // equal a plain key.
      std::string s = *emitted;
      while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
      return s;
    }
  }
  return std::string(name);
}

}  // namespace

tovan::Result<void> validate_instructions_or_prompt(const Recipe& recipe) {
  if (has_visible_text(recipe.instructions) || has_visible_text(recipe.prompt)) return {};
  return tovan::fail("Recipe must specify at least one of `instructions` or `prompt`.");
}

tovan::Result<void> validate_retry(const std::optional<RetryConfig>& retry) {
  if (!retry) return {};
  std::string_view reason;
  // An absent timeout never equals 0, so leaving one out passes and only an explicit 0 fails.
  // max_retries is tested first and hides a bad timeout.
  if (retry->max_retries == 0) {
    reason = "max_retries must be greater than 0";
  } else if (retry->timeout_seconds == 0u) {
    reason = "timeout_seconds must be greater than 0 if specified";
  } else if (retry->on_failure_timeout_seconds == 0u) {
    reason = "on_failure_timeout_seconds must be greater than 0 if specified";
  } else {
    return {};
  }
  return tovan::fail(fmt::format("Invalid retry configuration: {}", reason));
}

// Positions 0 and 2 give "parameters[0], parameters[2]".
std::string format_parameter_positions(const std::vector<std::size_t>& positions) {
  std::string out;
  for (std::size_t i : positions) {
    if (!out.empty()) out += ", ";
    out += fmt::format("parameters[{}]", i);
  }
  return out;
}

// The comparison runs one way: the variable may be read as a YAML scalar, the key is taken
// literally.
bool key_matches_variable(std::string_view key, std::string_view variable) {
  return key == variable || key == scalar_text(variable);
}

tovan::Result<void> validate_parameters(const std::optional<std::vector<RecipeParameter>>& declared,
                                        const std::set<std::string>& variables) {
  static const std::vector<RecipeParameter> none;
  const std::vector<RecipeParameter>& params = declared ? *declared : none;

  // Taken together, these two lists mean a file parameter cannot be optional: with a default it
  // lands in the first, without one in the second.
  std::vector<std::size_t> file_defaults, optional_without;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].input_type == RecipeParameterInputType::file && params[i].default_value) file_defaults.push_back(i);
    if (params[i].requirement == RecipeParameterRequirement::optional && !params[i].default_value) {
      optional_without.push_back(i);
    }
  }
  if (!file_defaults.empty()) {
    return tovan::fail("file parameters cannot have default values at " + format_parameter_positions(file_defaults));
  }
  if (!optional_without.empty()) {
    return tovan::fail("optional parameters require default values at " +
                       format_parameter_positions(optional_without));
  }
  // The views point into `params`, which outlives the set. The position reported is that of the
  // later definition.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!seen.insert(params[i].key).second) {
      return tovan::fail(fmt::format("duplicate parameter definition at parameters[{}]", i));
    }
  }
  std::set<std::string> used = variables;
  // The recipe_dir variable needs no definition. Because it leaves the set before the unused check
  // as well, a parameter declared with that key is reported as unnecessary.
  used.erase("recipe_dir");
  std::size_t missing = 0;
  for (const std::string& v : used) {
    bool defined = false;
    for (const auto& p : params) defined = defined || key_matches_variable(p.key, v);
    if (!defined) ++missing;
  }
  // Variables are counted here, not parameters, because a missing definition has no position to
  // show.
  if (missing != 0) return tovan::fail(fmt::format("missing parameter definitions for {} template variables", missing));
  std::vector<std::size_t> unused;
  for (std::size_t i = 0; i < params.size(); ++i) {
    bool matched = false;
    for (const std::string& v : used) matched = matched || key_matches_variable(params[i].key, v);
    if (!matched) unused.push_back(i);
  }
  if (!unused.empty()) return tovan::fail("unnecessary parameter definitions at " + format_parameter_positions(unused));
  return {};
}

tovan::Result<void> validate_json_schema(const Json& schema) {
  if (!schema.is_object()) return tovan::fail("JSON schema must be an object");
  if (schema.empty()) return tovan::fail("Empty JSON schema is not allowed");
  // Compiling serves only as a check; the compiled validator is dropped.
  if (auto compiled = json_schema::Validator::compile(schema); !compiled) {
    return tovan::fail("JSON schema validation failed: " + compiled.error());
  }
  return {};
}

// The two texts compared here must stay identical to those validate_json_schema returns. Any other
// message, such as the compiler's detail, is replaced by the general one.
std::string response_schema_error(const tovan::Error& error) {
  const std::string& text = error.message();
  if (text == "Empty JSON schema is not allowed" || text == "JSON schema must be an object") return text;
  return "response.json_schema is invalid";
}

tovan::Result<void> validate_recipe(const Recipe& recipe, const std::set<std::string>& variables) {
  if (auto r = validate_instructions_or_prompt(recipe); !r) return r;
  if (auto r = validate_retry(recipe.retry); !r) return r;
  if (auto r = validate_parameters(recipe.parameters, variables); !r) return r;
  if (recipe.response && recipe.response->json_schema) {
    if (auto r = validate_json_schema(*recipe.response->json_schema); !r) {
      return tovan::fail(response_schema_error(r.error()));
    }
  }
  return {};
}

bool has_hidden_characters(const Recipe& recipe) {
  // The scan covers instructions, prompt and activities; other texts, such as the title, are not
  // looked at.
  if (recipe.instructions && has_tag_character(*recipe.instructions)) return true;
  if (recipe.prompt && has_tag_character(*recipe.prompt)) return true;
  if (recipe.activities) {
    for (const auto& a : *recipe.activities) {
      if (has_tag_character(a)) return true;
    }
  }
  return false;
}

}  // namespace tovan::recipe
