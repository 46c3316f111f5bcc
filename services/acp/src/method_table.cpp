#include "tovan/acp/method_table.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include <tovan/acp/agent_mentions.hpp>
#include <tovan/acp/app_methods.hpp>
#include <tovan/acp/config_methods.hpp>
#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/diagnostics_method.hpp>
#include <tovan/acp/dictation.hpp>
#include <tovan/acp/extension_methods.hpp>
#include <tovan/acp/local_inference.hpp>
#include <tovan/acp/local_inference_requests.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/acp/onboarding_import.hpp>
#include <tovan/acp/prompt_methods.hpp>
#include <tovan/acp/provider_authenticate.hpp>
#include <tovan/acp/provider_catalog_methods.hpp>
#include <tovan/acp/provider_config_methods.hpp>
#include <tovan/acp/provider_list_methods.hpp>
#include <tovan/acp/provider_methods.hpp>
#include <tovan/acp/recipe_methods.hpp>
#include <tovan/acp/schedule_methods.hpp>
#include <tovan/acp/session_methods.hpp>
#include <tovan/acp/slash_commands.hpp>
#include <tovan/acp/source_methods.hpp>
#include <tovan/acp/standard_methods.hpp>
#include <tovan/acp/steer.hpp>
#include <tovan/acp/tool_methods.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/log/log.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

// The table's helpers under a name of their own, as a unity batch joins this file to others.
namespace method_table {
namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
using Row = MethodRow;
template <class T>
using StandardHandler = async::Task<MethodAnswer> (*)(MethodCall, T);

const std::optional<Json>& params_of(const acp_protocol::Incoming& message) {
  static const std::optional<Json> none;
  if (const auto* r = std::get_if<acp_protocol::IncomingRequest>(&message)) return r->params;
  if (const auto* n = std::get_if<acp_protocol::IncomingNotification>(&message)) return n->params;
  return none;
}

// A standard method's params that do not decode answer the decoder's -32602.
template <class T, StandardHandler<T> F>
async::Task<MethodAnswer> run_standard(MethodCall call) {
  TOVAN_CO_TRY(auto request, acp_protocol::decode_params<T>(params_of(call.message)));
  auto task = F(call, std::move(request));
  co_return co_await std::move(task);
}

template <class T, StandardHandler<T> F>
constexpr Row standard(std::string_view method, Taking taking = Taking::in_task) {
  return Row(method, taking, run_standard<T, F>);
}

const Json& params_or_null(const acp_protocol::IncomingRequest& request) {
  static const Json null_value;
  return request.params ? *request.params : null_value;
}

async::Task<Answer> steer_session(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<acp_protocol::SteerSessionRequest>(request.params));
  co_return co_await steer(*server, std::move(r));
}

async::Task<Answer> list_slash_commands(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await list_slash_commands_method(*server, json::Node(params_or_null(request)));
}

async::Task<Answer> huggingface_search(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await local_inference::route_huggingface_search(std::move(server), json::Node(params_or_null(request)));
}

// Local inference is not available: each row decodes its record, then refuses.
async::Task<Answer> local_inference_refusal(const acp_protocol::IncomingRequest& request, SharedServerState) {
  if (auto refused = local_inference::refuse_request(request.method, json::Node(params_or_null(request)))) {
    co_return std::unexpected(std::move(*refused));
  }
  co_return std::unexpected(acp_protocol::method_not_found());
}

namespace sm = standard_methods;

#define P "_tovan/unstable/"

// Every method the server answers: the standard ones, then the program's own family
// grouped by subject. A name is matched whole and exactly; any other name is "Method not
// found".
constexpr Row kMethods[] = {
    // Standard: the handshake and "quit" are answered before the next message is read.
    standard<acp_protocol::InitializeRequest, sm::initialize>(acp_protocol::method::initialize, Taking::at_once),
    standard<acp_protocol::AuthenticateRequest, sm::authenticate>(acp_protocol::method::authenticate, Taking::at_once),
    Row("quit", Taking::at_once, sm::quit),
    standard<acp_protocol::CancelNotification, sm::session_cancel>(acp_protocol::method::session_cancel, Taking::notification),
    standard<acp_protocol::NewSessionRequest, sm::session_new>(acp_protocol::method::session_new),
    standard<acp_protocol::LoadSessionRequest, sm::session_load>(acp_protocol::method::session_load),
    standard<acp_protocol::PromptRequest, sm::session_prompt>(acp_protocol::method::session_prompt),
    standard<acp_protocol::SetSessionConfigOptionRequest, sm::session_set_config_option>(acp_protocol::method::session_set_config_option),
    standard<acp_protocol::SetSessionModeRequest, sm::session_set_mode>(acp_protocol::method::session_set_mode),
    standard<acp_protocol::ListSessionsRequest, sm::session_list>(acp_protocol::method::session_list),
    standard<acp_protocol::DeleteSessionRequest, sm::session_delete>(acp_protocol::method::session_delete),
    standard<acp_protocol::CloseSessionRequest, sm::session_close>(acp_protocol::method::session_close),
    standard<acp_protocol::ForkSessionRequest, sm::session_fork>(acp_protocol::method::session_fork),
    // Sessions
    {P "session/extensions/add", extension_methods::session_extensions_add},
    {P "session/extensions/remove", extension_methods::session_extensions_remove},
    {P "session/working-dir/update", session_methods::session_working_dir_update},
    {P "session/system-prompt/set", session_methods::session_system_prompt_set},
    {P "session/steer", steer_session},
    {P "session/extensions/list", extension_methods::session_extensions_list},
    {P "session/export", session_methods::session_export},
    {P "session/import", session_methods::session_import},
    {P "session/share/nostr", session_methods::session_share_nostr},
    {P "session/info", session_methods::session_info},
    {P "session/conversation/truncate", session_methods::session_conversation_truncate},
    {P "session/project/update", session_methods::session_project_update},
    {P "session/rename", session_methods::session_rename},
    {P "session/archive", session_methods::session_archive},
    {P "session/unarchive", session_methods::session_unarchive},
    // Tools and resources
    {P "tools/list", tool_methods::tools_list},
    {P "tools/permissions/set", tool_methods::tools_permissions_set},
    {P "tools/call", tool_methods::tools_call},
    {P "resources/read", tool_methods::resources_read},
    // MCP apps
    {P "apps/list", app_methods::apps_list},
    {P "apps/export", app_methods::apps_export},
    {P "apps/import", app_methods::apps_import},
    {P "apps/delete", app_methods::apps_delete},
    // Diagnostics
    {P "diagnostics/get", diagnostics_method::diagnostics_get},
    // Prompts
    {P "config/prompts/list", prompt_methods::prompts_list},
    {P "config/prompts/get", prompt_methods::prompts_get},
    {P "config/prompts/save", prompt_methods::prompts_save},
    {P "config/prompts/reset", prompt_methods::prompts_reset},
    // Extensions in the configuration
    {P "config/extensions/list", extension_methods::config_extensions_list},
    {P "config/extensions/add", extension_methods::config_extensions_add},
    {P "config/extensions/remove", extension_methods::config_extensions_remove},
    {P "config/extensions/set-enabled", extension_methods::config_extensions_set_enabled},
    // Providers
    {P "providers/list", provider_list_methods::providers_list},
    {P "providers/supported-models/list", provider_methods::providers_supported_models_list},
    {P "providers/catalog/list", provider_catalog_methods::catalog_list},
    {P "providers/setup/catalog/list", provider_catalog_methods::setup_catalog_list},
    {P "providers/catalog/template", provider_catalog_methods::catalog_template},
    {P "providers/custom/create", provider_methods::providers_custom_create},
    {P "providers/custom/read", provider_methods::providers_custom_read},
    {P "providers/custom/update", provider_methods::providers_custom_update},
    {P "providers/custom/delete", provider_methods::providers_custom_delete},
    {P "providers/inventory/refresh", provider_methods::providers_inventory_refresh},
    {P "providers/readiness/check", provider_methods::providers_readiness_check},
    {P "providers/config/read", provider_config_methods::providers_config_read},
    {P "providers/config/status", provider_methods::providers_config_status},
    {P "providers/config/save", provider_config_methods::providers_config_save},
    {P "providers/config/delete", provider_config_methods::providers_config_delete},
    {P "providers/config/authenticate", provider_authenticate::providers_config_authenticate},
    {P "providers/secrets/list", provider_config_methods::providers_secrets_list},
    {P "providers/secrets/delete", provider_config_methods::providers_secrets_delete},
    {P "providers/canonical-model-info", provider_list_methods::providers_canonical_model_info},
    // Preferences, configuration values and defaults
    {P "preferences/read", config_methods::preferences_read},
    {P "preferences/save", config_methods::preferences_save},
    {P "config/read", config_methods::config_read},
    {P "config/upsert", config_methods::config_upsert},
    {P "config/remove", config_methods::config_remove},
    {P "config/read-all", config_methods::config_read_all},
    {P "defaults/read", config_methods::defaults_read},
    {P "defaults/save", config_methods::defaults_save},
    {P "defaults/clear", config_methods::defaults_clear},
    // Onboarding import
    {P "onboarding/import/scan", onboarding_import::import_scan},
    {P "onboarding/import/apply", onboarding_import::import_apply},
    // Recipes
    {P "recipes/encode", recipe_methods::recipes_encode},
    {P "recipes/decode", recipe_methods::recipes_decode},
    {P "recipes/scan", recipe_methods::recipes_scan},
    {P "recipes/list", recipe_methods::recipes_list},
    {P "recipes/delete", recipe_methods::recipes_delete},
    {P "recipes/schedule", recipe_methods::recipes_schedule},
    {P "recipes/slash-command", recipe_methods::recipes_slash_command},
    {P "recipes/save", recipe_methods::recipes_save},
    {P "recipes/parse", recipe_methods::recipes_parse},
    {P "recipes/to-yaml", recipe_methods::recipes_to_yaml},
    // Schedules
    {P "schedules/list", schedule_methods::schedules_list},
    {P "schedules/sessions/list", schedule_methods::schedules_sessions_list},
    {P "schedules/create", schedule_methods::schedules_create},
    {P "schedules/delete", schedule_methods::schedules_delete},
    {P "schedules/pause", schedule_methods::schedules_pause},
    {P "schedules/unpause", schedule_methods::schedules_unpause},
    {P "schedules/update", schedule_methods::schedules_update},
    {P "schedules/run-now", schedule_methods::schedules_run_now},
    {P "schedules/running-job/kill", schedule_methods::schedules_running_job_kill},
    {P "schedules/running-job/inspect", schedule_methods::schedules_running_job_inspect},
    // Sources, agent mentions and slash commands
    {P "sources/create", source_methods::create_source},
    {P "sources/list", source_methods::list_sources},
    {P "agent-mentions/list", agent_mentions::agent_mentions_list},
    {P "slash-commands/list", list_slash_commands},
    {P "sources/update", source_methods::update_source},
    {P "sources/delete", source_methods::delete_source},
    {P "sources/export", source_methods::export_source},
    {P "sources/import", source_methods::import_sources},
    // Dictation
    {P "dictation/transcribe", dictation::dictation_transcribe},
    {P "dictation/config", dictation::dictation_config},
    {P "dictation/models/list", dictation::dictation_models_list},
    {P "dictation/models/download", dictation::dictation_models_download},
    {P "dictation/models/download/progress", dictation::dictation_models_download_progress},
    {P "dictation/models/cancel", dictation::dictation_models_cancel},
    {P "dictation/models/delete", dictation::dictation_models_delete},
    // Local inference
    {P "local-inference/models/list", local_inference_refusal},
    {P "local-inference/models/download", local_inference_refusal},
    {P "local-inference/models/download/progress", local_inference_refusal},
    {P "local-inference/models/download/cancel", local_inference_refusal},
    {P "local-inference/models/delete", local_inference_refusal},
    {P "local-inference/models/evict", local_inference_refusal},
    {P "local-inference/models/settings/read", local_inference_refusal},
    {P "local-inference/models/settings/update", local_inference_refusal},
    {P "local-inference/huggingface/search", huggingface_search},
    {P "local-inference/huggingface/repo/variants", local_inference_refusal},
    {P "local-inference/chat-templates/builtin/list", local_inference_refusal},
};

#undef P

static_assert(std::size(kMethods) == 121);

constexpr bool names_unique() {
  for (std::size_t i = 0; i < std::size(kMethods); ++i) {
    for (std::size_t j = i + 1; j < std::size(kMethods); ++j) {
      if (kMethods[i].method == kMethods[j].method) return false;
    }
  }
  return true;
}
static_assert(names_unique(), "a method name stands in two rows");

// The rows by name, for the lookup.
const std::array<Row, std::size(kMethods)>& sorted_rows() {
  static const auto rows = [] {
    std::array<Row, std::size(kMethods)> out = std::to_array(kMethods);
    std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.method < b.method; });
    return out;
  }();
  return rows;
}

}  // namespace
}  // namespace method_table

const MethodRow* find_method(std::string_view method) {
  const auto& rows = method_table::sorted_rows();
  auto it = std::lower_bound(rows.begin(), rows.end(), method,
                             [](const MethodRow& row, std::string_view name) { return row.method < name; });
  if (it == rows.end() || it->method != method) return nullptr;
  return &*it;
}

async::Task<MethodAnswer> run_method(MethodRow row, MethodCall call) {
  if (row.handler) {
    auto task = row.handler(call);
    co_return co_await std::move(task);
  }
  const auto& request = std::get<acp_protocol::IncomingRequest>(call.message);
  auto task = row.own(request, call.server);
  std::expected<Json, acp_protocol::Error> answer = co_await std::move(task);
  if (!answer) {
    log::error(kCustomDispatchLogTarget, "ACP custom request failed",
               {{"method", request.method}, {"error", answer.error().display()}});
    co_return std::unexpected(std::move(answer.error()));
  }
  co_return Reply{.result = std::move(*answer)};
}

acp_protocol::Error method_not_found_for(std::string_view method) {
  acp_protocol::Error error = acp_protocol::method_not_found();
  log::error(kCustomDispatchLogTarget, "ACP custom request failed", {{"method", method}, {"error", error.display()}});
  return error;
}

}  // namespace tovan::acp::server
