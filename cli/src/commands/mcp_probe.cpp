#include "tovan/cli/commands/mcp_probe.hpp"

#include <boost/asio/this_coro.hpp>
#include <array>
#include <boost/url/parse.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>

#include <csignal>

#include "tovan/async/cancelled_at_scope_end.hpp"
#include "tovan/async/termination_signal.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/base/text.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/tovan_mode.hpp"
#include "tovan/extension_manager/client_profile.hpp"
#include "tovan/extension_manager/extension_manager.hpp"
#include "tovan/json/codec.hpp"
#include "tovan/json/object_reader.hpp"
#include "tovan/json/variant.hpp"
#include "tovan/mcp_client/elicitation.hpp"
#include <cstdlib>
#include "tovan/mcp_oauth/mcp_oauth_flow.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/os/exit_removal.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/extension_strings.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli {

namespace {

constexpr std::array<std::string_view, 4> kStepActions = {"listTools", "listPrompts", "listResources", "callTool"};
constexpr std::array<std::string_view, 4> kAnswerActions = {"accept", "acceptSchemaDefaults", "decline", "cancel"};

json::Result<McpProbeStep> read_step(const json::Node& node) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "action", "internally tagged enum McpProbeStep", kStepActions));
  switch (tagged.variant) {
    // The list steps take nothing more; other members are ignored.
    case 0: return McpProbeStep{McpProbeStep::ListTools{}};
    case 1: return McpProbeStep{McpProbeStep::ListPrompts{}};
    case 2: return McpProbeStep{McpProbeStep::ListResources{}};
    default: {
      auto r = tagged.fields("struct variant McpProbeStep::CallTool");
      McpProbeStep::CallTool call;
      call.name = r.required<std::string>("name");
      call.arguments = r.defaulted<std::optional<Json>>("arguments", std::nullopt, &json::object_value);
      return r.finish(McpProbeStep{std::move(call)});
    }
  }
}

json::Result<std::vector<McpProbeStep>> read_steps(const json::Node& node) { return json::decode_list(node, read_step); }

json::Result<McpProbeElicitation> read_answer(const json::Node& node) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "action", "internally tagged enum McpProbeElicitation", kAnswerActions));
  switch (tagged.variant) {
    case 0: {
      auto r = tagged.fields("struct variant McpProbeElicitation::Accept");
      McpProbeElicitation::Accept accept{r.required("content", &json::any_value)};
      return r.finish(McpProbeElicitation{std::move(accept)});
    }
    case 1: return McpProbeElicitation{McpProbeElicitation::AcceptSchemaDefaults{}};
    case 2: return McpProbeElicitation{McpProbeElicitation::Decline{}};
    default: return McpProbeElicitation{McpProbeElicitation::Cancel{}};
  }
}

struct OAuthSettings {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_metadata_url;
};

json::Result<OAuthSettings> read_oauth(const json::Node& node) {
  json::ObjectReader r(node, "struct OAuthFlowConfig");
  OAuthSettings out;
  out.client_id = r.optional<std::string>("clientId");
  out.client_secret = r.optional<std::string>("clientSecret");
  out.client_metadata_url = r.optional<std::string>("clientMetadataUrl");
  return r.finish(std::move(out));
}

// An object, or the array form with the four members in their declared order.
json::Result<McpProbeScript> read_script_record(const json::Node& node) {
  json::ObjectReader r(node, "struct McpProbeScript");
  McpProbeScript script;
  script.steps = r.defaulted<std::vector<McpProbeStep>>("steps", {}, read_steps);
  script.elicitation = r.optional("elicitation", read_answer);
  auto oauth = r.defaulted<OAuthSettings>("oauth", {}, read_oauth);
  script.protocol_version = r.optional<std::string>("protocolVersion");
  script.client_id = std::move(oauth.client_id);
  script.client_secret = std::move(oauth.client_secret);
  script.client_metadata_url = std::move(oauth.client_metadata_url);
  return r.finish(std::move(script));
}

class ScriptedElicitation final : public mcp_client::ElicitationDelegate {
public:
  explicit ScriptedElicitation(McpProbeElicitation answer) : answer_(std::move(answer)) {}
  std::expected<Json, mcp::ErrorObject> elicit(const Json& params) override {
    return answer_.respond(params);
  }

private:
  McpProbeElicitation answer_;
};

Result<std::string> read_script(const std::string& source) {
  std::string text;
  if (source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(source, std::ios::binary);
    std::error_code ec;
    if (!file || std::filesystem::is_directory(source, ec)) return fail(std::strerror(errno ? errno : EIO));
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  if (!base::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

bool is_http_url(const std::string& text) {
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url) return false;
  const std::string scheme = base::ascii_lower(url->scheme());
  return scheme == "http" || scheme == "https";
}

Error mcp_failure(const mcp::ErrorObject& e) { return Error(e.display()); }

}  // namespace

Json McpProbeElicitation::respond(const Json& request) const {
  Json answer = Json::object();
  if (const auto* accept = std::get_if<Accept>(&value)) {
    answer["action"] = "accept";
    answer["content"] = accept->content;
  } else if (std::holds_alternative<AcceptSchemaDefaults>(value)) {
    Json content = Json::object();
    if (request.is_object()) {
      auto schema = request.find("requestedSchema");
      if (schema != request.end() && schema->is_object()) {
        auto props = schema->find("properties");
        if (props != schema->end() && props->is_object()) {
          for (const auto& [name, property] : props->items()) {
            if (property.is_object() && property.contains("default")) content[name] = property["default"];
          }
        }
      }
    }
    answer["action"] = "accept";
    answer["content"] = std::move(content);
  } else if (std::holds_alternative<Decline>(value)) {
    answer["action"] = "decline";
  } else {
    answer["action"] = "cancel";
  }
  return answer;
}

McpProbeScript McpProbeScript::default_script() {
  McpProbeScript s;
  s.steps = {McpProbeStep{McpProbeStep::ListTools{}}, McpProbeStep{McpProbeStep::ListPrompts{}},
             McpProbeStep{McpProbeStep::ListResources{}}};
  return s;
}

Result<McpProbeScript> McpProbeScript::parse(std::string_view text) {
  auto script = json::from_text_with(text, read_script_record);
  if (!script) return std::unexpected(json::to_error(script.error()));
  return std::move(*script);
}

namespace {

Result<McpProbeScript> load_script(const std::optional<std::string>& script_source) {
  if (!script_source) return McpProbeScript::default_script();
  TOVAN_TRY(auto text, read_script(*script_source));
  return McpProbeScript::parse(text);
}

Result<extension::ExtensionConfig> probed_extension(const std::string& extension) {
  extension::ExtensionConfig config = extension::StdioExtension{};
  if (is_http_url(extension)) {
    config = output::parse_http_extension_url(extension, 300);
  } else {
    auto stdio = output::parse_stdio_extension(extension);
    if (!stdio) return fail(stdio.error());
    config = std::move(*stdio);
  }
  std::visit([](auto& kind) { kind.name = "probe"; }, config.kind());
  return config;
}

std::shared_ptr<extension_manager::ExtensionManager> probe_extension_manager(const McpProbeScript& script) {
  extension_manager::ExtensionManager::Options options;
  options.client_options.protocol_version = script.protocol_version;
  // As for an ordinary agent, which is no command-line one: MCP-app interfaces are offered
  // and a UI tool's call carries its resource read.
  options.default_app_support = extension_manager::app_interfaces_for(std::nullopt, false);
  options.client_options.apps_ui = options.default_app_support;
  // The script's client settings go to the sign-in alone, never into the environment a
  // probed stdio server inherits.
  options.oauth_flow = mcp_oauth::make_mcp_oauth_flow(
      mcp_oauth::ClientSettings{script.client_id, script.client_secret, script.client_metadata_url});
  options.credential_store = mcp_oauth::stored_mcp_credentials;
  if (script.elicitation) {
    options.client_options.elicitation_handler = std::make_shared<ScriptedElicitation>(*script.elicitation);
  }
  return extension_manager::ExtensionManager::create(std::move(options));
}

// Ctrl+C or SIGTERM would end this process without a destructor: the server's whole
// process group goes first, then the signal takes its usual course.
async::Task<void> kill_servers_on_signal() {
  const int number = co_await async::wait_for_termination_signal();
  if (number == 0) co_return;
  os::kill_live_child_groups(SIGKILL);
  os::remove_exit_paths();
  std::signal(number, SIG_DFL);
  std::raise(number);
}

// A server that never answers is otherwise waited for in silence.
async::Task<void> handshake_notice() {
  co_await async::sleep_for(std::chrono::seconds(3));
  std::cerr << "Waiting for the MCP server to answer the handshake (its response to the opening request)...\n";
  std::cerr.flush();
}

// What the server does not declare is not asked for: its listing is empty.
bool declared(const std::optional<Json>& capabilities, const char* what) {
  if (!capabilities) return true;
  return capabilities->is_object() && capabilities->contains(what) && !(*capabilities)[what].is_null();
}

struct ProbeTarget {
  extension_manager::ExtensionManager& extensions;
  const std::string& session_id;
  const std::optional<Json>& capabilities;
};

async::Task<Result<Json>> list_tools(const ProbeTarget& target) {
  if (!declared(target.capabilities, "tools")) co_return mcp::ListToolsResult{}.to_value();
  auto listed = co_await target.extensions.extension_tools("probe", target.session_id, async::CancellationToken());
  if (!listed) co_return std::unexpected(mcp_failure(listed.error()));
  co_return listed->to_value();
}

async::Task<Result<Json>> list_prompts(const ProbeTarget& target) {
  if (!declared(target.capabilities, "prompts")) co_return Json::array();
  auto listed =
      co_await target.extensions.list_prompts_from_extension("probe", target.session_id, async::CancellationToken());
  if (!listed) co_return std::unexpected(mcp_failure(listed.error()));
  Json prompts = Json::array();
  for (const auto& p : *listed) prompts.push_back(p.value);
  co_return prompts;
}

async::Task<Result<Json>> list_resources(const ProbeTarget& target) {
  if (!declared(target.capabilities, "resources")) co_return mcp::ListResourcesResult{}.to_value();
  auto listed = co_await target.extensions.extension_resources("probe", target.session_id, async::CancellationToken());
  if (!listed) co_return std::unexpected(mcp_failure(listed.error()));
  co_return listed->to_value();
}

async::Task<Result<Json>> call_tool(const ProbeTarget& target, const McpProbeStep::CallTool& call) {
  std::error_code wd_ec;
  auto wd = std::filesystem::current_path(wd_ec);
  if (wd_ec) co_return fail(wd_ec.message());
  extension_manager::ToolInvocationContext context;
  context.session_id = target.session_id;
  context.working_dir = wd;
  context.tool_call_request_id = "mcp-probe-tool-call";
  // Named, not a braced temporary: g++ 12 destroys such an argument of a coroutine twice.
  mcp::CallToolParams params;
  params.name = "probe__" + call.name;
  params.arguments = call.arguments;
  auto dispatched = co_await target.extensions.dispatch_tool_call(std::move(params), std::move(context),
                                                                   async::CancellationToken(), std::nullopt, false);
  if (!dispatched) co_return std::unexpected(mcp_failure(dispatched.error()));
  auto outcome = co_await std::move(dispatched->result);
  if (!outcome) co_return std::unexpected(mcp_failure(outcome.error()));
  co_return outcome->to_value();
}

// One step's record: its action, the tool's name for a call, and what the server answered.
async::Task<Result<Json>> run_step(const ProbeTarget& target, const McpProbeStep& step) {
  Json record = Json::object();
  Result<Json> result;
  if (std::holds_alternative<McpProbeStep::ListTools>(step.value)) {
    record["action"] = "listTools";
    result = co_await list_tools(target);
  } else if (std::holds_alternative<McpProbeStep::ListPrompts>(step.value)) {
    record["action"] = "listPrompts";
    result = co_await list_prompts(target);
  } else if (std::holds_alternative<McpProbeStep::ListResources>(step.value)) {
    record["action"] = "listResources";
    result = co_await list_resources(target);
  } else {
    const auto& call = std::get<McpProbeStep::CallTool>(step.value);
    record["action"] = "callTool";
    record["name"] = call.name;
    result = co_await call_tool(target, call);
  }
  TOVAN_CO_TRY_VOID(result);
  record["result"] = std::move(*result);
  co_return record;
}

async::Task<Result<Json>> run_steps(extension_manager::ExtensionManager& extensions, const McpProbeScript& script,
                                    const std::string& session_id) {
  Json results = Json::array();
  const auto capabilities = co_await extensions.server_capabilities("probe");
  const ProbeTarget target{extensions, session_id, capabilities};
  for (const auto& step : script.steps) {
    TOVAN_CO_TRY(auto record, co_await run_step(target, step));
    results.push_back(std::move(record));
  }
  co_return results;
}

}  // namespace

async::Task<Result<void>> run_mcp_probe(std::string extension, std::optional<std::string> script_source) {
  TOVAN_CO_TRY(auto script, load_script(script_source));
  TOVAN_CO_TRY(auto config, probed_extension(extension));

  auto& settings = config::Config::global();
  const auto mode = config::get_tovan_mode(settings);
  auto extensions = probe_extension_manager(script);

  TOVAN_CO_TRY(auto sessions, process_session_manager());
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) co_return fail(ec.message());
  auto session = co_await sessions->create_session(cwd, "MCP Probe", session_record::SessionType::Hidden,
                                                      mode ? *mode : provider::TovanMode::Auto);
  if (!session) co_return std::unexpected(to_error(session.error()));
  const std::string session_id = session->id;

  auto executor = co_await boost::asio::this_coro::executor;
  const async::CancelledAtScopeEnd on_signal(async::spawn(executor, kill_servers_on_signal(), "mcp probe signals"));
  auto notice = async::spawn(executor, handshake_notice(), "mcp probe handshake notice");
  auto started = co_await extensions->add_extension(config, cwd, std::nullopt, session_id);
  notice.cancel();
  if (!started) {
    co_await extensions->shutdown_all();
    co_return fail(started.error().display());
  }

  // Every way out after the start closes the server first.
  auto results = co_await run_steps(*extensions, script, session_id);
  co_await extensions->shutdown_all();
  TOVAN_CO_TRY_VOID(results);

  Json report = Json::object();
  report["results"] = std::move(*results);
  auto& out = *output::console().out;
  out << report.dump(2) << '\n';
  out.flush();
  co_return Result<void>{};
}

}  // namespace tovan::cli
