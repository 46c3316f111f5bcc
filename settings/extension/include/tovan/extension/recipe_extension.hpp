#pragma once
// The extension entries of recipes: the recipe file's form and the recipe transfer
// record's form. Both carry the four kinds of ExtensionConfig with the same fields and
// convert into it. The recipe file form takes no "env" alias and lets a positional
// platform entry end after its name; the transfer form lists builtin first, lets "args"
// be left out, takes a null "available_tools" and filters "envs" only on conversion.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovan/extension/extension_config.hpp"

namespace tovan::extension {

class RecipeExtensionConfigInternal {
public:
  static json::Result<RecipeExtensionConfigInternal> from_json(const json::Node& node);
  [[nodiscard]] const std::optional<std::string>& description() const { return description_; }
  // The entry's fields, with an empty description where none was given.
  [[nodiscard]] const ExtensionConfig& config() const { return config_; }
  [[nodiscard]] ExtensionConfig into_extension_config() && { return std::move(config_); }

private:
  ExtensionConfig config_;
  std::optional<std::string> description_;
};

class RecipeExtensionDto {
public:
  static json::Result<RecipeExtensionDto> from_json(const json::Node& node);
  [[nodiscard]] const std::optional<std::string>& description() const { return description_; }
  [[nodiscard]] const std::optional<std::vector<std::string>>& available_tools() const { return available_tools_; }
  // The environment as read, not yet filtered.
  [[nodiscard]] const std::map<std::string, std::string>& envs() const { return envs_; }
  [[nodiscard]] ExtensionKind type() const { return body_.type(); }
  [[nodiscard]] const std::string& name() const { return body_.name(); }
  // Filters the environment through Envs::create; never fails.
  [[nodiscard]] ExtensionConfig into_extension_config() &&;

private:
  ExtensionConfig body_;
  std::optional<std::string> description_;
  std::optional<std::vector<std::string>> available_tools_;
  std::map<std::string, std::string> envs_;
};

// A recipe's extension list from a value or JSON text ("unit value" wording); a null
// list names no extensions. Stops at the first entry that fails.
[[nodiscard]] json::Result<std::vector<ExtensionConfig>> decode_recipe_extensions(const Json& value);
[[nodiscard]] json::Result<std::optional<std::vector<ExtensionConfig>>> decode_recipe_extensions_text(
    std::string_view text);
// The transfer record's entries converted in order.
[[nodiscard]] std::vector<ExtensionConfig> convert_recipe_extension_dtos(std::vector<RecipeExtensionDto> entries);

}  // namespace tovan::extension
