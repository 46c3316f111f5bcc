#include "tovan/cli/commands/mcp_probe.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>

#include <csignal>

#include "tovan/async/termination_signal.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/base/text.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/tovan_mode.hpp"
#include "tovan/extension_manager/client_profile.hpp"
#include "tovan/extension_manager/extension_manager.hpp"
#include "tovan/mcp_client/elicitation.hpp"
#include <cstdlib>
#include "tovan/output/console.hpp"
#include "tovan/oauth/mcp_oauth_flow.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/output/extension_strings.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::cli {

namespace {

using json::Value;

Result<std::optional<std::string>> optional_string(const Value& object, const char* key, std::string_view where) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("invalid type: expected a string for `") + key + "` in " + std::string(where));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> action_of(const Value& object, std::string_view where) {
  if (!object.is_object()) return fail("invalid type: expected " + std::string(where) + " to be an object");
  auto it = object.find("action");
  if (it == object.end()) return fail("missing field `action` in " + std::string(where));
  if (!it->is_string()) return fail("invalid type: expected `action` to be a string in " + std::string(where));
  return it->get<std::string>();
}

Result<McpProbeStep> decode_step(const Value& v) {
  auto action = action_of(v, "step");
  if (!action) return std::unexpected(action.error());
  if (*action == "listTools") return McpProbeStep{McpProbeStep::ListTools{}};
  if (*action == "listPrompts") return McpProbeStep{McpProbeStep::ListPrompts{}};
  if (*action == "listResources") return McpProbeStep{McpProbeStep::ListResources{}};
  if (*action == "readResource") {
    auto uri = optional_string(v, "uri", "readResource");
    if (!uri) return std::unexpected(uri.error());
    if (!*uri) return fail("missing field `uri` in readResource");
    return McpProbeStep{McpProbeStep::ReadResource{std::move(**uri)}};
  }
  if (*action == "callTool") {
    auto name = optional_string(v, "name", "callTool");
    if (!name) return std::unexpected(name.error());
    if (!*name) return fail("missing field `name` in callTool");
    McpProbeStep::CallTool call{std::move(**name), std::nullopt};
    if (auto it = v.find("arguments"); it != v.end() && !it->is_null()) {
      if (!it->is_object()) return fail("invalid type: expected `arguments` to be an object in callTool");
      call.arguments = *it;
    }
    return McpProbeStep{std::move(call)};
  }
  return fail("unknown variant `" + *action + "`, expected one of `listTools`, `listPrompts`, `listResources`, `readResource`, `callTool`");
}

Result<McpProbeElicitation> decode_elicitation(const Value& v) {
  auto action = action_of(v, "elicitation");
  if (!action) return std::unexpected(action.error());
  if (*action == "accept") {
    auto it = v.find("content");
    if (it == v.end()) return fail("missing field `content` in elicitation accept");
    return McpProbeElicitation{McpProbeElicitation::Accept{*it}};
  }
  if (*action == "acceptSchemaDefaults") return McpProbeElicitation{McpProbeElicitation::AcceptSchemaDefaults{}};
  if (*action == "decline") return McpProbeElicitation{McpProbeElicitation::Decline{}};
  if (*action == "cancel") return McpProbeElicitation{McpProbeElicitation::Cancel{}};
  return fail("unknown variant `" + *action + "`, expected one of `accept`, `acceptSchemaDefaults`, `decline`, `cancel`");
}

class ScriptedElicitation final : public mcp_client::ElicitationDelegate {
public:
  explicit ScriptedElicitation(McpProbeElicitation answer) : answer_(std::move(answer)) {}
  std::expected<mcp::Value, mcp::ErrorObject> elicit(const mcp::Value& params) override {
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

Value McpProbeElicitation::respond(const Value& request) const {
  Value answer = Value::object();
  if (const auto* accept = std::get_if<Accept>(&value)) {
    answer["action"] = "accept";
    answer["content"] = accept->content;
  } else if (std::holds_alternative<AcceptSchemaDefaults>(value)) {
    Value content = Value::object();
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
  auto doc = json::Document::parse(text, {.positions = true});
  if (!doc) return fail(doc.error().text());
  if (!doc->shadowed().empty()) return fail("duplicate field in probe script");
  const Value& root = doc->value();
  if (!root.is_object()) return fail("invalid type: expected the probe script to be an object");
  McpProbeScript script;
  if (auto it = root.find("steps"); it != root.end() && !it->is_null()) {
    if (!it->is_array()) return fail("invalid type: expected `steps` to be an array");
    for (const auto& step : *it) {
      auto decoded = decode_step(step);
      if (!decoded) return std::unexpected(decoded.error());
      script.steps.push_back(std::move(*decoded));
    }
  }
  if (auto it = root.find("elicitation"); it != root.end() && !it->is_null()) {
    auto decoded = decode_elicitation(*it);
    if (!decoded) return std::unexpected(decoded.error());
    script.elicitation = std::move(*decoded);
  }
  if (auto it = root.find("oauth"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) return fail("invalid type: expected `oauth` to be an object");
    auto id = optional_string(*it, "clientId", "oauth");
    auto secret = optional_string(*it, "clientSecret", "oauth");
    auto url = optional_string(*it, "clientMetadataUrl", "oauth");
    if (!id) return std::unexpected(id.error());
    if (!secret) return std::unexpected(secret.error());
    if (!url) return std::unexpected(url.error());
    script.client_id = *id;
    script.client_secret = *secret;
    script.client_metadata_url = *url;
  }
  auto version = optional_string(root, "protocolVersion", "probe script");
  if (!version) return std::unexpected(version.error());
  script.protocol_version = *version;
  return script;
}

async::Task<Result<void>> run_mcp_probe(std::string extension, std::optional<std::string> script_source) {
  McpProbeScript script = McpProbeScript::default_script();
  if (script_source) {
    auto text = read_script(*script_source);
    if (!text) co_return std::unexpected(text.error());
    auto parsed = McpProbeScript::parse(*text);
    if (!parsed) co_return std::unexpected(parsed.error());
    script = std::move(*parsed);
  }

  extension::ExtensionConfig config = extension::StdioExtension{};
  if (is_http_url(extension)) {
    config = output::parse_http_extension_url(extension, 300);
  } else {
    auto stdio = output::parse_stdio_extension(extension);
    if (!stdio) co_return fail(stdio.error());
    config = std::move(*stdio);
  }
  std::visit([](auto& kind) { kind.name = "probe"; }, config.kind());

  auto& settings = config::Config::global();
  const auto mode = config::get_tovan_mode(settings);
  extension_manager::ExtensionManager::Options options;
  options.client_options.protocol_version = script.protocol_version;
  // As for an ordinary agent, which is no command-line one: MCP-app interfaces are offered
  // and a UI tool's call carries its resource read.
  options.default_app_support = extension_manager::app_interfaces_for(std::nullopt, false);
  options.client_options.apps_ui = options.default_app_support;
  // The script's client settings go to the sign-in alone, never into the environment a
  // probed stdio server inherits.
  options.oauth_flow = oauth::make_mcp_oauth_flow(
      oauth::ClientSettings{script.client_id, script.client_secret, script.client_metadata_url});
  options.credential_store = oauth::stored_mcp_credentials;
  if (script.elicitation) {
    options.client_options.elicitation_handler = std::make_shared<ScriptedElicitation>(*script.elicitation);
  }
  auto extensions = extension_manager::ExtensionManager::create(std::move(options));

  auto sessions = process_session_manager();
  if (!sessions) co_return std::unexpected(sessions.error());
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) co_return fail(ec.message());
  auto session = co_await (*sessions)->create_session(cwd, "MCP Probe", session::SessionType::Hidden,
                                                      mode ? *mode : provider::TovanMode::Auto);
  if (!session) co_return std::unexpected(to_error(session.error()));
  const std::string session_id = session->id;

  // Ctrl+C or SIGTERM would end this process without a destructor: the server's whole
  // process group goes first, then the signal takes its usual course.
  auto executor = co_await boost::asio::this_coro::executor;
  auto on_signal = async::spawn(
      executor,
      []() -> async::Task<void> {
        const int number = co_await async::wait_for_termination_signal();
        if (number == 0) co_return;
        os::kill_live_child_groups(SIGKILL);
        std::signal(number, SIG_DFL);
        std::raise(number);
      }(),
      "mcp probe signals");
  struct StopWatching {
    async::TaskHandle handle;
    ~StopWatching() { handle.cancel(); }
  } stop_watching{on_signal};
  // A server that never answers is otherwise waited for in silence.
  auto notice = async::spawn(
      executor,
      []() -> async::Task<void> {
        co_await async::sleep_for(std::chrono::seconds(3));
        std::cerr << "Waiting for the MCP server to answer the handshake (its response to the opening request)...\n";
        std::cerr.flush();
      }(),
      "mcp probe handshake notice");
  auto started = co_await extensions->add_extension(config, cwd, std::nullopt, session_id);
  notice.cancel();
  if (!started) {
    co_await extensions->shutdown_all();
    co_return fail(started.error().display());
  }

  // Every way out after the start closes the server first.
  auto run_steps = [&]() -> async::Task<Result<Value>> {
    Value results = Value::array();
    for (const auto& step : script.steps) {
      Value record = Value::object();
      if (std::holds_alternative<McpProbeStep::ListTools>(step.value)) {
        record["action"] = "listTools";
        auto listed = co_await extensions->extension_tools("probe", session_id, async::CancellationToken());
        if (!listed) co_return std::unexpected(mcp_failure(listed.error()));
        record["result"] = listed->to_value();
      } else if (std::holds_alternative<McpProbeStep::ListPrompts>(step.value)) {
        record["action"] = "listPrompts";
        auto listed = co_await extensions->list_prompts_from_extension("probe", session_id, async::CancellationToken());
        if (!listed) co_return std::unexpected(mcp_failure(listed.error()));
        Value prompts = Value::array();
        for (const auto& p : *listed) prompts.push_back(p.value);
        record["result"] = std::move(prompts);
      } else if (std::holds_alternative<McpProbeStep::ListResources>(step.value)) {
        record["action"] = "listResources";
        auto listed = co_await extensions->extension_resources("probe", session_id, async::CancellationToken());
        if (!listed) co_return std::unexpected(mcp_failure(listed.error()));
        record["result"] = listed->to_value();
      } else if (const auto* read = std::get_if<McpProbeStep::ReadResource>(&step.value)) {
        record["action"] = "readResource";
        record["uri"] = read->uri;
        auto contents = co_await extensions->extension_resource("probe", read->uri, session_id, async::CancellationToken());
        if (!contents) co_return std::unexpected(mcp_failure(contents.error()));
        record["result"] = contents->to_value();
      } else {
        const auto& call = std::get<McpProbeStep::CallTool>(step.value);
        record["action"] = "callTool";
        record["name"] = call.name;
        std::error_code wd_ec;
        auto wd = std::filesystem::current_path(wd_ec);
        if (wd_ec) co_return fail(wd_ec.message());
        extension_manager::ToolInvocationContext context;
        context.session_id = session_id;
        context.working_dir = wd;
        context.tool_call_request_id = "mcp-probe-tool-call";
        // Named, not a braced temporary: g++ 12 destroys such an argument of a coroutine twice.
        mcp::CallToolParams params;
        params.name = "probe__" + call.name;
        params.arguments = call.arguments;
        auto dispatched = co_await extensions->dispatch_tool_call(std::move(params), std::move(context),
                                                                   async::CancellationToken(), std::nullopt, false);
        if (!dispatched) co_return std::unexpected(mcp_failure(dispatched.error()));
        auto outcome = co_await std::move(dispatched->result);
        if (!outcome) co_return std::unexpected(mcp_failure(outcome.error()));
        record["result"] = outcome->to_value();
      }
      results.push_back(std::move(record));
    }
    co_return results;
  };
  auto results = co_await run_steps();
  co_await extensions->shutdown_all();
  if (!results) co_return std::unexpected(results.error());

  Value report = Value::object();
  report["results"] = std::move(*results);
  auto& out = *output::console().out;
  out << report.dump(2) << '\n';
  out.flush();
  co_return Result<void>{};
}

}  // namespace tovan::cli
