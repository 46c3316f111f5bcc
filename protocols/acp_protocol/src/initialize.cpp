/*
 * Reads the initialize and authenticate requests from JSON and writes the initialize request and
 * its response as JSON. Each from_json pulls its members through one ObjectReader and returns what
 * finish gives, which is either the filled record or a failure. Some members are read leniently,
 * so a malformed value there counts as absent instead of failing the whole request. On the way
 * out, empty optional members get no key, while plain flags are written even when false.
 */
#include "tovan/acp_protocol/initialize.hpp"

#include <utility>

namespace tovan::acp_protocol {

namespace {

// A reader that never fails: a value that does not read gives none.
template <class F>
auto lenient(F decode) {
  // The value type is worked out from what decode returns, so the same wrapper fits a from_json
  // function and json::object_value. The lambda holds its own copy of decode and can outlive this
  // call.
  return [decode](const json::Node& node) -> json::Result<std::optional<typename std::invoke_result_t<F, const json::Node&>::value_type>> {
    auto r = decode(node);
    // The failure is dropped here and becomes a successful result holding an empty optional, so
    // the caller sees no error.
    if (!r) return std::nullopt;
    return std::optional(std::move(*r));
  };
}

// Reading an optional member with a lenient reader gives two layers: the outer one is empty when
// there is no member, the inner one when the value did not read. Both collapse to none, so a
// missing member and a malformed one look the same afterwards.
template <class T>
std::optional<T> flatten(std::optional<std::optional<T>> v) {
  return v ? std::move(*v) : std::nullopt;
}

// An empty meta leaves no "_meta" key at all, rather than a null.
void put_meta(Json& out, const std::optional<Json>& meta) {
  if (meta) out["_meta"] = *meta;
}

// A value that is set is written even if it is an empty object, because the presence of the key
// carries meaning for capabilities.
void put_present(Json& out, const char* key, const std::optional<Json>& v) {
  if (v) out[key] = *v;
}

}  // namespace

// The _meta here is read strictly. When this record is read as clientInfo, the whole decoder is
// wrapped in lenient, so a missing version drops the client info but does not fail the initialize
// request.
json::Result<Implementation> Implementation::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct Implementation");
  Implementation out;
  out.name = r.required<std::string>("name");
  out.title = r.optional<std::string>("title");
  out.version = r.required<std::string>("version");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

Json Implementation::to_value() const {
  Json out = Json::object();
  out["name"] = name;
  if (title) out["title"] = *title;
  out["version"] = version;
  put_meta(out, meta);
  return out;
}

json::Result<FileSystemCapabilities> FileSystemCapabilities::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct FileSystemCapabilities");
  FileSystemCapabilities out;
  out.read_text_file = r.defaulted<bool>("readTextFile", false);
  out.write_text_file = r.defaulted<bool>("writeTextFile", false);
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

// ClientCapabilities reads this record leniently as a whole, so one bad member costs both: with
// "form": {} and "url": 5 the elicitation capability ends up empty, form included.
json::Result<ElicitationCapabilities> ElicitationCapabilities::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ElicitationCapabilities");
  ElicitationCapabilities out;
  out.form = r.optional("form", json::object_value);
  out.url = r.optional("url", json::object_value);
  return r.finish(std::move(out));
}

json::Result<ClientCapabilities> ClientCapabilities::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ClientCapabilities");
  ClientCapabilities out;
  out.fs = r.defaulted<FileSystemCapabilities>("fs", {});
  out.terminal = r.defaulted<bool>("terminal", false);
  // From here on, a capability that does not read is treated as not offered, and the other
  // capabilities are kept.
  out.elicitation = flatten(r.optional("elicitation", lenient(&ElicitationCapabilities::from_json)));
  out.session = flatten(r.optional("session", lenient(json::object_value)));
  out.meta = flatten(r.optional("_meta", lenient(json::object_value)));
  return r.finish(std::move(out));
}

// protocolVersion is the only member that must be present. Its type holds 0 to 65535.
json::Result<InitializeRequest> InitializeRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct InitializeRequest");
  InitializeRequest out;
  out.protocol_version = r.required<std::uint16_t>("protocolVersion");
  out.client_capabilities = r.defaulted<ClientCapabilities>("clientCapabilities", {});
  out.client_info = flatten(r.optional("clientInfo", lenient(&Implementation::from_json)));
  out.meta = flatten(r.optional("_meta", lenient(json::object_value)));
  return r.finish(std::move(out));
}

// The output can have more keys than the request that was read: {"protocolVersion":1} comes back
// with a clientCapabilities object that holds the fs flags and terminal at their defaults.
Json InitializeRequest::to_value() const {
  Json caps = Json::object();
  Json fs = Json::object();
  fs["readTextFile"] = client_capabilities.fs.read_text_file;
  fs["writeTextFile"] = client_capabilities.fs.write_text_file;
  put_meta(fs, client_capabilities.fs.meta);
  caps["fs"] = std::move(fs);
  caps["terminal"] = client_capabilities.terminal;
  if (const auto& e = client_capabilities.elicitation) {
    Json el = Json::object();
    put_present(el, "form", e->form);
    put_present(el, "url", e->url);
    caps["elicitation"] = std::move(el);
  }
  put_present(caps, "session", client_capabilities.session);
  put_meta(caps, client_capabilities.meta);

  Json out = Json::object();
  out["protocolVersion"] = protocol_version;
  out["clientCapabilities"] = std::move(caps);
  if (client_info) out["clientInfo"] = client_info->to_value();
  put_meta(out, meta);
  return out;
}

// The text contains everything to_value writes, including each _meta that was kept.
std::string InitializeRequest::debug() const { return json::write(to_value()); }

Json AgentCapabilities::to_value() const {
  Json prompt = Json::object();
  prompt["image"] = prompt_capabilities.image;
  prompt["audio"] = prompt_capabilities.audio;
  prompt["embeddedContext"] = prompt_capabilities.embedded_context;
  put_meta(prompt, prompt_capabilities.meta);

  Json mcp = Json::object();
  mcp["http"] = mcp_capabilities.http;
  mcp["sse"] = mcp_capabilities.sse;
  put_meta(mcp, mcp_capabilities.meta);

  // These are optional values, not flags: an unset one is left out instead of being written as
  // false. The session object itself is written even when it is empty, and so is auth below.
  Json session = Json::object();
  const auto& s = session_capabilities;
  put_present(session, "list", s.list);
  // The field ends in an underscore because delete is a C++ keyword; the JSON key does not.
  put_present(session, "delete", s.delete_);
  put_present(session, "close", s.close);
  put_present(session, "fork", s.fork);
  put_present(session, "resume", s.resume);
  put_present(session, "additionalDirectories", s.additional_directories);
  put_meta(session, s.meta);

  Json authv = Json::object();
  put_present(authv, "logout", auth.logout);
  put_meta(authv, auth.meta);

  Json out = Json::object();
  out["loadSession"] = load_session;
  out["promptCapabilities"] = std::move(prompt);
  out["mcpCapabilities"] = std::move(mcp);
  out["sessionCapabilities"] = std::move(session);
  out["auth"] = std::move(authv);
  put_meta(out, meta);
  return out;
}

Json AuthMethod::to_value() const {
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  if (description) out["description"] = *description;
  put_meta(out, meta);
  return out;
}

Json InitializeResponse::to_value() const {
  Json out = Json::object();
  out["protocolVersion"] = protocol_version;
  out["agentCapabilities"] = agent_capabilities.to_value();
  // Created as an array so that a response without methods carries [], where a default Json would
  // be null.
  Json methods = Json::array();
  for (const auto& m : auth_methods) methods.push_back(m.to_value());
  out["authMethods"] = std::move(methods);
  if (agent_info) out["agentInfo"] = agent_info->to_value();
  put_meta(out, meta);
  return out;
}

// methodId is taken as any string; it is not compared here with the ids that AuthMethod writes.
json::Result<AuthenticateRequest> AuthenticateRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct AuthenticateRequest");
  AuthenticateRequest out;
  out.method_id = r.required<std::string>("methodId");
  out.meta = flatten(r.optional("_meta", lenient(json::object_value)));
  return r.finish(std::move(out));
}

}  // namespace tovan::acp_protocol
