/*
 * Builds the JSON a client receives when a session is set up: session_setup_meta gathers the
 * recipe, its values, the extension results and the working directory, and SessionSetupAnswer lays
 * out the whole answer around its meta.
 */
#include "tovan/acp/session_setup_meta.hpp"

#include <tovan/acp/session_agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::acp::server {

Json session_setup_meta(const session_record::Session& session, const std::vector<agent::ExtensionLoadResult>& results) {
  Json meta = Json::object();
  if (session.recipe) meta["recipe"] = *session.recipe;
  if (session.user_recipe_values) {
    Json values = Json::object();
    for (const auto& [k, v] : *session.user_recipe_values) values[k] = v;
    meta["userRecipeValues"] = std::move(values);
  }
  meta["extensionResults"] = extension_results_value(results);
  meta["workingDir"] = session.working_dir;
  return meta;
}

Json SessionSetupAnswer::to_value() const {
  Json out = Json::object();
  if (session_id) out["sessionId"] = *session_id;
  out["modes"] = modes;
  // The session id and the options are left out when unset, whereas modes and `_meta` are written
  // every time.
  if (config_options) out["configOptions"] = *config_options;
  out["_meta"] = meta;
  return out;
}

}  // namespace tovan::acp::server
