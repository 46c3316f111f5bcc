/*
 * Builds the list of names a client can offer after "@": the sub-recipes of a session's recipe
 * first, then the recipes and agents discovered in a working folder. The request is decoded, the
 * session loaded if one is named, the folder chosen, and both origins go into one candidate list
 * that is filtered only at the end. They share one set of names, so the first holder of a name
 * wins: a sub-recipe "review" hides a discovered agent "review".
 */
#include "tovan/acp_methods/agent_mentions.hpp"

#include <set>
#include <string>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/base/text.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/sources/source_discovery.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::agent_mentions {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
using skills::Source;
using skills::SourceType;

struct ListAgentMentionsRequest {
  std::optional<std::string> cwd;
  std::optional<std::string> session_id;
  static json::Result<ListAgentMentionsRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ListAgentMentionsRequest", acp_protocol::kCustomRecord);
    ListAgentMentionsRequest out;
    out.cwd = r.defaulted<std::optional<std::string>>("cwd", std::nullopt);
    out.session_id = r.defaulted<std::optional<std::string>>("sessionId", std::nullopt);
    return r.finish(std::move(out));
  }
};

// Treats blank text as absent and trims the rest: "  /work " becomes "/work", while "   " counts
// as not given.
std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(base::trim_whitespace(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

async::Task<Answer> list_mentions(AcpServerAgent& server, ListAgentMentionsRequest request) {
  std::optional<session_record::Session> session;
  // The session is looked up even when cwd is given, because its recipe is needed too; an unknown
  // id therefore fails the call whatever cwd says.
  if (auto id = given(request.session_id)) {
    auto stored = co_await server.session_manager->get_session(*id, false);
    if (!stored) co_return std::unexpected(acp_protocol::resource_not_found(Json("Session not found: " + *id)));
    session = std::move(*stored);
  }
  std::optional<std::filesystem::path> folder;
  // An explicit cwd wins over the session's own folder.
  if (auto cwd = given(request.cwd)) {
    folder = *cwd;
  } else if (session) {
    folder = session->working_dir;
  }
  if (!folder) co_return std::unexpected(acp_protocol::invalid_params(Json("Either cwd or sessionId is required")));

  std::vector<Source> candidates;
  std::set<std::string> names;
  // The session keeps its recipe in the recipe's JSON form.
  const Json* subs = nullptr;
  // `subs` points into `session`, which must stay unchanged until the loop below has run.
  if (session && session->recipe && session->recipe->is_object()) {
    auto it = session->recipe->find("sub_recipes");
    if (it != session->recipe->end() && it->is_array()) subs = &*it;
  }
  // Without sub-recipes the loop runs over an empty array. Entries without a text name are
  // skipped, not refused.
  for (const Json& sub : subs ? *subs : Json::array()) {
    if (!sub.is_object() || !sub.contains("name") || !sub["name"].is_string()) continue;
    const std::string name = sub["name"].get<std::string>();
    if (!names.insert(name).second) continue;
    Source s;
    s.type = SourceType::subrecipe;
    s.name = name;
    if (auto d = sub.find("description"); d != sub.end() && d->is_string()) s.description = d->get<std::string>();
    if (auto p = sub.find("path"); p != sub.end() && p->is_string()) s.path = p->get<std::string>();
    s.writable = true;
    candidates.push_back(std::move(s));
  }
  for (auto& source : sources::discover_sources(*folder)) {
    // A name already taken keeps this one out even when the taken one is dropped below.
    if (!names.insert(source.name).second) continue;
    candidates.push_back(std::move(source));
  }
  Json agents = Json::array();
  for (const auto& c : candidates) {
    const bool recipe = c.type == SourceType::recipe || c.type == SourceType::subrecipe;
    // An agent needs content to be offered; recipes are offered without that check, and other
    // source types are dropped.
    const bool agent = c.type == SourceType::agent && !c.content.empty();
    if (!recipe && !agent) continue;
    Json item = Json::object();
    item["name"] = c.name;
    item["description"] = c.description;
    item["sourceType"] = std::string(skills::json_text(c.type));
    if (!c.path.empty()) item["sourcePath"] = c.path;
    item["mention"] = "@" + c.name;
    agents.push_back(std::move(item));
  }
  co_return Json{{"agents", std::move(agents)}};
}

}  // namespace

async::Task<Answer> agent_mentions_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<ListAgentMentionsRequest>(request.params));
  co_return co_await list_mentions(*server, std::move(r));
}

}  // namespace tovan::acp_methods::agent_mentions
