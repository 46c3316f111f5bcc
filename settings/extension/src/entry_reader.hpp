#pragma once
// One reader behind the three encodings of an extension entry (configuration record,
// recipe file entry, recipe transfer entry). They share field names and value rules and
// differ in tag order, names in errors, the "env" alias and which fields may be left off
// the end of the positional form.

#include <optional>
#include <string>
#include <vector>

#include "tovan/extension/extension_config.hpp"

namespace tovan::extension::detail {

enum class EntryForm { config, recipe, dto };

struct RawEntry {
  ExtensionConfig config;  // envs, description and available_tools are in the members below
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> available_tools;
  Envs::Map envs;
};

json::Result<RawEntry> read_entry(const json::Node& node, EntryForm form, bool accept_index);

}  // namespace tovan::extension::detail
