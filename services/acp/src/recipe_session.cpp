/*
 * Turns a recipe given by link or by id into one that is validated, rendered with parameter values
 * and applied to an agent. Loading pairs the recipe with the folder that validation and rendering
 * use. Values are requested from the client over the connection when it can answer such a request.
 * A recipe stored in a session record is decoded and, unless the session is scheduled, rendered
 * again with its stored values before it is applied.
 */
#include "tovan/acp/recipe_session.hpp"

#include <variant>

#include <tovan/acp/recipe_library.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/json/json.hpp>
#include <tovan/recipe/local_recipes.hpp>
#include <tovan/recipe/recipe_decode.hpp>
#include <tovan/recipe/recipe_encode.hpp>
#include <tovan/recipe/recipe_link.hpp>
#include <tovan/recipe/recipe_loading.hpp>
#include <tovan/recipe/recipe_run.hpp>
#include <tovan/recipe/recipe_validation.hpp>
#include <tovan/recipe/recipe_yaml.hpp>
#include <tovan/session_record/session.hpp>
#include <tovan/tool_pipeline/final_output_tool.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace fs = std::filesystem;

namespace {

using Values = std::map<std::string, std::string>;

fs::path global_library() {
  auto dir = recipe::get_recipe_library_dir(true);
  // An empty path stands for a library folder that could not be determined.
  return dir ? *dir : fs::path();
}

// The check works on YAML text, so the recipe is written out first; a failure of either step is
// reported as invalid parameters.
std::expected<void, acp_protocol::Error> validate_recipe(const recipe::Recipe& recipe, const fs::path& folder) {
  auto yaml = recipe::format_recipe_yaml(recipe);
  if (!yaml) return std::unexpected(acp_protocol::invalid_params(Json("recipe: " + yaml.error().message())));
  auto checked = recipe::check_recipe_content(*yaml, folder.string());
  if (!checked) return std::unexpected(acp_protocol::invalid_params(Json("recipe: " + checked.error().message())));
  return {};
}

// Rendered, or none when a parameter has neither a value nor a default.
std::expected<std::optional<recipe::Recipe>, acp_protocol::Error> render_recipe(const recipe::Recipe& recipe, const fs::path& folder,
                                                                  const Values& values) {
  auto yaml = recipe::format_recipe_yaml(recipe);
  if (!yaml) return std::unexpected(acp_protocol::invalid_params(Json("recipe: " + yaml.error().message())));
  recipe::ParameterValues pairs(values.begin(), values.end());
  auto rendered = recipe::load_recipe_file(*yaml, folder, std::move(pairs));
  if (rendered) return std::optional<recipe::Recipe>(std::move(*rendered));
  // Missing values are no error here, so each caller can decide: resolve_recipe_parameters refuses
  // the recipe, while apply_session_recipe leaves it unapplied and succeeds.
  if (std::holds_alternative<recipe::RecipeBuildError::MissingParameters>(rendered.error().detail)) {
    return std::optional<recipe::Recipe>{};
  }
  // std::get throws on any other alternative, so a new kind of build error needs its own branch
  // above.
  const auto& invalid = std::get<recipe::RecipeBuildError::Invalid>(rendered.error().detail);
  return std::unexpected(acp_protocol::internal_error(Json("recipe: " + invalid.error.message())));
}

enum class ParamsAction { submit, cancel };
// The defaults matter for short answers: {} reads as a submit without values.
struct ParamsAnswer {
  ParamsAction action = ParamsAction::submit;
  Values values;
};

std::expected<ParamsAnswer, std::string> read_params_answer(const Json& result) {
  if (!result.is_object()) return std::unexpected("invalid type: " + json::describe(result) + ", expected struct RecipeParamsResponse");
  ParamsAnswer out;
  if (auto it = result.find("action"); it != result.end() && !it->is_null()) {
    std::string spelled;
    if (it->is_string()) {
      spelled = it->get<std::string>();
    } else if (it->is_object() && it->size() == 1 && it->begin().value().is_null()) {
      // An object with one key and a null value is read like a plain string: {"cancel": null}
      // equals "cancel".
      spelled = it->begin().key();
    } else {
      return std::unexpected("invalid type: " + json::describe(*it) + ", expected string or map");
    }
    if (spelled == "submit") {
      out.action = ParamsAction::submit;
    } else if (spelled == "cancel") {
      out.action = ParamsAction::cancel;
    } else {
      return std::unexpected("unknown variant `" + spelled + "`, expected `submit` or `cancel`");
    }
  }
  if (auto it = result.find("values"); it != result.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("invalid type: " + json::describe(*it) + ", expected a map");
    for (const auto& [key, value] : it->items()) {
      // One wrong value rejects the whole answer: {"n": "3"} passes, {"n": 3} does not.
      if (!value.is_string()) return std::unexpected("invalid type: " + json::describe(value) + ", expected a string");
      out.values[key] = value.get<std::string>();
    }
  }
  return out;
}

}  // namespace

async::Task<std::expected<std::optional<SessionRecipe>, acp_protocol::Error>> session_recipe_from_request(
    AcpServerAgent& server, std::optional<std::string> deeplink, std::optional<std::string> recipe_id) {
  std::optional<SessionRecipe> out;
  // A link wins over an id when both are given; with neither, the result is an empty optional and
  // not an error.
  if (deeplink) {
    auto decoded = recipe::decode_recipe_link(*deeplink);
    if (!decoded) co_return std::unexpected(acp_protocol::invalid_params(Json("recipeDeeplink: " + decoded.error())));
    // A link has no file of its own, so the library folder becomes its base.
    out = SessionRecipe{std::move(*decoded), global_library()};
  } else if (recipe_id) {
    TOVAN_CO_TRY(auto path, co_await find_recipe_path(server, *recipe_id));
    auto loaded = recipe::load_recipe_from_file(path.string());
    if (!loaded) co_return std::unexpected(acp_protocol::internal_error(Json("Failed to load recipe: " + loaded.error().message())));
    recipe::resolve_sub_recipe_paths(*loaded, path);
    // The path recipes/a.yaml gives the folder recipes; a bare a.yaml has no parent and falls back
    // to the library folder.
    out = SessionRecipe{std::move(*loaded), path.has_parent_path() ? path.parent_path() : global_library()};
  } else {
    co_return std::optional<SessionRecipe>{};
  }
  TOVAN_CO_TRY_VOID(validate_recipe(out->recipe, out->folder));
  co_return out;
}

async::Task<std::expected<ResolvedRecipe, acp_protocol::Error>> resolve_recipe_parameters(AcpServerAgent& server,
                                                                            acp_protocol::ConnectionHandle connection,
                                                                            std::string session_id,
                                                                            std::optional<std::string> scope_id,
                                                                            const SessionRecipe& recipe) {
  const bool declared = recipe.recipe.parameters && !recipe.recipe.parameters->empty();
  // A null pointer counts as false, so without a stated ability the client is not asked.
  const bool* able = server.client_recipe_parameter_requests.get();
  if (!declared || !able || !*able) {
    // Rendering without values succeeds when every declared parameter has a default, so a client
    // is refused only when a value is really missing.
    TOVAN_CO_TRY(auto rendered, render_recipe(recipe.recipe, recipe.folder, {}));
    if (!rendered) {
      co_return std::unexpected(
          acp_protocol::invalid_params(Json("recipe requires parameters but the client does not support recipeParameterRequests")));
    }
    // No values were requested, so the second field stays empty; after an answer it holds a map,
    // even if that map is empty.
    co_return ResolvedRecipe{std::move(*rendered), std::nullopt};
  }

  Json params = Json::object();
  params["sessionId"] = session_id;
  params["parameters"] = recipe::recipe_to_dto_value(recipe.recipe).at("parameters");
  if (scope_id) params["parameterScopeId"] = *scope_id;
  std::string method(kRecipeParamsMethod);
  TOVAN_CO_TRY(auto answered, co_await connection.request(std::move(method), std::move(params)));
  auto answer = read_params_answer(answered);
  if (!answer) {
    Json data = Json::object();
    data["error"] = answer.error();
    data["json"] = answered;
    data["phase"] = "deserialization";
    co_return std::unexpected(acp_protocol::parse_error(std::move(data)));
  }
  if (answer->action == ParamsAction::cancel) {
    co_return std::unexpected(acp_protocol::invalid_params(Json{{"reason", "recipe_params_cancelled"}}));
  }
  TOVAN_CO_TRY(auto rendered, render_recipe(recipe.recipe, recipe.folder, answer->values));
  // The client is asked once; a submit that leaves a needed value out ends in an error, not in a
  // second request.
  if (!rendered) co_return std::unexpected(acp_protocol::invalid_params(Json("recipe still missing required parameters")));
  co_return ResolvedRecipe{std::move(*rendered), std::move(answer->values)};
}

std::expected<void, acp_protocol::Error> apply_recipe_to_agent(agent::Agent& agent, const recipe::Recipe& recipe) {
  std::optional<tool_pipeline::RecipeResponse> response;
  if (recipe.response) response = tool_pipeline::RecipeResponse{recipe.response->json_schema};
  // Called without a response schema too, then with an empty optional. It comes before the
  // instructions, so a rejected schema leaves the prompt unchanged.
  if (auto installed = agent.add_final_output_tool(std::move(response)); !installed) {
    return std::unexpected(acp_protocol::invalid_params(Json(installed.error().message())));
  }
  if (recipe.instructions) agent.extend_system_prompt("recipe", *recipe.instructions);
  return {};
}

std::expected<void, acp_protocol::Error> apply_session_recipe(agent::Agent& agent, const session_record::Session& session) {
  if (!session.recipe) return {};
  auto stored = recipe::recipe_from_value(*session.recipe);
  if (!stored) return std::unexpected(acp_protocol::internal_error(Json("recipe: " + stored.error().text())));
  // A scheduled session's recipe is applied as stored, with no rendering, so the stored values and
  // the library folder play no part.
  if (session.session_type == session_record::SessionType::Scheduled) return apply_recipe_to_agent(agent, *stored);
  TOVAN_TRY(auto rendered, render_recipe(*stored, global_library(), session.user_recipe_values.value_or(Values{})));
  if (!rendered) return {};
  return apply_recipe_to_agent(agent, *rendered);
}

}  // namespace tovan::acp::server
