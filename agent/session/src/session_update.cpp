/*
 * Collects changes to a session field by field. Each builder call consumes the builder, writes
 * into the update it carries and returns the builder for the next call, so calls chain on a
 * temporary.
 */
#include "tovan/session/session_update.hpp"

#include "tovan/session/text_utils.hpp"

namespace tovan::session {

// A new field must be tested here too, or an update carrying only that field would count as having
// no changes.
bool SessionUpdate::empty() const {
  return !name && !user_set_name && !session_type && !working_dir && !extension_data && !usage &&
         !accumulated_usage && !accumulated_cost && !schedule_id && !recipe && !user_recipe_values &&
         !provider_name && !model_config && !tovan_mode && !archived_at && !project_id && !parent_session_id;
}

// The && lets a setter be called only on an rvalue: a builder held in a variable must go through
// std::move and be replaced by what the call returns.
#define SETTER(method, type, field)                                       \
  SessionUpdateBuilder SessionUpdateBuilder::method(type value) && {      \
    update_.field = std::move(value);                                     \
    return std::move(*this);                                              \
  }

// A blank name changes neither field, so a name set by an earlier call stays.
SessionUpdateBuilder SessionUpdateBuilder::user_provided_name(std::string_view name) && {
  auto trimmed = std::string(base::trim_whitespace(name));
  if (!trimmed.empty()) {
    update_.name = std::move(trimmed);
    update_.user_set_name = true;
  }
  return std::move(*this);
}

// Writes the flag as well as the name, so after user_provided_name the last non-blank name decides
// both.
SessionUpdateBuilder SessionUpdateBuilder::system_generated_name(std::string_view name) && {
  auto trimmed = std::string(base::trim_whitespace(name));
  if (!trimmed.empty()) {
    update_.name = std::move(trimmed);
    update_.user_set_name = false;
  }
  return std::move(*this);
}

SETTER(session_type, session_record::SessionType, session_type)
SETTER(working_dir, std::filesystem::path, working_dir)
SETTER(extension_data, session_record::ExtensionData, extension_data)
SETTER(usage, conversation::Usage, usage)
SETTER(accumulated_usage, conversation::Usage, accumulated_usage)
SETTER(accumulated_cost, std::optional<double>, accumulated_cost)
SETTER(schedule_id, std::optional<std::string>, schedule_id)
SETTER(recipe, std::optional<session_record::Recipe>, recipe)
SETTER(recipe, recipe::Recipe, recipe)
using RecipeValues = std::optional<std::map<std::string, std::string>>;
// The alias is needed because the preprocessor would split the map type at its comma into two
// macro arguments.
SETTER(user_recipe_values, RecipeValues, user_recipe_values)
SETTER(provider_name, std::optional<std::string>, provider_name)
SETTER(tovan_mode, provider::TovanMode, tovan_mode)
SETTER(archived_at, std::optional<SystemTime>, archived_at)
SETTER(project_id, std::optional<std::string>, project_id)
SETTER(parent_session_id, std::optional<std::string>, parent_session_id)

SessionUpdateBuilder SessionUpdateBuilder::model_config(provider::ModelConfig config) && {
  update_.model_config = std::optional<provider::ModelConfig>(std::move(config));
  return std::move(*this);
}

#undef SETTER

}  // namespace tovan::session
