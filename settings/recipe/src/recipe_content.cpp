/*
 * Turns the text of a recipe file into a checked Recipe or an error fit to show.
 * validate_recipe_content prepares the template, parses the result as YAML, decodes it, adds
 * implied extensions and runs validate_recipe. field_kind holds the layout of a recipe as tables
 * of keys; decoding_failure_message walks a failure's path through them to decide how much detail
 * to give, and the YAML walk in recipe_decode.cpp uses the same tables. A failure that cannot be
 * placed in that layout is reported only as a bad format.
 */
#include "tovan/recipe/recipe_content.hpp"

#include <array>

#include "tovan/base/text.hpp"
#include "tovan/recipe/recipe_checks.hpp"
#include "tovan/recipe/template_recipe.hpp"

namespace tovan::recipe {

namespace {

struct KeyKind {
  std::string_view key;
  FieldKind kind;
};

template <std::size_t N>
FieldKind lookup(const std::array<KeyKind, N>& table, std::string_view key) {
  for (const auto& e : table) {
    if (e.key == key) return e.kind;
  }
  return FieldKind::Unknown;
}

// Must list the same kinds that element_of maps to an element, or a path index would be refused or
// lead to Unknown.
bool is_list(FieldKind k) {
  return k == FieldKind::ValueList || k == FieldKind::ParameterList || k == FieldKind::ExtensionList ||
         k == FieldKind::SubRecipeList || k == FieldKind::CheckList;
}

FieldKind element_of(FieldKind k) {
  switch (k) {
    case FieldKind::ValueList: return FieldKind::Value;
    case FieldKind::ParameterList: return FieldKind::Parameter;
    case FieldKind::ExtensionList: return FieldKind::Extension;
    case FieldKind::SubRecipeList: return FieldKind::SubRecipe;
    case FieldKind::CheckList: return FieldKind::Check;
    default: return FieldKind::Unknown;
  }
}

// The name in "<prefix>`name`" when the text has that form.
std::optional<std::string_view> field_named(std::string_view text, std::string_view prefix) {
  // The prefix ends with a backtick itself, so the size test keeps that one from also counting as
  // the closing backtick, which would make the length below wrap around. For "missing field
  // `title`" the prefix takes 15 of 21 characters and the closing backtick one, leaving the five
  // of "title".
  if (!text.starts_with(prefix) || !text.ends_with("`") || text.size() < prefix.size() + 1) return std::nullopt;
  return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

std::unexpected<RecipeContentError> invalid_format(RecipeFormat format) {
  return std::unexpected(RecipeContentError{RecipeContentError::Kind::invalid_format, format, {}});
}

std::unexpected<RecipeContentError> invalid(RecipeFormat format, std::string message) {
  return std::unexpected(RecipeContentError{RecipeContentError::Kind::invalid, format, std::move(message)});
}

}  // namespace

RecipeFormat format_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const auto slash = file_name.find_last_of('/');
  // A dot before the last slash belongs to a directory, so "a.b/recipe" has no extension and
  // counts as YAML. "recipe.JSON" is JSON, as case is ignored.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return RecipeFormat::yaml;
  return base::ascii_lower(file_name.substr(dot + 1)) == "json" ? RecipeFormat::json : RecipeFormat::yaml;
}

std::string RecipeContentError::text() const {
  // The message is used for this kind alone; for a format failure the format picks the wording and
  // no detail is given.
  if (kind == Kind::invalid) return "Invalid recipe: " + message;
  return format == RecipeFormat::json ? "Invalid JSON recipe" : "Invalid YAML recipe";
}

// Gives the kind of value that `key` holds inside a record of the given kind, or Unknown. A new
// record field has to be added here, in field_names in recipe_decode.cpp and in the matching
// reader there: without the entry here its failures lose their location, and without the one in
// field_names the YAML walk drops the key unread. Extension and check entries have no field_names
// list and depend on these tables alone.
FieldKind field_kind(FieldKind kind, std::string_view key) {
  using K = FieldKind;
  static constexpr std::array<KeyKind, 13> recipe{{{"version", K::Value},
                                                   {"title", K::Value},
                                                   {"description", K::Value},
                                                   {"instructions", K::Value},
                                                   {"prompt", K::Value},
                                                   {"activities", K::ValueList},
                                                   {"settings", K::Settings},
                                                   {"author", K::Author},
                                                   {"parameters", K::ParameterList},
                                                   {"extensions", K::ExtensionList},
                                                   {"response", K::Response},
                                                   {"sub_recipes", K::SubRecipeList},
                                                   {"retry", K::Retry}}};
  static constexpr std::array<KeyKind, 4> settings{
      {{"tovan_provider", K::Value}, {"tovan_model", K::Value}, {"temperature", K::Value}, {"max_turns", K::Value}}};
  static constexpr std::array<KeyKind, 2> author{{{"contact", K::Value}, {"metadata", K::Value}}};
  static constexpr std::array<KeyKind, 6> parameter{{{"key", K::Value},
                                                     {"input_type", K::Value},
                                                     {"requirement", K::Value},
                                                     {"description", K::Value},
                                                     {"default", K::Value},
                                                     {"options", K::ValueList}}};
  // One table serves every extension type, so a key is known here even when the entry's own type
  // has no use for it.
  static constexpr std::array<KeyKind, 22> extension{{{"type", K::Value},
                                                      {"name", K::Value},
                                                      {"cmd", K::Value},
                                                      {"cwd", K::Value},
                                                      {"uri", K::Value},
                                                      {"code", K::Value},
                                                      {"socket", K::Value},
                                                      {"timeout", K::Value},
                                                      {"bundled", K::Value},
                                                      {"client_id", K::Value},
                                                      {"client_secret_key", K::Value},
                                                      {"description", K::Value},
                                                      {"display_name", K::Value},
                                                      {"instructions", K::Value},
                                                      {"args", K::ValueList},
                                                      {"scopes", K::ValueList},
                                                      {"env_keys", K::ValueList},
                                                      {"dependencies", K::ValueList},
                                                      {"available_tools", K::ValueList},
                                                      {"envs", K::FreeForm},
                                                      {"headers", K::FreeForm},
                                                      {"tools", K::FreeForm}}};
  static constexpr std::array<KeyKind, 1> response{{{"json_schema", K::FreeForm}}};
  static constexpr std::array<KeyKind, 5> sub_recipe{{{"name", K::Value},
                                                      {"path", K::Value},
                                                      {"description", K::Value},
                                                      {"sequential_when_repeated", K::Value},
                                                      {"values", K::FreeForm}}};
  static constexpr std::array<KeyKind, 5> retry{{{"max_retries", K::Value},
                                                 {"on_failure", K::Value},
                                                 {"timeout_seconds", K::Value},
                                                 {"on_failure_timeout_seconds", K::Value},
                                                 {"checks", K::CheckList}}};
  static constexpr std::array<KeyKind, 2> check{{{"type", K::Value}, {"command", K::Value}}};
  switch (kind) {
    case K::Recipe: return lookup(recipe, key);
    case K::Settings: return lookup(settings, key);
    case K::Author: return lookup(author, key);
    case K::Parameter: return lookup(parameter, key);
    case K::Extension: return lookup(extension, key);
    case K::Response: return lookup(response, key);
    case K::SubRecipe: return lookup(sub_recipe, key);
    case K::Retry: return lookup(retry, key);
    case K::Check: return lookup(check, key);
    // Plain values, free-form values and lists have no named keys, so a key below them is Unknown.
    default: return K::Unknown;
  }
}

// Builds the message for a decoding failure, or none when the path leaves the known layout. With
// the path parameters, 0 and the text "missing field `key`" the result is "parameters[0]: missing
// field `key`". A value of the wrong type at that key gives "parameters[0].key is invalid".
std::optional<std::string> decoding_failure_message(const DocumentError& failure) {
  FieldKind kind = FieldKind::Recipe;
  std::string location;
  bool free_form = false;
  for (const PathStep& step : failure.path) {
    if (step.is_index) {
      // An index makes sense only below a list; anywhere else the path does not fit the layout.
      if (!is_list(kind)) return std::nullopt;
      location += "[" + std::to_string(step.index) + "]";
      kind = element_of(kind);
    } else {
      const FieldKind next = field_kind(kind, step.key);
      if (next == FieldKind::Unknown) return std::nullopt;
      if (!location.empty()) location += '.';
      location += step.key;
      kind = next;
    }
    if (kind == FieldKind::FreeForm) {
      // Keys below this point belong to the recipe's writer and are in no table, so the location
      // ends at the field that holds them, as in "response.json_schema is invalid".
      free_form = true;
      break;
    }
  }
  const std::string text = without_position(failure.error.message());
  if (!free_form) {
    for (std::string_view prefix : {"missing field `", "duplicate field `"}) {
      auto name = field_named(text, prefix);
      // The decoder's text is passed on only if it names a field this record really has; otherwise
      // the shorter form below is used.
      if (name && field_kind(kind, *name) != FieldKind::Unknown) {
        return location.empty() ? text : location + ": " + text;
      }
    }
  }
  // At the top level there is no location to name, so the caller falls back to the format error.
  if (location.empty()) return std::nullopt;
  return location + " is invalid";
}

std::expected<Recipe, RecipeContentError> validate_recipe_content(std::string_view content,
                                                                   const std::optional<std::string>& recipe_dir,
                                                                   RecipeFormat format) {
  // The variables collected here are needed again at the end, where validate_recipe compares them
  // with the declared parameters.
  auto prepared = prepare_recipe_template(content, recipe_dir);
  if (!prepared) return invalid_format(format);
  // JSON recipes go through the YAML parser as well; `format` only selects the wording of errors.
  auto document = config::parse_yaml(prepared->text);
  if (!document) return invalid_format(format);
  auto decoded = decode_yaml_document(*document);
  if (!decoded) {
    auto message = decoding_failure_message(decoded.error());
    if (!message) return invalid_format(format);
    return invalid(format, std::move(*message));
  }
  Recipe recipe = std::move(*decoded);
  // The returned recipe therefore already holds the implied extensions, not just those in the
  // text.
  complete_implied_extensions(recipe);
  if (auto ok = validate_recipe(recipe, prepared->variables); !ok) return invalid(format, ok.error().message());
  return recipe;
}

}  // namespace tovan::recipe
