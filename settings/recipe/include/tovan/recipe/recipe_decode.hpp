#pragma once
// Reading recipe documents. One set of record readers serves every road: JSON text (with
// positions in its errors), JSON values in memory, and YAML documents, which are turned
// into values first. A YAML document whose top level is the recipe's own mapping is read
// leniently (any scalar is taken as text where text is expected), and the path of the
// failing value is kept so that callers can name the place in their messages.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/json/json.hpp"
#include "tovan/recipe/recipe.hpp"

namespace tovan::recipe {

// One step from the recipe's top down to a value: a key or a list position.
struct PathStep {
  bool is_index = false;
  std::string key;
  std::size_t index = 0;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};
using ValuePath = std::vector<PathStep>;

// "parameters[0].key" style rendering, keys joined by ".", positions as "[i]".
[[nodiscard]] std::string render_path(const ValuePath& path);

// Remembers the path of the innermost value whose reading failed. Errors of values read
// from memory carry no position; the tracker marks each failure it records with a
// position of its own so that the one reported in the end can be told apart.
class PathTracker {
public:
  void push(PathStep step) { stack_.push_back(std::move(step)); }
  void pop() { stack_.pop_back(); }
  void claim(json::Error& error);
  // The path of a failure claimed here; empty for one made at the top.
  [[nodiscard]] ValuePath path_of(const json::Error& error) const;
  // The error without the tracker's mark.
  [[nodiscard]] static json::Error unmarked(const json::Error& error);

private:
  ValuePath stack_;
  std::vector<ValuePath> claimed_;
};

struct DecodeContext {
  // Any scalar reads as its text where text is expected (hand-written YAML).
  bool lenient_text = false;
  PathTracker* tracker = nullptr;
  // The transfer form clients send: its record names, its extension entries, the "shell"
  // check tag only, and an array form that may end after the description.
  bool dto = false;
  // Read from a YAML document: a record is a mapping only, never the array of its values.
  bool yaml = false;
};

// The recipe at `node`: an object, or an array of the thirteen values in field order.
[[nodiscard]] json::Result<Recipe> decode_recipe(const json::Node& node, const DecodeContext& context = {});
// As an optional member of an enclosing record: null gives no recipe.
[[nodiscard]] json::Result<std::optional<Recipe>> decode_optional_recipe(const json::Node& node);

// One JSON text holding nothing but a recipe; errors carry " at line L column C".
[[nodiscard]] json::Result<Recipe> recipe_from_json(std::string_view text);
[[nodiscard]] json::Result<Recipe> recipe_from_value(const Json& value);

// The params of a request that saves a recipe: the recipe in its transfer form, converted.
struct SaveRecipeRequest {
  Recipe recipe;
  std::optional<std::string> id;
};
// A failure is the text clients get: "save recipe validation failed at recipe.title: ..."
// or, without a place, "Save recipe validation failed: ...".
[[nodiscard]] std::expected<SaveRecipeRequest, std::string> decode_save_recipe_request(const Json& params);

// How null reads in the errors of YAML-born values ("unit value").
[[nodiscard]] const json::DecodeOptions& yaml_decode_options();

// A YAML value as JSON: tags looked through, scalar keys as their text. A key that is a
// sequence or mapping fails with "invalid type: ..., expected field identifier".
[[nodiscard]] json::Result<Json> yaml_to_value(const config::YamlValue& value);

// A failure of reading a YAML recipe document, with the place of the failing value
// counted from the recipe's top.
struct DocumentError {
  json::Error error;
  ValuePath path;
};

// How the recipe's own mapping takes a scalar where text is expected: as the YAML reader
// prints its value (1.10 gives "1.1", ~ gives "null"), or as written in the file ("1.10",
// "~", "" for no value). Taken as written, a key that is not text names no field.
enum class ScalarText { printed, as_written };

// Reads a parsed YAML document: a mapping holding the key "recipe" gives the value under
// it (read strictly, null as an empty mapping); any other mapping is read leniently;
// anything else strictly (null as an empty mapping).
[[nodiscard]] std::expected<Recipe, DocumentError> decode_yaml_document(const config::YamlValue& document,
                                                                        ScalarText scalars = ScalarText::printed);

// Recipe text (YAML, or JSON read as YAML) into a recipe, completed with its implied
// extensions. A failure is the reader's message cut before " at line"; when the text is
// the `file`'s own, a text that is no YAML is reported with its line, column and file, as
// any YAML file that does not read.
[[nodiscard]] tovan::Result<Recipe> recipe_from_content(std::string_view text, const std::filesystem::path& file = {});

// Adds the platform entries a recipe implies: "analyze" when the builtin "developer" is
// listed, "summon" when sub-recipes are present; never twice.
void complete_implied_extensions(Recipe& recipe);

// The text of a decoding error as callers show it: cut before its first " at line".
[[nodiscard]] std::string without_position(std::string_view message);

}  // namespace tovan::recipe
