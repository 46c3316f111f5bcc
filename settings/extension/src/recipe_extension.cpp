/*
 * Turns recipe entries in JSON into ExtensionConfig records by two routes. The internal route
 * fills in defaults and builds the Envs while it reads an entry, and the list decoders use it. The
 * DTO route keeps the optional fields and the raw env map as they were read and does that work
 * later, on conversion. Both parse through detail::read_entry, and an error there ends the read
 * with no partial result.
 */
#include "tovan/extension/recipe_extension.hpp"

#include "entry_reader.hpp"

#include "tovan/base/try.hpp"

namespace tovan::extension {

json::Result<RecipeExtensionConfigInternal> RecipeExtensionConfigInternal::from_json(const json::Node& node) {
  TOVAN_TRY(auto raw, detail::read_entry(node, detail::EntryForm::recipe, false));
  RecipeExtensionConfigInternal out;
  // Copied, not moved, because the visitor below still needs raw.description for the config
  // itself.
  out.description_ = raw.description;
  out.config_ = std::move(raw.config);
  std::visit(
      [&](auto& k) {
        k.description = raw.description.value_or("");
        k.available_tools = raw.available_tools.value_or(std::vector<std::string>{});
        // Kinds without an envs member skip this step at compile time. Where it runs, Envs::create
        // filters the names.
        if constexpr (requires { k.envs; }) k.envs = Envs::create(std::move(raw.envs));
      },
      out.config_.kind());
  return out;
}

json::Result<RecipeExtensionDto> RecipeExtensionDto::from_json(const json::Node& node) {
  TOVAN_TRY(auto raw, detail::read_entry(node, detail::EntryForm::dto, false));
  RecipeExtensionDto out;
  out.body_ = std::move(raw.config);
  out.description_ = std::move(raw.description);
  out.available_tools_ = std::move(raw.available_tools);
  out.envs_ = std::move(raw.envs);
  return out;
}

// Consumes the entry: body_ and the env map are moved out, so convert a copy if the DTO is still
// needed.
ExtensionConfig RecipeExtensionDto::into_extension_config() && {
  ExtensionConfig config = std::move(body_);
  std::visit(
      [&](auto& k) {
        k.description = description_.value_or("");
        k.available_tools = available_tools_.value_or(std::vector<std::string>{});
        if constexpr (requires { k.envs; }) k.envs = Envs::create(std::move(envs_));
      },
      config.kind());
  return config;
}

namespace {

json::Result<std::vector<ExtensionConfig>> read_list(const json::Node& node) {
  TOVAN_TRY(auto entries, json::Codec<std::vector<RecipeExtensionConfigInternal>>::decode(node));
  std::vector<ExtensionConfig> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e).into_extension_config());
  return out;
}

}  // namespace

json::Result<std::vector<ExtensionConfig>> decode_recipe_extensions(const Json& value) {
  const json::Node node(value, &extension_decode_options());
  // Null gives an empty list here, so the caller can't tell it from [].
  if (node.is_null()) return std::vector<ExtensionConfig>{};
  return read_list(node);
}

json::Result<std::optional<std::vector<ExtensionConfig>>> decode_recipe_extensions_text(std::string_view text) {
  return json::from_text_with(
      text,
      [](const json::Node& n) -> json::Result<std::optional<std::vector<ExtensionConfig>>> {
        // The text form keeps null apart from []: null yields nullopt, [] an empty vector.
        if (n.is_null()) return std::nullopt;
        TOVAN_TRY(auto list, read_list(n));
        return std::optional<std::vector<ExtensionConfig>>(std::move(list));
      },
      &extension_decode_options());
}

std::vector<ExtensionConfig> convert_recipe_extension_dtos(std::vector<RecipeExtensionDto> entries) {
  std::vector<ExtensionConfig> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e).into_extension_config());
  return out;
}

}  // namespace tovan::extension
