/*
 * Answers the requests of a built-in server. handle_request() takes initialize aside, checks the
 * revision and capabilities named in "_meta", and works out which revision and client capabilities
 * apply, falling back to what the connection stored at initialize. dispatch() then picks the
 * answer by method name, with call_tool() running the tool handlers. On the way back
 * handle_request() fits the answer to the revision by adding or removing "resultType" and
 * translating an error code. The server is only read here; the Connection is the state that lasts
 * between requests, and a mutex guards it.
 */
#include "tovan/mcp_builtin/request_frame.hpp"

#include <array>

#include <tovan/log/log.hpp>
#include <tovan/mcp_builtin/log_target.hpp>

namespace tovan::mcp_builtin {

namespace {

// The dates are written year first, so plain string comparison with < and >= puts revisions in
// time order.
constexpr std::array<std::string_view, 5> versions{"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                   "2026-07-28"};

bool is_known(std::string_view v) {
  for (auto k : versions) {
    if (k == v) return true;
  }
  return false;
}

Json versions_value() {
  Json out = Json::array();
  for (auto v : versions) out.push_back(v);
  return out;
}

// One static object, so that functions can return a reference to it when a request has no usable
// object.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

const Json& meta_object(const std::optional<Json>& params) {
  const Json& meta = mcp::meta_of(params);
  return meta.is_object() ? meta : empty_object();
}

std::optional<std::string> meta_version(const Json& meta) {
  auto it = meta.find(meta_protocol_version);
  if (it == meta.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Absent, null and object all pass; a value such as true or [] does not.
bool optional_object(const Json& caps, std::string_view key) {
  auto it = caps.find(key);
  return it == caps.end() || it->is_null() || it->is_object();
}

// Client capabilities: an object whose known members have their protocol shapes.
bool valid_client_capabilities(const Json& caps) {
  if (!caps.is_object()) return false;
  for (auto key : {"experimental", "sampling", "elicitation", "extensions", "tasks", "roots"}) {
    if (!optional_object(caps, key)) return false;
  }
  if (auto roots = caps.find("roots"); roots != caps.end() && roots->is_object()) {
    if (auto lc = roots->find("listChanged"); lc != roots->end() && !lc->is_null() && !lc->is_boolean()) return false;
  }
  if (auto ex = caps.find("experimental"); ex != caps.end() && ex->is_object()) {
    // {"experimental":{"a":{}}} passes, {"experimental":{"a":1}} does not.
    for (const auto& [k, v] : ex->items()) {
      if (!v.is_object()) return false;
    }
  }
  return true;
}

std::optional<Json> meta_capabilities(const Json& meta) {
  auto it = meta.find(meta_client_capabilities);
  if (it == meta.end() || !valid_client_capabilities(*it)) return std::nullopt;
  return *it;
}

ErrorObject not_found(std::string_view method) { return ErrorObject{-32601, std::string(method), {}}; }

ErrorObject invalid_params(std::string message) { return ErrorObject{-32602, std::move(message), {}}; }

// The key alone declares tasks; its value is not looked at.
bool declares_tasks(const Json& caps) {
  if (!caps.is_object()) return false;
  auto ex = caps.find("extensions");
  return ex != caps.end() && ex->is_object() && ex->contains("io.modelcontextprotocol/tasks");
}

ErrorObject missing_tasks_capability() {
  Json required = Json::object();
  required["extensions"]["io.modelcontextprotocol/tasks"] = Json::object();
  Json data = Json::object();
  data["requiredCapabilities"] = std::move(required);
  return ErrorObject{-32021, "Missing required client capability", std::move(data)};
}

std::expected<Json, ErrorObject> initialize_answer(const BuiltinServer& server, Connection& connection,
                                                   const mcp::Request& request) {
  auto params = mcp::read_record<mcp::InitializeRequestParams>(request.params);
  if (!params) return std::unexpected(invalid_params(params.error().text()));
  std::string agreed = params->protocol_version;
  // A known revision that needs per-request "_meta" cannot be agreed here: 2026-07-28 falls back
  // to 2025-11-25 just as an unknown one does, while 2025-03-26 is kept.
  if (!(agreed < per_request_version && is_known(agreed))) {
    log::debug(kLogTarget, "client requested a protocol version unavailable over initialize; falling back to server default",
               {{"requested", agreed}});
    agreed = std::string(default_protocol_version);
  }
  connection.set_initialize(*params);
  Json answer = Json::object();
  answer["protocolVersion"] = agreed;
  answer["capabilities"] = server.capabilities;
  answer["serverInfo"] = server.implementation();
  answer["instructions"] = server.instructions;
  return answer;
}

std::expected<Json, ErrorObject> call_tool(const BuiltinServer& server, const mcp::Request& request,
                                           const Json& meta) {
  auto params = mcp::read_record<mcp::CallToolParams>(request.params);
  if (!params) return std::unexpected(invalid_params(params.error().text()));
  const ToolRoute* route = server.tools.find(params->name);
  if (route == nullptr) return std::unexpected(invalid_params("tool not found"));
  // Arguments that are absent or not an object become {}. The copy lives until the handler
  // returns, and ToolCall only refers to it, to the name and to meta, so a handler must copy what
  // it keeps longer.
  const Json arguments = params->arguments && params->arguments->is_object() ? *params->arguments : Json::object();
  ToolOutcome outcome = route->handler(ToolCall{params->name, arguments, meta});
  if (outcome) return std::move(*outcome);
  ErrorObject& error = outcome.error();
  constexpr std::string_view prefix = "failed to deserialize parameters:";
  // decode_arguments() puts this text before its error, and such a failure turns into a result
  // with isError true. Another -32602 from a handler stays a protocol error.
  if (error.code == -32602 && std::string_view(error.message).starts_with(prefix)) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = error.message;
    Json result = Json::object();
    result["content"] = Json::array({std::move(item)});
    result["isError"] = true;
    return result;
  }
  return std::unexpected(std::move(error));
}

std::expected<Json, ErrorObject> dispatch(const BuiltinServer& server, const mcp::Request& request,
                                          const Json& meta, bool new_protocol,
                                          const std::optional<Json>& client_caps) {
  const std::string& m = request.method;
  if (m == "ping") {
    // Requests under the per-request revision have no ping; the answer is -32601 with the method
    // name as its message.
    if (new_protocol) return std::unexpected(not_found("ping"));
    return Json::object();
  }
  if (m == "server/discover") {
    Json out = Json::object();
    out["supportedVersions"] = versions_value();
    out["capabilities"] = server.capabilities;
    out["instructions"] = server.instructions;
    out["ttlMs"] = 0;
    out["cacheScope"] = "private";
    out["_meta"]["io.modelcontextprotocol/serverInfo"] = server.implementation();
    return out;
  }
  if (m == "completion/complete") return Json{{"completion", Json{{"values", Json::array()}}}};
  if (m == "prompts/list") return Json{{"prompts", Json::array()}};
  if (m == "resources/templates/list") return Json{{"resourceTemplates", Json::array()}};
  if (m == "resources/list") {
    return Json{{"resources", server.resources && server.resources->list ? server.resources->list() : Json::array()}};
  }
  if (m == "resources/read") {
    if (!server.resources || !server.resources->read) return std::unexpected(not_found(m));
    const Json& params = request.params ? *request.params : empty_object();
    // find() runs only on an object; absent params, params of another type and a uri that is not a
    // string all end in the same -32602.
    auto uri = params.is_object() ? params.find("uri") : params.end();
    if (!params.is_object() || uri == params.end() || !uri->is_string()) {
      return std::unexpected(invalid_params("missing field `uri`"));
    }
    const std::string text = uri->get<std::string>();
    auto read = server.resources->read(text);
    if (!read) return std::unexpected(ErrorObject{-32600, "Unknown resource URI: " + text, {}});
    return std::move(*read);
  }
  if (m == "tools/list") {
    Json out = Json::object();
    out["tools"] = server.tools.list();
    if (new_protocol) {
      out["ttlMs"] = 0;
      out["cacheScope"] = "public";
    }
    return out;
  }
  if (m == "tools/call") return call_tool(server, request, meta);
  if (m == "tasks/get" || m == "tasks/update" || m == "tasks/cancel") {
    // All three methods end in an error. A server that declares tasks first asks the client for
    // the capability (-32021); otherwise the method is reported as not found.
    if (declares_tasks(server.capabilities) && !(client_caps && declares_tasks(*client_caps))) {
      return std::unexpected(missing_tasks_capability());
    }
    return std::unexpected(not_found(m));
  }
  return std::unexpected(not_found(m));
}

}  // namespace

std::span<const std::string_view> known_protocol_versions() { return versions; }

void Connection::set_initialize(mcp::InitializeRequestParams params) {
  std::lock_guard lock(mutex_);
  initialize_ = std::move(params);
}

// Returns a copy, so the caller reads it without holding the lock.
std::optional<mcp::InitializeRequestParams> Connection::initialize() const {
  std::lock_guard lock(mutex_);
  return initialize_;
}

std::string missing_meta_fields(const Json& meta) {
  std::string missing;
  // Only the type of the revision is checked here; whether it is known is for handle_request().
  // With both fields bad the text is the two keys joined by a comma and a space.
  if (!meta_version(meta)) missing += meta_protocol_version;
  if (!meta_capabilities(meta)) {
    if (!missing.empty()) missing += ", ";
    missing += meta_client_capabilities;
  }
  return missing;
}

std::expected<Json, ErrorObject> handle_request(const BuiltinServer& server, Connection& connection,
                                                const mcp::Request& request) {
  if (request.method == "initialize") return initialize_answer(server, connection, request);
  const Json& meta = meta_object(request.params);
  const auto named = meta_version(meta);
  // Comes before the missing-field check, so an unknown revision gets -32022 and the supported
  // list even when the capabilities are missing too.
  if (named && !is_known(*named)) {
    Json data = Json::object();
    data["requested"] = *named;
    data["supported"] = versions_value();
    return std::unexpected(ErrorObject{-32022, "Unsupported protocol version", std::move(data)});
  }
  // Only discovery and requests that name a per-request revision must carry the rest.
  if (request.method == "server/discover" || (named && *named >= per_request_version)) {
    if (auto missing = missing_meta_fields(meta); !missing.empty()) {
      return std::unexpected(invalid_params("request _meta is missing or has malformed required fields: " + missing));
    }
  }
  const auto init = connection.initialize();
  // The revision named by the request wins over the one stored at initialize. With neither, the
  // request is handled as an older one.
  std::optional<std::string> negotiated = named;
  if (!negotiated && init) negotiated = init->protocol_version;
  const bool new_protocol = negotiated && *negotiated >= per_request_version;
  std::optional<Json> client_caps = meta_capabilities(meta);
  // Capabilities from initialize stand in only when the request brings no valid ones and the
  // connection is not marked per-request.
  if (!client_caps && !connection.per_request() && init) client_caps = init->capabilities;

  auto answer = dispatch(server, request, meta, new_protocol, client_caps);
  if (!answer) {
    // The per-request revision reports -32602 where older ones keep -32002.
    if (new_protocol && answer.error().code == -32002) answer.error().code = -32602;
    return answer;
  }
  const auto kind = answer->is_object() ? answer->find("resultType") : answer->end();
  // Returned as it is for a new client, ahead of the step below that would overwrite the value
  // with "complete".
  if (kind != answer->end() && *kind == "input_required") {
    // An older client could not answer the server's questions: the call is refused.
    if (!new_protocol) {
      return std::unexpected(
          ErrorObject{-32600, "InputRequiredResult requires negotiated protocol version 2026-07-28 or newer", {}});
    }
    return answer;
  }
  if (answer->is_object()) {
    if (new_protocol) {
      (*answer)["resultType"] = "complete";
    } else if (auto rt = answer->find("resultType"); rt != answer->end() && *rt == "complete") {
      // For older revisions only "complete" is taken out; another value stays in the answer.
      answer->erase(rt);
    }
  }
  return answer;
}

}  // namespace tovan::mcp_builtin
