#pragma once
// The text form of permission.yaml: a mapping from category name to the three lists
// always_allow, ask_before and never_allow, each a sequence of tool names.

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::permission {

// The tool names of one category.
struct PermissionConfig {
  std::vector<std::string> always_allow;
  std::vector<std::string> ask_before;
  std::vector<std::string> never_allow;

  friend bool operator==(const PermissionConfig&, const PermissionConfig&) = default;
};

// Category name to its lists. The order of categories carries no meaning.
using PermissionTable = std::map<std::string, PermissionConfig, std::less<>>;

// Reads the file's text. All three keys are required in every category and may appear
// once; other keys are ignored; a key without a value is an empty list. A later category
// of the same name wins. A document without content is an empty table; no document or
// more than one is an error. The error text says what was wrong and where.
[[nodiscard]] std::expected<PermissionTable, std::string> parse_permission_file(std::string_view text);

// The file's text; reads back into the same table. An empty table is an empty mapping.
[[nodiscard]] std::expected<std::string, std::string> serialize_permission_file(const PermissionTable& table);

}  // namespace tovan::permission
