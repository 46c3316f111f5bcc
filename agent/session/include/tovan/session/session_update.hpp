#pragma once
// A partial update of one stored session: the columns that are set are written, with
// `updated_at`, in one UPDATE; the others keep their stored values. The builder is the
// one way to change a stored session's columns.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tovan/async/task.hpp"
#include "tovan/recipe/recipe.hpp"
#include "tovan/session/error.hpp"
#include "tovan/session_record/session.hpp"

namespace tovan::session {

class SessionManager;

// A recipe to store: the typed record, written with the recipe's own encoding, or a JSON
// value as read from a stored session.
using StoredRecipe = std::variant<session_record::Recipe, recipe::Recipe>;

// The fields to write. The outer optional tells whether a field is set; where there is
// an inner optional it tells whether a value or NULL is stored.
struct SessionUpdate {
  std::string session_id;
  std::optional<std::string> name;
  std::optional<bool> user_set_name;
  std::optional<session_record::SessionType> session_type;
  std::optional<std::filesystem::path> working_dir;
  std::optional<session_record::ExtensionData> extension_data;
  std::optional<conversation::Usage> usage;
  std::optional<conversation::Usage> accumulated_usage;
  std::optional<std::optional<double>> accumulated_cost;
  std::optional<std::optional<std::string>> schedule_id;
  std::optional<std::optional<StoredRecipe>> recipe;
  std::optional<std::optional<std::map<std::string, std::string>>> user_recipe_values;
  std::optional<std::optional<std::string>> provider_name;
  std::optional<std::optional<provider::ModelConfig>> model_config;
  std::optional<provider::TovanMode> tovan_mode;
  std::optional<std::optional<SystemTime>> archived_at;
  std::optional<std::optional<std::string>> project_id;
  std::optional<std::optional<std::string>> parent_session_id;

  // Only set name fields: the condition that a generated name must not replace one the
  // user chose in the meantime.
  bool only_if_name_not_user_set = false;

  [[nodiscard]] bool empty() const;
};

class SessionUpdateBuilder {
public:
  SessionUpdateBuilder(const SessionManager* manager, std::string session_id) : manager_(manager) {
    update_.session_id = std::move(session_id);
  }

  // Trimmed of white space at both ends; a name with nothing left changes nothing.
  SessionUpdateBuilder user_provided_name(std::string_view name) &&;
  SessionUpdateBuilder system_generated_name(std::string_view name) &&;
  SessionUpdateBuilder session_type(session_record::SessionType type) &&;
  SessionUpdateBuilder working_dir(std::filesystem::path dir) &&;
  SessionUpdateBuilder extension_data(session_record::ExtensionData data) &&;
  SessionUpdateBuilder usage(conversation::Usage usage) &&;
  SessionUpdateBuilder accumulated_usage(conversation::Usage usage) &&;
  SessionUpdateBuilder accumulated_cost(std::optional<double> cost) &&;
  SessionUpdateBuilder schedule_id(std::optional<std::string> id) &&;
  SessionUpdateBuilder recipe(std::optional<session_record::Recipe> recipe) &&;
  SessionUpdateBuilder recipe(recipe::Recipe recipe) &&;
  SessionUpdateBuilder user_recipe_values(std::optional<std::map<std::string, std::string>> values) &&;
  SessionUpdateBuilder provider_name(std::optional<std::string> name) &&;
  SessionUpdateBuilder model_config(provider::ModelConfig config) &&;
  SessionUpdateBuilder tovan_mode(provider::TovanMode mode) &&;
  SessionUpdateBuilder archived_at(std::optional<SystemTime> at) &&;
  SessionUpdateBuilder project_id(std::optional<std::string> id) &&;
  SessionUpdateBuilder parent_session_id(std::optional<std::string> id) &&;

  [[nodiscard]] const SessionUpdate& fields() const { return update_; }
  // Writes the update on the store the builder came from.
  async::Task<Result<void>> apply() &&;

private:
  const SessionManager* manager_;
  SessionUpdate update_;
};

}  // namespace tovan::session
