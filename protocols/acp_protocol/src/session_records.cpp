/*
 * Reads the requests that open, list, configure, close, delete and cancel sessions. Simple
 * requests go straight through an ObjectReader, while those that open a session read their own
 * members first and leave the shared ones to finish_session_opening. MCP servers and additional
 * folders are read in two stages: first as any JSON value, then entry by entry after the reader
 * has finished. An entry that does not fit is therefore dropped without failing the request.
 */
#include "tovan/acp_protocol/session_records.hpp"

namespace tovan::acp_protocol {

// The _meta is read without a lenient wrapper, so a value that is not an object fails the read.
// The other records here treat it the same way.
json::Result<CancelNotification> CancelNotification::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CancelNotification");
  CancelNotification out;
  out.session_id = r.required<std::string>("sessionId");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

Json CancelNotification::to_value() const {
  Json out = Json::object();
  out["sessionId"] = session_id;
  if (meta) out["_meta"] = *meta;
  return out;
}

json::Result<CloseSessionRequest> CloseSessionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CloseSessionRequest");
  CloseSessionRequest out;
  out.session_id = r.required<std::string>("sessionId");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

json::Result<DeleteSessionRequest> DeleteSessionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct DeleteSessionRequest");
  DeleteSessionRequest out;
  out.session_id = r.required<std::string>("sessionId");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

namespace {

// The pointer leads into object, so it holds only while object lives and is not changed. A
// non-object gives null like a missing key does, which lets callers pass any entry unchecked. A
// key whose value is JSON null still gives a pointer.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as missing; nothing is converted, so 5 does not become "5".
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// [{"name": ..., "value": ...}, ...]; none when any entry is not of that form.
std::optional<std::vector<std::pair<std::string, std::string>>> pairs_member(const Json& object,
                                                                             std::string_view key) {
  // An empty array gives an empty list, not none. This matters to mcp_server_from, which accepts
  // "headers": [] but rejects an entry without headers. Order and repeated names are kept.
  const Json* v = member(object, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : *v) {
    auto name = text_member(entry, "name");
    auto value = text_member(entry, "value");
    if (!name || !value) return std::nullopt;
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// Unlike pairs_member, this skips what does not fit and keeps the rest: ["/a", 3, "/b"] gives "/a"
// and "/b".
std::vector<std::string> strings_from(const std::optional<Json>& value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& d : *value) {
    if (d.is_string()) out.push_back(d.get<std::string>());
  }
  return out;
}

}  // namespace

// Gives a complete server or none, so a caller does not get one with required parts missing.
std::optional<McpServer> mcp_server_from(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  McpServer out;
  auto name = text_member(entry, "name");
  if (!name) return std::nullopt;
  out.name = std::move(*name);
  // A _meta of the wrong type is ignored and does not cost the server.
  if (const Json* meta = member(entry, "_meta"); meta && meta->is_object()) out.meta = *meta;
  const auto type = text_member(entry, "type");
  // An empty optional compares unequal to any string, so an entry without a type skips this
  // branch, and type is known to be set inside it.
  if (type == "http" || type == "sse") {
    out.kind = *type == "http" ? McpServer::Kind::Http : McpServer::Kind::Sse;
    auto url = text_member(entry, "url");
    auto headers = pairs_member(entry, "headers");
    if (!url || !headers) return std::nullopt;
    out.url = std::move(*url);
    out.headers = std::move(*headers);
    return out;
  }
  // An entry without a type is read as stdio; any other named type is rejected.
  if (type && *type != "stdio") return std::nullopt;
  auto command = text_member(entry, "command");
  auto env = pairs_member(entry, "env");
  const Json* args = member(entry, "args");
  // The arrays may be empty but must be there: {"name":"a","command":"x","args":[],"env":[]}
  // reads, and the same entry without "env" gives none.
  if (!command || !env || !args || !args->is_array()) return std::nullopt;
  for (const auto& a : *args) {
    // One argument that is not a string rejects the whole server, since dropping it would shift
    // the arguments after it.
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  out.command = std::move(*command);
  out.env = std::move(*env);
  return out;
}

// A bad entry costs only itself, and the others keep their order. Anything but an array gives an
// empty list.
std::vector<McpServer> mcp_servers_from(const Json& value) {
  std::vector<McpServer> out;
  if (!value.is_array()) return out;
  for (const auto& entry : value) {
    if (auto server = mcp_server_from(entry)) out.push_back(std::move(*server));
  }
  return out;
}

// The members every request that opens a session ends with: its folder, the MCP servers
// (kept only when they read; with `servers_required` the member must be there) and the
// additional folders.
template <class Request>
json::Result<Request> finish_session_opening(json::ObjectReader& r, Request out, bool servers_required) {
  out.cwd = r.required<std::string>("cwd");
  std::optional<Json> servers;
  // Required covers only the presence of the member, not its shape: "mcpServers": 5 passes here
  // and ends up as no servers.
  if (servers_required) servers = r.required("mcpServers", json::any_value);
  else servers = r.optional("mcpServers", json::any_value);
  auto directories = r.optional("additionalDirectories", json::any_value);
  out.meta = r.optional("_meta", json::object_value);
  // This moves out into the result, so the filtered lists have to be set on done. It also ends the
  // reading, which is why callers read their own members before calling this function.
  auto done = r.finish(std::move(out));
  if (!done) return done;
  // Without the member, mcp_servers stays as the request was constructed.
  if (servers) done->mcp_servers = mcp_servers_from(*servers);
  done->additional_directories = strings_from(directories);
  return done;
}

json::Result<NewSessionRequest> NewSessionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct NewSessionRequest");
  return finish_session_opening(r, NewSessionRequest{}, true);
}

json::Result<LoadSessionRequest> LoadSessionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct LoadSessionRequest");
  LoadSessionRequest out;
  out.session_id = r.required<std::string>("sessionId");
  return finish_session_opening(r, std::move(out), true);
}

// A fork may leave out mcpServers, while new and load requests must have it.
json::Result<ForkSessionRequest> ForkSessionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ForkSessionRequest");
  ForkSessionRequest out;
  out.session_id = r.required<std::string>("sessionId");
  return finish_session_opening(r, std::move(out), false);
}

// A boolean value is accepted only together with the type "boolean"; true without that type fails.
// A string is taken as the value id whatever the type says.
json::Result<SetSessionConfigOptionRequest> SetSessionConfigOptionRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct SetSessionConfigOptionRequest");
  SetSessionConfigOptionRequest out;
  out.session_id = r.required<std::string>("sessionId");
  out.config_id = r.required<std::string>("configId");
  auto type = r.optional<std::string>("type");
  auto value = r.required("value", json::any_value);
  out.meta = r.optional("_meta", json::object_value);
  // Finishing before the value is examined means that a missing member is reported as such, not as
  // a wrong kind of value.
  auto done = r.finish(std::move(out));
  if (!done) return done;
  if (type == "boolean" && value.is_boolean()) return done;
  if (!value.is_string()) return json::fail("expected a value id or a boolean value");
  done->value_id = value.get<std::string>();
  return done;
}

// No member is required, so {} reads. The cursor is kept as plain text and is not interpreted
// here.
json::Result<ListSessionsRequest> ListSessionsRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ListSessionsRequest");
  ListSessionsRequest out;
  out.cwd = r.optional<std::string>("cwd");
  out.cursor = r.optional<std::string>("cursor");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

// Only the presence and type of modeId are checked here, not whether the session has such a mode.
json::Result<SetSessionModeRequest> SetSessionModeRequest::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct SetSessionModeRequest");
  SetSessionModeRequest out;
  out.session_id = r.required<std::string>("sessionId");
  out.mode_id = r.required<std::string>("modeId");
  out.meta = r.optional("_meta", json::object_value);
  return r.finish(std::move(out));
}

}  // namespace tovan::acp_protocol
