// "session/new": settles the new session's folder, kind, mode and name, creates its row,
// stores its extensions, brings its agent up and describes it to the client.

#include <fmt/format.h>

#include <tovan/acp/client_extensions.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/acp/provider_defaults.hpp>
#include <tovan/acp/recipe_session.hpp>
#include <tovan/acp/response_builder.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/session_agent.hpp>
#include <tovan/acp/session_extensions.hpp>
#include <tovan/acp/session_setup_meta.hpp>
#include <tovan/acp/working_dir.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/json/json.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace {

// An absent meta, a meta that is not an object, a missing key and an explicit null all come back
// as nullptr, so the readers below take {"hidden": null} the same way as {}. The pointer leads
// into meta itself and is good only while meta lives unchanged.
const Json* meta_entry(const std::optional<Json>& meta, std::string_view key) {
  if (!meta || !meta->is_object()) return nullptr;
  auto it = meta->find(key);
  if (it == meta->end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent reads as false, but a value of another type is refused rather than converted: "hidden":
// "true" is an invalid_params error.
std::expected<bool, acp_protocol::Error> meta_bool(const std::optional<Json>& meta, std::string_view key) {
  const Json* v = meta_entry(meta, key);
  if (!v) return false;
  if (!v->is_boolean()) return std::unexpected(acp_protocol::invalid_params(Json(fmt::format("{} must be a boolean", key))));
  return v->get<bool>();
}

// There are three results to tell apart: an error for a non-string, an empty optional for an
// absent entry, and the text, which may itself be empty. Callers that only test the optional
// therefore count "" as given.
std::expected<std::optional<std::string>, acp_protocol::Error> meta_string(const std::optional<Json>& meta, std::string_view key) {
  const Json* v = meta_entry(meta, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(acp_protocol::invalid_params(Json(fmt::format("{} must be a string", key))));
  return std::optional<std::string>(v->get<std::string>());
}

// "hidden" is read first and settles the matter when true, so {"hidden": true, "client": 5} gives
// Hidden and the bad "client" is not looked at. Only the presence of "client" counts, not its
// text: "client": "" still gives User.
std::expected<session_record::SessionType, acp_protocol::Error> session_type_from_meta(const std::optional<Json>& meta) {
  TOVAN_TRY(auto hidden, meta_bool(meta, "hidden"));
  if (hidden) return session_record::SessionType::Hidden;
  TOVAN_TRY(auto client, meta_string(meta, "client"));
  return client ? session_record::SessionType::User : session_record::SessionType::Acp;
}

struct TitleAndProject {
  std::optional<std::string> project_id;
  std::optional<std::string> title;
};

// A wrong type in either entry refuses the request. The project id is passed on as sent; only the
// title is trimmed.
std::expected<TitleAndProject, acp_protocol::Error> title_and_project_from_meta(const std::optional<Json>& meta) {
  TOVAN_TRY(auto title, meta_string(meta, "sessionTitle"));
  TOVAN_TRY(auto project, meta_string(meta, "projectId"));
  TitleAndProject out;
  out.project_id = std::move(project);
  if (title) {
    auto trimmed = base::trim_whitespace(*title);
    // A title of nothing but whitespace counts as no title, so new_session falls back to its
    // default name, while " Plan " is kept as "Plan".
    if (!trimmed.empty()) out.title = std::string(trimmed);
  }
  return out;
}

using ClientExtensions = std::optional<std::vector<extension::ExtensionConfig>>;

// The client's own extension list, every record converted; the first that is refused
// refuses the request. A recipe that lists its own extensions takes their place, so the
// client's records are then read for their form only.
std::expected<ClientExtensions, acp_protocol::Error> client_extensions_from_meta(const std::optional<Json>& meta,
                                                                   bool recipe_lists_extensions) {
  TOVAN_TRY(auto records, extensions::enabled_extensions_from_meta(meta));
  // An empty result means the client sent no list or the recipe's list replaces it. A list that
  // was sent but has no records gives a present, empty vector instead, so the two cases stay
  // distinct for resolve_session_extensions.
  if (!records || recipe_lists_extensions) return ClientExtensions{};
  std::vector<extension::ExtensionConfig> configs;
  for (auto& record : *records) {
    TOVAN_TRY(auto config, extensions::session_extension_config_from_client(std::move(record)));
    configs.push_back(std::move(config));
  }
  return ClientExtensions(std::move(configs));
}

// The session's provider and model: a recipe's settings first, then the provider the
// request names, then the configuration.
async::Task<std::expected<ProviderDefaults, acp_protocol::Error>> session_provider_and_model(const recipe::Recipe* recipe,
                                                                                         const std::optional<Json>& meta) {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  // The two settings are taken independently, so a recipe may fix only the provider or only the
  // model, and the steps below fill in the other.
  if (recipe && recipe->settings) {
    provider = recipe->settings->tovan_provider;
    model = recipe->settings->tovan_model;
  }
  // The request's provider is read only when the recipe names none; a malformed "provider" beside
  // a recipe that has one goes unnoticed. A model from the recipe is kept and paired with the
  // provider the request names.
  if (!provider) {
    TOVAN_CO_TRY(auto requested, meta_string(meta, "provider"));
    provider = std::move(requested);
  }
  if (!provider && !model) co_return configured_provider_and_model();
  const auto& config = config::Config::global();
  // Only a model without a provider gets here, since having neither has already returned. A recipe
  // that sets just a model thus runs it on the configured active provider.
  if (!provider) {
    provider = config::providers::active_provider_name(config);
    if (!provider) {
      co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve provider",
                                                            "Configuration value not found: TOVAN_PROVIDER"));
    }
  }
  // With a model in hand the provider's registry entry is not looked up; new_for_provider decides
  // whether the pair can be built.
  if (model) {
    auto built = config::model::new_for_provider(config, *provider, *model);
    if (!built) {
      co_return std::unexpected(
          acp_protocol::internal_error_with_context("Failed to build model config from recipe settings", built.error().message()));
    }
    co_return ProviderDefaults{*provider, std::move(*built)};
  }
  // Only the provider is known by now, so its registry entry supplies the default model. A name
  // the registry cannot resolve is answered as invalid parameters, unlike the internal errors used
  // for configuration and model building.
  auto entry = co_await provider_registry::init::get_from_registry(*provider);
  if (!entry) {
    co_return std::unexpected(
        acp_protocol::invalid_params(Json(fmt::format("Unknown provider '{}': {}", *provider, entry.error().message()))));
  }
  auto built = config::model::new_for_provider(config, *provider, entry->metadata.default_model);
  if (!built) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve model", built.error().message()));
  co_return ProviderDefaults{*provider, std::move(*built)};
}

// Everything after the row exists; a failure here makes the caller remove the session.
async::Task<std::expected<SessionSetupAnswer, acp_protocol::Error>> set_up_new_session(AcpServerAgent& server,
                                                                         session_record::Session created,
                                                                         std::vector<acp_protocol::McpServer> servers,
                                                                         TitleAndProject named,
                                                                         ClientExtensions client_extensions,
                                                                         const std::optional<Json>& meta,
                                                                         std::optional<SessionRecipe> recipe) {
  const std::string session_id = created.id;
  TOVAN_CO_TRY(auto scope_id, meta_string(meta, "recipeParameterScopeId"));
  // Both resolving recipe parameters and opening the agent need the connection, so setup stops
  // here without one.
  const auto* connection = server.client_connection.get();
  if (!connection) co_return std::unexpected(acp_protocol::internal_error(Json("Failed to create agent: no client connection")));
  // This is filled exactly when there is a recipe, because a failed resolution returns. That is
  // why resolved may be dereferenced further down under a test of recipe alone.
  std::optional<ResolvedRecipe> resolved;
  if (recipe) {
    TOVAN_CO_TRY(auto settled, co_await resolve_recipe_parameters(server, *connection, session_id, scope_id, *recipe));
    resolved = std::move(settled);
  }
  // The recipe's parameters must be settled first: provider, model and extensions are read from
  // the rendered recipe, not from the one that was loaded.
  TOVAN_CO_TRY(auto chosen, co_await session_provider_and_model(resolved ? &resolved->rendered : nullptr, meta));
  TOVAN_CO_TRY(auto configs, resolve_session_extensions(server.default_builtins, server.builtins, config::Config::global(),
                                            std::move(servers), created.working_dir, std::move(client_extensions),
                                            resolved ? resolved->rendered.extensions : std::nullopt));
  // The changes are gathered in one builder and applied together before the agent is opened,
  // because the agent is opened from the stored session and needs its provider, model and
  // extensions there.
  auto update = server.session_manager->update_session(session_id)
                    .extension_data(store_session_extensions(created, configs))
                    .provider_name(chosen.provider)
                    .model_config(chosen.model);
  if (named.project_id) update = std::move(update).project_id(named.project_id);
  // A title the client chose is the user's: naming never replaces it.
  if (named.title) update = std::move(update).user_provided_name(*named.title);
  if (recipe) {
    // The row keeps the recipe as it was loaded, with the user's values stored beside it when
    // there are any. The rendered form is used only to configure this setup and the agent.
    update = std::move(update).recipe(recipe->recipe);
    if (resolved->values) update = std::move(update).user_recipe_values(resolved->values);
  }
  if (auto stored = co_await std::move(update).apply(); !stored) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to update session", stored.error().message));
  }

  // The created copy predates the update above, so the session is read again and the agent is
  // opened from the stored state.
  auto reloaded = co_await server.session_manager->get_session(session_id, false);
  if (!reloaded) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to reload session", reloaded.error().message));
  TOVAN_CO_TRY(auto started, co_await server.open_session_agent(*connection, *reloaded));
  // The recipe goes onto the agent in its rendered form, and only once the agent is open. A
  // failure here still counts as failed setup, so the caller discards the session.
  if (resolved) {
    TOVAN_CO_TRY_VOID(apply_recipe_to_agent(*started.agent, resolved->rendered));
  }

  // Creating the agent may have recorded its provider and model on the session.
  auto current = co_await server.session_manager->get_session(session_id, false);
  if (!current) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to reload session", current.error().message));
  // The options are built from the latest read of the session together with the running agent, so
  // the client is told what was actually settled on.
  auto options = co_await response_builder::build_session_config(
      *server.provider_inventory, *current, response_builder::thinking_effort_source(*started.agent));

  co_return SessionSetupAnswer{.session_id = session_id,
                               .modes = std::move(options.modes),
                               .config_options = std::move(options.config_options),
                               .meta = session_setup_meta(*current, started.extension_results)};
}

}  // namespace

// A failed delete is logged and not returned: forget_session still runs, and the client gets the
// setup error that led here rather than a cleanup error.
async::Task<void> AcpServerAgent::discard_new_session(const std::string& session_id) {
  if (auto deleted = co_await session_manager->delete_session(session_id); !deleted) {
    log::warn(kNewSessionLogTarget, "Failed to delete session during new-session cleanup",
              {{"session_id", session_id}, {"error", deleted.error().message}});
  }
  co_await forget_session(session_id);
}

// Failures before create_session return directly, as there is no row to remove. Once the row
// exists, a failure reported by set_up_new_session goes through discard_new_session before it is
// returned.
async::Task<std::expected<SessionSetupAnswer, acp_protocol::Error>> AcpServerAgent::new_session(acp_protocol::NewSessionRequest request) {
  // A directory set on the server replaces the client's cwd entirely; whichever is chosen is the
  // one validated and stored.
  const std::string working_dir = optional_dir ? optional_dir->string() : request.cwd;
  TOVAN_CO_TRY_VOID(validate_cwd(working_dir));

  TOVAN_CO_TRY(auto kind, session_type_from_meta(request.meta));
  // The mode comes from the global configuration; the request has no say in it here.
  const auto mode = agent::ExecutionManager::settings_from(config::Config::global()).mode;

  TOVAN_CO_TRY(auto deeplink, meta_string(request.meta, "recipeDeeplink"));
  std::optional<std::string> recipe_id;
  // A deeplink wins over an id: when one is given, "recipeId" is not even read, and at most one of
  // the two reaches session_recipe_from_request.
  if (!deeplink) {
    TOVAN_CO_TRY(auto id, meta_string(request.meta, "recipeId"));
    recipe_id = std::move(id);
  }
  TOVAN_CO_TRY(auto recipe, co_await session_recipe_from_request(*this, std::move(deeplink), std::move(recipe_id)));

  TOVAN_CO_TRY(auto title, title_and_project_from_meta(request.meta));
  // What counts is whether the recipe has an extension list at all, so a present but empty list
  // also displaces the client's.
  TOVAN_CO_TRY(auto client_extensions, client_extensions_from_meta(request.meta, recipe && (recipe)->recipe.extensions));
  // The name is the recipe's title if it has one, else the client's title, else the default. With
  // "sessionTitle" "Plan" and a recipe titled " Build ", the row is named "Build"; with a blank
  // recipe title it stays "Plan".
  std::string name = title.title.value_or("New Chat");
  if (recipe) {
    // A recipe's own title names the session.
    auto recipe_title = base::trim_whitespace((recipe)->recipe.title);
    if (!recipe_title.empty()) {
      name = std::string(recipe_title);
      // Without this reset, set_up_new_session would store the client's title as the user-provided
      // name and override the recipe's.
      title.title.reset();
    }
  }

  auto created = co_await session_manager->create_session(working_dir, name, kind, mode);
  if (!created) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to create session", created.error().message));
  // The id is copied because the created session is moved into the setup call, and the cleanup
  // after it still needs the id.
  const std::string session_id = created->id;

  auto outcome =
      co_await set_up_new_session(*this, std::move(*created), std::move(request.mcp_servers),
                                  std::move(title), std::move(client_extensions), request.meta,
                                  std::move(recipe));
  if (!outcome) co_await discard_new_session(session_id);
  co_return outcome;
}

}  // namespace tovan::acp::server
