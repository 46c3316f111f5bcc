#pragma once
// Sessions started from a recipe: the recipe a "session/new" names (a link or a library
// id), its parameter values asked of the client, its rendering, and its instructions and
// final-output tool put on the session's agent, again whenever a stored session with a
// recipe gets an agent.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <tovan/acp/server_state.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/recipe/recipe.hpp>

namespace tovan::agent {
class Agent;
}
namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::acp::server {

inline constexpr std::string_view kRecipeParamsMethod = "_tovan/unstable/session/recipe/request-params";

struct SessionRecipe {
  recipe::Recipe recipe;
  std::filesystem::path folder;  // what the template sees as its folder
};

// The recipe of a link (folder: the global library) or of a library id (folder: the
// file's), checked as a recipe file would be. Neither given: none.
async::Task<std::expected<std::optional<SessionRecipe>, acp_protocol::Error>> session_recipe_from_request(
    AcpServerAgent& server, std::optional<std::string> deeplink, std::optional<std::string> recipe_id);

struct ResolvedRecipe {
  recipe::Recipe rendered;
  std::optional<std::map<std::string, std::string>> values;  // only when the client was asked
};

// Asks the client for the parameters when the recipe declares some and the client said
// it answers such requests, then renders the recipe with the values.
async::Task<std::expected<ResolvedRecipe, acp_protocol::Error>> resolve_recipe_parameters(AcpServerAgent& server,
                                                                            acp_protocol::ConnectionHandle connection,
                                                                            std::string session_id,
                                                                            std::optional<std::string> scope_id,
                                                                            const SessionRecipe& recipe);

// The final-output tool of the recipe's response section and its instructions as the
// "recipe" section of the system prompt; both replace earlier ones.
[[nodiscard]] std::expected<void, acp_protocol::Error> apply_recipe_to_agent(agent::Agent& agent, const recipe::Recipe& recipe);

// The stored recipe of a session rendered again with its stored values and applied;
// nothing when it has none or its values no longer cover its parameters.
[[nodiscard]] std::expected<void, acp_protocol::Error> apply_session_recipe(agent::Agent& agent, const session_record::Session& session);

}  // namespace tovan::acp::server
