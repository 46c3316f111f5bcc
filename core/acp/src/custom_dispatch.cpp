/*
 * Answers a request by looking its method up in a fixed table, running the handler found there and
 * sending the value or the error through the request's responder. The table is written by subject
 * and copied once into an array sorted by name, which the lookup searches. Most rows point to a
 * `family` wrapper around a subject's `route`; the others have handlers of their own that share
 * the same signature. A name without a row and a route that declines its method both end as
 * "Method not found".
 */
#include "tovan/acp/custom_dispatch.hpp"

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
#include <tovan/acp/onboarding_import.hpp>
#include <tovan/acp/prompt_methods.hpp>
#include <tovan/acp/provider_catalog_methods.hpp>
#include <tovan/acp/provider_methods.hpp>
#include <tovan/acp/recipe_methods.hpp>
#include <tovan/acp/schedule_methods.hpp>
#include <tovan/acp/session_methods.hpp>
#include <tovan/acp/slash_commands.hpp>
#include <tovan/acp/source_methods.hpp>
#include <tovan/acp/steer.hpp>
#include <tovan/acp/tool_methods.hpp>
#include <tovan/acp_protocol/params.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::server::custom_dispatch {

namespace {

constexpr std::string_view target = "tovan::acp::server::custom_dispatch";

using Answer = std::expected<Value, Error>;
using Handler = async::Task<Answer> (*)(const IncomingRequest&, SharedServerState);

// Handlers are plain function pointers, so the table can be built at compile time. The method is
// only a view; the rows below point it at string literals, which live as long as the program.
struct Row {
  std::string_view method;
  Handler handler;
};

const Value& params_or_null(const IncomingRequest& request) {
  static const Value null_value;
  return request.params ? *request.params : null_value;
}

// A family's own entry for the rows it serves; every row names one of its methods, so a
// family that takes no row here is a table fault, answered like an unknown method.
template <class T>
inline constexpr bool is_task = false;
// Matches every `async::Task`, which lets `family` tell a route that must be awaited from one that
// returns its answer at once.
template <class T>
inline constexpr bool is_task<async::Task<T>> = true;

// The route is a template argument, so each one gets its own function with the `Handler` signature
// and needs no captured state.
template <auto Route>
async::Task<Answer> family(const IncomingRequest& request, SharedServerState server) {
  std::optional<Answer> answer;
  // The form of the call is chosen at compile time, and the branches not taken are never
  // instantiated, so a route need only support one form. For example,
  // `provider_catalog_methods::route` takes the request alone and returns a task: the first test
  // fails and the second branch awaits it.
  if constexpr (requires { Route(request, server); }) {
    answer = co_await Route(request, std::move(server));
  } else if constexpr (is_task<decltype(Route(request))>) {
    answer = co_await Route(request);
  } else {
    answer = Route(request);
  }
  // There are two layers here: an empty optional means the route does not know the method, while
  // an error inside the answer is the route's own failure and passes through unchanged.
  if (!answer) co_return std::unexpected(method_not_found());
  co_return std::move(*answer);
}

async::Task<Answer> steer_session(const IncomingRequest& request, SharedServerState server) {
  // Params that do not decode end the request here with the decoder's error, before any session is
  // touched.
  auto r = decode_custom_params<SteerSessionRequest>(request.params);
  if (!r) co_return std::unexpected(std::move(r.error()));
  // `steer` gets a reference to the state; the `server` parameter, held in this coroutine until
  // the await ends, keeps that state alive.
  co_return co_await steer(*server, std::move(*r));
}

async::Task<Answer> list_slash_commands(const IncomingRequest& request, SharedServerState server) {
  co_return co_await list_slash_commands_method(*server, json::Node(params_or_null(request)));
}

async::Task<Answer> huggingface_search(const IncomingRequest& request, SharedServerState server) {
  co_return co_await local_inference::route_huggingface_search(std::move(server), json::Node(params_or_null(request)));
}

// Local inference is not available: each row decodes its record, then refuses.
async::Task<Answer> local_inference_refusal(const IncomingRequest& request, SharedServerState) {
  // Ten rows share this handler, so the method name is passed on to tell them apart. No path
  // returns a value: the result is either the refusal or "Method not found".
  if (auto refused = local_inference::refuse_request(request.method, json::Node(params_or_null(request)))) {
    co_return std::unexpected(std::move(*refused));
  }
  co_return std::unexpected(method_not_found());
}

// One pointer per subject keeps the table short. A pointer may serve several groups of rows:
// `extensions` handles both the "session/extensions/" and the "config/extensions/" names.
constexpr auto extensions = &family<extension_methods::route>;
constexpr auto tools = &family<tool_methods::route>;
constexpr auto apps = &family<app_methods::route>;
constexpr auto prompts = &family<prompt_methods::route>;
constexpr auto mentions = &family<agent_mentions::route>;
constexpr auto catalog = &family<provider_catalog_methods::route>;
constexpr auto providers = &family<provider_methods::route>;
constexpr auto sessions = &family<session_methods::route>;
constexpr auto recipes = &family<recipe_methods::route>;
constexpr auto schedules = &family<schedule_methods::route>;
constexpr auto config = &family<config_methods::route>;
constexpr auto diagnostics = &family<diagnostics_method::route>;
constexpr auto onboarding = &family<onboarding_import::route>;
constexpr auto dictation_models = &family<dictation::route>;

// Adjacent string literals are joined by the compiler, so P "tools/list" becomes
// "_tovan/unstable/tools/list". The macro is undefined right after the table so that such a short
// name does not reach later code.
#define P "_tovan/unstable/"

// Every method of the program's own family, grouped by subject. A name is matched whole
// and exactly; any other name is "Method not found".
constexpr Row kMethods[] = {
    // Sessions
    {P "session/extensions/add", extensions},
    {P "session/extensions/remove", extensions},
    {P "session/working-dir/update", sessions},
    {P "session/system-prompt/set", sessions},
    {P "session/steer", steer_session},
    {P "session/extensions/list", extensions},
    {P "session/export", sessions},
    {P "session/import", sessions},
    {P "session/share/nostr", sessions},
    {P "session/info", sessions},
    {P "session/conversation/truncate", sessions},
    {P "session/project/update", sessions},
    {P "session/rename", sessions},
    {P "session/archive", sessions},
    {P "session/unarchive", sessions},
    // Tools and resources
    {P "tools/list", tools},
    {P "tools/permissions/set", tools},
    {P "tools/call", tools},
    {P "resources/read", tools},
    // MCP apps
    {P "apps/list", apps},
    {P "apps/export", apps},
    {P "apps/import", apps},
    {P "apps/delete", apps},
    // Diagnostics
    {P "diagnostics/get", diagnostics},
    // Prompts
    {P "config/prompts/list", prompts},
    {P "config/prompts/get", prompts},
    {P "config/prompts/save", prompts},
    {P "config/prompts/reset", prompts},
    // Extensions in the configuration
    {P "config/extensions/list", extensions},
    {P "config/extensions/add", extensions},
    {P "config/extensions/remove", extensions},
    {P "config/extensions/set-enabled", extensions},
    // Providers
    {P "providers/list", providers},
    {P "providers/supported-models/list", providers},
    {P "providers/catalog/list", catalog},
    {P "providers/setup/catalog/list", catalog},
    {P "providers/catalog/template", catalog},
    {P "providers/custom/create", providers},
    {P "providers/custom/read", providers},
    {P "providers/custom/update", providers},
    {P "providers/custom/delete", providers},
    {P "providers/inventory/refresh", providers},
    {P "providers/readiness/check", providers},
    {P "providers/config/read", providers},
    {P "providers/config/status", providers},
    {P "providers/config/save", providers},
    {P "providers/config/delete", providers},
    {P "providers/config/authenticate", providers},
    {P "providers/secrets/list", providers},
    {P "providers/secrets/delete", providers},
    {P "providers/canonical-model-info", providers},
    // Preferences, configuration values and defaults
    {P "preferences/read", config},
    {P "preferences/save", config},
    {P "config/read", config},
    {P "config/upsert", config},
    {P "config/remove", config},
    {P "config/read-all", config},
    {P "defaults/read", config},
    {P "defaults/save", config},
    {P "defaults/clear", config},
    // Onboarding import
    {P "onboarding/import/scan", onboarding},
    {P "onboarding/import/apply", onboarding},
    // Recipes
    {P "recipes/encode", recipes},
    {P "recipes/decode", recipes},
    {P "recipes/scan", recipes},
    {P "recipes/list", recipes},
    {P "recipes/delete", recipes},
    {P "recipes/schedule", recipes},
    {P "recipes/slash-command", recipes},
    {P "recipes/save", recipes},
    {P "recipes/parse", recipes},
    {P "recipes/to-yaml", recipes},
    // Schedules
    {P "schedules/list", schedules},
    {P "schedules/sessions/list", schedules},
    {P "schedules/create", schedules},
    {P "schedules/delete", schedules},
    {P "schedules/pause", schedules},
    {P "schedules/unpause", schedules},
    {P "schedules/update", schedules},
    {P "schedules/run-now", schedules},
    {P "schedules/running-job/kill", schedules},
    {P "schedules/running-job/inspect", schedules},
    // Sources, agent mentions and slash commands
    {P "sources/create", source_methods::create_source},
    {P "sources/list", source_methods::list_sources},
    {P "agent-mentions/list", mentions},
    {P "slash-commands/list", list_slash_commands},
    {P "sources/update", source_methods::update_source},
    {P "sources/delete", source_methods::delete_source},
    {P "sources/export", source_methods::export_source},
    {P "sources/import", source_methods::import_sources},
    // Dictation
    {P "dictation/transcribe", dictation_models},
    {P "dictation/config", dictation_models},
    {P "dictation/models/list", dictation_models},
    {P "dictation/models/download", dictation_models},
    {P "dictation/models/download/progress", dictation_models},
    {P "dictation/models/cancel", dictation_models},
    {P "dictation/models/delete", dictation_models},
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

// Adding or dropping a row stops the build until this number is changed too. It counts rows only
// and does not notice a repeated name; names must be unique, because the lookup returns a single
// row.
static_assert(std::size(kMethods) == 108);

// The rows by name, for the lookup.
const std::array<Row, std::size(kMethods)>& sorted_rows() {
  // Built on the first call and only read afterwards. The language guarantees that a local static
  // is initialised once, even when several threads arrive together.
  static const auto rows = [] {
    std::array<Row, std::size(kMethods)> out{};
    std::copy(std::begin(kMethods), std::end(kMethods), out.begin());
    // This must stay the same ordering that `find_handler` searches with, or the binary search
    // would miss rows that exist.
    std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.method < b.method; });
    return out;
  }();
  return rows;
}

// Returns null for an unknown name, which the caller must test before calling.
Handler find_handler(std::string_view method) {
  const auto& rows = sorted_rows();
  auto it = std::lower_bound(rows.begin(), rows.end(), method,
                             [](const Row& row, std::string_view name) { return row.method < name; });
  // The search gives the first row not less than the name, which need not be equal to it:
  // "_tovan/unstable/tools" lands on "_tovan/unstable/tools/call" and is rejected here. The end
  // check comes first because a name after the last row leaves nothing to read.
  if (it == rows.end() || it->method != method) return nullptr;
  return it->handler;
}

}  // namespace

// The request is taken by value so that it lives in this coroutine; handlers receive it by
// reference and may suspend while they use it.
async::Task<void> run_custom_request(IncomingRequest request, SharedServerState server) {
  // Starting from the error means that a name without a handler needs no branch of its own and is
  // logged and answered like any other failure.
  std::expected<Value, Error> answer = std::unexpected(method_not_found());
  if (Handler handler = find_handler(request.method)) answer = co_await handler(request, std::move(server));
  if (answer) {
    (void)co_await request.responder.respond(std::move(*answer));
    // Leaves before the error path, so a request gets one answer.
    co_return;
  }
  // Logged before the answer is sent, because the next statement moves the error away.
  log::error(target, "ACP custom request failed", {{"method", request.method}, {"error", answer.error().display()}});
  (void)co_await request.responder.respond_error(std::move(answer.error()));
}

}  // namespace tovan::acp::server::custom_dispatch
