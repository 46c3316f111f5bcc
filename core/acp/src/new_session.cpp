// "session/new": settles the new session's folder, kind, mode and name, creates its row,
// stores its extensions, brings its agent up and describes it to the client.

#include <fmt/format.h>

#include <tovan/acp/client_extensions.hpp>
#include <tovan/acp/provider_defaults.hpp>
#include <tovan/acp/response_builder.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/session_agent.hpp>
#include <tovan/acp/session_extensions.hpp>
#include <tovan/acp/session_setup_meta.hpp>
#include <tovan/acp/working_dir.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/log/log.hpp>
#include <tovan/providers/inventory.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::acp::server {

namespace {

constexpr std::string_view target = "tovan::acp::server::new_session";

// A missing meta, a meta that is not an object, a missing key and a null value all come back as a
// null pointer. Otherwise the pointer leads into meta itself, so it must not outlive it.
const Value* meta_entry(const std::optional<Value>& meta, std::string_view key) {
  if (!meta || !meta->is_object()) return nullptr;
  auto it = meta->find(key);
  if (it == meta->end() || it->is_null()) return nullptr;
  return &*it;
}

// Absent or null counts as false, but a value of the wrong type is an error: "true" as a string is
// refused, not converted.
std::expected<bool, Error> meta_bool(const std::optional<Value>& meta, std::string_view key) {
  const Value* v = meta_entry(meta, key);
  if (!v) return false;
  if (!v->is_boolean()) return std::unexpected(invalid_params(Value(fmt::format("{} must be a boolean", key))));
  return v->get<bool>();
}

// There are three outcomes to tell apart: an error for a value that is not a string, an empty
// optional for an absent or null one, and the string itself, which may be empty.
std::expected<std::optional<std::string>, Error> meta_string(const std::optional<Value>& meta, std::string_view key) {
  const Value* v = meta_entry(meta, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(invalid_params(Value(fmt::format("{} must be a string", key))));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<session::SessionType, Error> session_type_from_meta(const std::optional<Value>& meta) {
  auto hidden = meta_bool(meta, "hidden");
  if (!hidden) return std::unexpected(std::move(hidden.error()));
  // Hidden wins before "client" is read, so a hidden session is not refused for a malformed
  // "client".
  if (*hidden) return session::SessionType::Hidden;
  auto client = meta_string(meta, "client");
  if (!client) return std::unexpected(std::move(client.error()));
  // Only the presence of the string matters, so even an empty "client" makes a User session.
  return *client ? session::SessionType::User : session::SessionType::Acp;
}

struct TitleAndProject {
  std::optional<std::string> project_id;
  std::optional<std::string> title;
};

std::expected<TitleAndProject, Error> title_and_project_from_meta(const std::optional<Value>& meta) {
  auto title = meta_string(meta, "sessionTitle");
  if (!title) return std::unexpected(std::move(title.error()));
  auto project = meta_string(meta, "projectId");
  if (!project) return std::unexpected(std::move(project.error()));
  TitleAndProject out;
  out.project_id = std::move(*project);
  if (*title) {
    // A title of blanks is treated as no title, so new_session falls back to its default name: "
    // Plans " becomes "Plans", and "   " becomes "New Chat". The project id is passed on
    // untrimmed.
    auto trimmed = base::trim_whitespace(**title);
    if (!trimmed.empty()) out.title = std::string(trimmed);
  }
  return out;
}

using ClientExtensions = std::optional<std::vector<extension::ExtensionConfig>>;

// The client's own extension list, every record converted; the first that is refused
// refuses the request.
std::expected<ClientExtensions, Error> client_extensions_from_meta(const std::optional<Value>& meta) {
  auto records = extensions::enabled_extensions_from_meta(meta);
  if (!records) return std::unexpected(std::move(records.error()));
  // No list and an empty list stay distinct: the first gives an empty optional, the second an
  // optional holding an empty vector.
  if (!*records) return ClientExtensions{};
  std::vector<extension::ExtensionConfig> configs;
  for (auto& record : **records) {
    auto config = extensions::session_extension_config_from_client(std::move(record));
    if (!config) return std::unexpected(std::move(config.error()));
    configs.push_back(std::move(*config));
  }
  return ClientExtensions(std::move(configs));
}

// Everything after the row exists; a failure here makes the caller remove the session.
async::Task<std::expected<Value, Error>> set_up_new_session(AcpServerAgent& server, session::Session created,
                                                            std::vector<McpServer> servers,
                                                            std::optional<std::string> project_id,
                                                            ClientExtensions client_extensions) {
  const std::string session_id = created.id;
  auto configs = resolve_session_extensions(server.default_builtins, server.builtins, config::Config::global(),
                                            std::move(servers), created.working_dir, std::move(client_extensions));
  if (!configs) co_return std::unexpected(std::move(configs.error()));
  // This only builds the update; nothing is awaited until apply() below, so extensions, provider,
  // model and project go out in one call.
  auto update =
      server.session_manager->update_session(session_id).extension_data(store_session_extensions(created, *configs));
  // The configured provider and model; without them the session starts with none and
  // its prompts say so.
  if (auto defaults = configured_provider_and_model()) {
    // Each step consumes the builder and hands back a new one, so the result must be assigned
    // again or the earlier settings are lost.
    update = std::move(update).provider_name(defaults->provider).model_config(defaults->model);
  }
  if (project_id) update = std::move(update).project_id(project_id);
  if (auto stored = co_await std::move(update).apply(); !stored) {
    co_return std::unexpected(internal_error_with_context("Failed to update session", stored.error().message));
  }

  // The created value predates the update, so the session is read again and the agent is opened
  // from the row with its extensions, provider and model in place.
  auto reloaded = co_await server.session_manager->get_session(session_id, false);
  if (!reloaded) co_return std::unexpected(internal_error_with_context("Failed to reload session", reloaded.error().message));
  // The connection may not have been set yet. Failing here is a set-up failure like the others, so
  // the row is removed by the caller.
  const auto* connection = server.client_connection.get();
  if (!connection) co_return std::unexpected(internal_error(Value("Failed to create agent: no client connection")));
  auto started = co_await server.open_session_agent(*connection, *reloaded);
  if (!started) co_return std::unexpected(std::move(started.error()));

  // Creating the agent may have recorded its provider and model on the session.
  auto current = co_await server.session_manager->get_session(session_id, false);
  if (!current) co_return std::unexpected(internal_error_with_context("Failed to reload session", current.error().message));
  // Built from the session as read after the agent came up, not from the earlier copy, so that the
  // answer matches what is now stored.
  auto options = co_await response_builder::build_session_config(
      *server.provider_inventory, *current, response_builder::thinking_effort_source(*started->agent));

  Value answer = Value::object();
  answer["sessionId"] = session_id;
  answer["modes"] = std::move(options.modes);
  // Models and config options are left out of the answer when there are none, not sent as null.
  if (options.models) answer["models"] = std::move(*options.models);
  if (options.config_options) answer["configOptions"] = std::move(*options.config_options);
  answer["_meta"] = session_setup_meta(*current, started->extension_results);
  co_return answer;
}

}  // namespace

// The id is taken by reference across suspensions, so the caller has to keep its string alive
// until this finishes; new_session holds it in its own frame.
async::Task<void> AcpServerAgent::discard_new_session(const std::string& session_id) {
  // A failed deletion is only logged, because the in-memory side must still be forgotten and the
  // request already has an error of its own to report.
  if (auto deleted = co_await session_manager->delete_session(session_id); !deleted) {
    log::warn(target, "Failed to delete session during new-session cleanup",
              {{"session_id", session_id}, {"error", deleted.error().message}});
  }
  co_await forget_session(session_id);
}

async::Task<std::expected<Value, Error>> AcpServerAgent::new_session(NewSessionRequest request) {
  // A folder configured on the server overrides the one the client sent, and whichever is chosen
  // gets validated.
  const std::string working_dir = optional_dir ? optional_dir->string() : request.cwd;
  if (auto checked = validate_cwd(working_dir); !checked) co_return std::unexpected(std::move(checked.error()));

  auto kind = session_type_from_meta(request.meta);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  // The mode comes from the global configuration; nothing in the request can change it here.
  const auto mode = agent::ExecutionManager::settings_from(config::Config::global()).mode;

  // Sessions are not started from recipes over ACP yet; one asked for is refused rather
  // than silently left out.
  auto deeplink = meta_string(request.meta, "recipeDeeplink");
  if (!deeplink) co_return std::unexpected(std::move(deeplink.error()));
  // The test is for presence, so an empty string is refused as well, while null counts as not
  // asked for.
  if (*deeplink) co_return std::unexpected(invalid_params(Value("recipeDeeplink: recipes are not supported over ACP")));
  auto recipe_id = meta_string(request.meta, "recipeId");
  if (!recipe_id) co_return std::unexpected(std::move(recipe_id.error()));
  if (*recipe_id) co_return std::unexpected(invalid_params(Value("recipe not found: " + **recipe_id)));

  // The rest of the meta is parsed before the row is created, so a malformed title, project or
  // extension refuses the request with nothing to clean up.
  auto title = title_and_project_from_meta(request.meta);
  if (!title) co_return std::unexpected(std::move(title.error()));
  auto client_extensions = client_extensions_from_meta(request.meta);
  if (!client_extensions) co_return std::unexpected(std::move(client_extensions.error()));
  const std::string name = title->title.value_or("New Chat");

  auto created = co_await session_manager->create_session(working_dir, name, *kind, mode);
  if (!created) co_return std::unexpected(internal_error_with_context("Failed to create session", created.error().message));
  // The id is copied out before the session is moved into the set-up below, since the clean-up
  // still needs it afterwards.
  const std::string session_id = created->id;

  auto outcome = co_await set_up_new_session(*this, std::move(*created), std::move(request.mcp_servers),
                                             std::move(title->project_id), std::move(*client_extensions));
  // Only failures after creation need this. The clean-up does not touch the outcome, so the client
  // gets the original error.
  if (!outcome) co_await discard_new_session(session_id);
  co_return outcome;
}

}  // namespace tovan::acp::server
