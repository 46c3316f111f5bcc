/*
 * Answers a client's request for its sessions, one page at a time. The request's cwd and `_meta`
 * are checked and gathered into filters, the store is asked for one page plus one row, and each
 * row becomes a JSON entry, with a snippet of the last message if the client asked for it. A
 * further page is announced by a cursor, which packs the last entry's position and a hash of the
 * filters into base64url text. The next request must bring the same filters back, as the hash is
 * compared before the position is used.
 */
#include "tovan/acp/session_list.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>

#include <tovan/acp/last_message_snippets.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/async/lane.hpp>
#include <tovan/base/base64.hpp>
#include <tovan/base/text.hpp>
#include <tovan/base/time.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace {

// Counted in code points rather than bytes, so that a cut never splits a UTF-8 sequence.
constexpr std::size_t kSnippetChars = 128;

// A missing meta, a meta that is no object, an absent key and an explicit null all give nullptr,
// so the callers treat them alike as "not given". The pointer looks into meta and is good only
// while meta lives unchanged.
const Json* meta_entry(const std::optional<Json>& meta, std::string_view key) {
  if (!meta || !meta->is_object()) return nullptr;
  auto it = meta->find(key);
  if (it == meta->end() || it->is_null()) return nullptr;
  return &*it;
}

std::string sha256_url(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  // The digest buffer has room for the longest digest, so only the len bytes that were written are
  // encoded.
  return base64_url_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

std::string utc_z(SystemTime t) { return format_rfc3339(t, FractionDigits::shortest, UtcOffset::z); }

// The position of a page's last entry.
session::SessionListCursor position_of(const session_record::Session& s) {
  // The time of the last message is the sort time, and updated_at stands in when there is none.
  SystemTime sort = s.updated_at;
  if (s.last_message_at) sort = std::chrono::time_point_cast<SystemTime::duration>(*s.last_message_at);
  return {s.id, sort};
}

bool is_user_audience(const conversation::MessageContent& item) {
  const auto* audience = conversation::audience_of(item);
  // Content without an audience is meant for everyone; an audience that is present but empty
  // leaves the user out.
  return !audience || std::find(audience->begin(), audience->end(), conversation::Role::User) != audience->end();
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // The loop has no step of its own because next_code_point moves i past what it read.
  for (std::size_t i = 0; i < text.size();) out.push_back(base::next_code_point(text, i));
  return out;
}

acp_protocol::Error not_found_cursor() { return acp_protocol::invalid_params(Json("malformed session list cursor")); }

}  // namespace

// A blank query counts as none, and the rest is trimmed before it reaches the filters. So " foo "
// and "foo" search alike and also give the same filter hash.
std::expected<std::optional<std::string>, acp_protocol::Error> search_query_from_meta(const std::optional<Json>& meta) {
  const Json* v = meta_entry(meta, "query");
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(acp_protocol::invalid_params(Json("query must be a string")));
  auto trimmed = base::trim_whitespace(v->get_ref<const std::string&>());
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(trimmed));
}

// An absent or empty list means the three default types. One unusable item fails the whole
// request, with a separate message for a known type that may not be listed. Duplicates are kept,
// so ["user", "user"] hashes differently from ["user"].
std::expected<std::vector<session_record::SessionType>, acp_protocol::Error> session_types_from_meta(const std::optional<Json>& meta) {
  using session_record::SessionType;
  const std::vector<SessionType> defaults{SessionType::User, SessionType::Scheduled, SessionType::Acp};
  const Json* v = meta_entry(meta, "types");
  if (!v) return defaults;
  const acp_protocol::Error bad_form = acp_protocol::invalid_params(Json("types must be an array of session type strings"));
  if (!v->is_array()) return std::unexpected(bad_form);
  if (v->empty()) return defaults;
  std::vector<SessionType> out;
  for (const auto& item : *v) {
    if (!item.is_string()) return std::unexpected(bad_form);
    auto type = session_record::parse_session_type(item.get_ref<const std::string&>());
    if (!type) return std::unexpected(bad_form);
    if (*type != SessionType::User && *type != SessionType::Scheduled && *type != SessionType::Acp) {
      return std::unexpected(acp_protocol::invalid_params(Json("types may only include user, scheduled, or acp")));
    }
    out.push_back(*type);
  }
  return out;
}

std::expected<bool, acp_protocol::Error> include_last_message_snippet(const std::optional<Json>& meta) {
  const Json* own = meta_entry(meta, "tovan");
  if (!own) return false;
  if (!own->is_object()) return std::unexpected(acp_protocol::invalid_params(Json("tovan must be an object")));
  auto it = own->find("includeLastMessageSnippet");
  if (it == own->end() || it->is_null()) return false;
  if (!it->is_boolean()) {
    return std::unexpected(acp_protocol::invalid_params(Json("tovan.includeLastMessageSnippet must be a boolean")));
  }
  return it->get<bool>();
}

// Ties a cursor to the filters it was made under. The type names are sorted first, so ["acp",
// "user"] and ["user", "acp"] give the same hash, and an absent cwd or query goes in as null.
// Changing a key or the form of a value here makes cursors that clients still hold fail to match.
// Whether snippets were asked for is left out, so a client may change that between pages.
std::string session_list_filter_hash(const SessionListFilters& filters) {
  std::vector<std::string> names;
  for (auto t : filters.types) names.emplace_back(session_record::to_text(t));
  std::sort(names.begin(), names.end());
  Json j = Json::object();
  j["cwd"] = filters.cwd ? Json(*filters.cwd) : Json();
  j["sessionTypes"] = names;
  j["keyword"] = filters.query ? Json(*filters.query) : Json();
  j["onlySessionsWithMessages"] = true;
  return sha256_url(j.dump());
}

std::string encode_session_list_cursor(const session::SessionListCursor& position, const SessionListFilters& filters) {
  Json token = Json::object();
  token["sort_at"] = utc_z(position.sort_time);
  token["session_id"] = position.id;
  token["filter_hash"] = session_list_filter_hash(filters);
  return base64_url_encode(token.dump());
}

// Takes the token as an object or as an array of three in the order time, id, hash; in an object,
// updated_at is read only if sort_at is absent. Whatever cannot be read gets the one "malformed"
// error, while a readable token made under other filters gets its own message.
std::expected<session::SessionListCursor, acp_protocol::Error> decode_session_list_cursor(std::string_view cursor,
                                                                           const SessionListFilters& filters) {
  auto bytes = base64_decode(cursor, Base64Alphabet::url, Base64Padding::forbidden);
  if (!bytes) return std::unexpected(not_found_cursor());
  auto parsed = json::parse(*bytes);
  if (!parsed) return std::unexpected(not_found_cursor());
  const Json* sort = nullptr;
  const Json* id = nullptr;
  const Json* hash = nullptr;
  if (parsed->is_object()) {
    auto member = [&](std::string_view k) -> const Json* {
      auto it = parsed->find(k);
      return it == parsed->end() ? nullptr : &*it;
    };
    sort = member("sort_at");
    if (!sort) sort = member("updated_at");
    id = member("session_id");
    hash = member("filter_hash");
  } else if (parsed->is_array() && parsed->size() == 3) {
    sort = &(*parsed)[0];
    id = &(*parsed)[1];
    hash = &(*parsed)[2];
  }
  // The types are settled here because get_ref below throws on a value that is not a string.
  if (!sort || !id || !hash || !sort->is_string() || !id->is_string() || !hash->is_string()) {
    return std::unexpected(not_found_cursor());
  }
  auto when = parse_rfc3339(sort->get_ref<const std::string&>());
  if (!when || id->get_ref<const std::string&>().empty() || hash->get_ref<const std::string&>().empty()) {
    return std::unexpected(not_found_cursor());
  }
  if (hash->get<std::string>() != session_list_filter_hash(filters)) {
    return std::unexpected(acp_protocol::invalid_params(Json("session list cursor does not match filters")));
  }
  return session::SessionListCursor{id->get<std::string>(), *when};
}

// Gives nothing for a message hidden from the user or one whose user-facing text is only white
// space. Text items are joined by a line break, which the next step folds into a blank like other
// white space: "a" and " b " become "a b".
std::optional<std::string> snippet_from_message(const conversation::Message& message) {
  if (!message.metadata.user_visible) return std::nullopt;
  std::string joined;
  for (const auto& item : message.content) {
    const auto* text = std::get_if<conversation::TextContent>(&item);
    if (!text || !is_user_audience(item)) continue;
    if (!joined.empty()) joined += '\n';
    joined += text->text;
  }
  // Runs of white space become one blank.
  std::string line;
  bool blank = false;
  for (char32_t c : code_points(joined)) {
    if (base::is_unicode_whitespace(c)) {
      blank = true;
      continue;
    }
    // The blank is written only once another character follows, so none is left at either end of
    // the line.
    if (blank && !line.empty()) line += ' ';
    blank = false;
    base::append_utf8(line, c);
  }
  if (line.empty()) return std::nullopt;
  const auto points = code_points(line);
  if (points.size() <= kSnippetChars) return line;
  std::string cut;
  for (std::size_t i = 0; i < kSnippetChars; ++i) base::append_utf8(cut, points[i]);
  // The cut may fall just behind a blank, which is trimmed so that the ellipsis sits against the
  // last word. A line of 128 code points is returned whole; one of 129 keeps at most 128 and gains
  // the ellipsis.
  cut = std::string(base::trim_whitespace(cut));
  cut += "\u2026";
  return cut;
}

Json session_list_meta(const session_record::Session& s) {
  Json meta = Json::object();
  meta["messageCount"] = s.message_count;
  meta["createdAt"] = utc_z(s.created_at);
  // Optional values are left out when absent rather than sent as null.
  if (s.last_message_at) meta["lastMessageAt"] = utc_z(std::chrono::time_point_cast<SystemTime::duration>(*s.last_message_at));
  if (s.archived_at) meta["archivedAt"] = utc_z(*s.archived_at);
  meta["userSetName"] = s.user_set_name;
  meta["sessionType"] = session_record::to_text(s.session_type);
  meta["hasRecipe"] = s.recipe.has_value();
  if (s.project_id) meta["projectId"] = *s.project_id;
  if (s.provider_name) meta["providerId"] = *s.provider_name;
  if (s.model_config) meta["modelId"] = s.model_config->model_name;
  if (s.last_message_snippet) meta["lastMessageSnippet"] = *s.last_message_snippet;
  return meta;
}

Json session_info_from_session(const session_record::Session& s) {
  Json info = Json::object();
  info["sessionId"] = s.id;
  info["cwd"] = s.working_dir;
  if (!s.name.empty()) info["title"] = s.name;
  // This time is written with a numeric offset, unlike the times in `_meta`, which go through
  // utc_z.
  info["updatedAt"] = format_rfc3339(s.updated_at, FractionDigits::shortest, UtcOffset::numeric);
  info["_meta"] = session_list_meta(s);
  return info;
}

async::Task<std::expected<Json, acp_protocol::Error>> AcpServerAgent::list_sessions(acp_protocol::ListSessionsRequest request) {
  if (request.cwd && !std::filesystem::path(*request.cwd).is_absolute()) {
    co_return std::unexpected(acp_protocol::invalid_params(Json("cwd must be an absolute path")));
  }
  SessionListFilters filters;
  filters.cwd = request.cwd;
  TOVAN_CO_TRY(auto query, search_query_from_meta(request.meta));
  filters.query = std::move(query);
  TOVAN_CO_TRY(auto types, session_types_from_meta(request.meta));
  filters.types = std::move(types);
  TOVAN_CO_TRY(auto snippets, include_last_message_snippet(request.meta));

  session::SessionListFilter filter;
  if (request.cursor) {
    // All filters have to be filled in before this point, since the cursor is checked against
    // their hash.
    TOVAN_CO_TRY(auto position, decode_session_list_cursor(*request.cursor, filters));
    filter.cursor = std::move(position);
  }
  // The extra row only shows whether there is a further page. If it comes back, it is cut off, and
  // the cursor names the last row that is kept, so the extra one is not lost to the client.
  filter.limit = static_cast<std::int64_t>(kSessionPageSize + 1);
  filter.session_types = filters.types;
  if (filters.cwd) filter.working_dir = std::filesystem::path(*filters.cwd);
  filter.search = filters.query;
  filter.only_with_messages = true;
  auto listed = co_await session_manager->list_sessions_filtered(std::move(filter));
  if (!listed) co_return std::unexpected(acp_protocol::internal_error(Json(listed.error().message)));
  auto& page = *listed;

  std::optional<session::SessionListCursor> next;
  if (page.size() > kSessionPageSize) {
    next = position_of(page[kSessionPageSize - 1]);
    page.resize(kSessionPageSize);
  }
  if (snippets) {
    // A read of the store: it waits for one of its readers like the store's own reads.
    auto storage = session_manager->storage();
    // The job holds page by reference. That works because page lives in this coroutine's frame,
    // which stays suspended until the job has finished; the co_await must not be dropped.
    auto job = [storage, &page] { return attach_last_message_snippets(*storage, page); };
    auto attaching = storage->read_lane().run(std::move(job));
    auto attached = co_await std::move(attaching);
    if (!attached) co_return std::unexpected(acp_protocol::internal_error(Json(attached.error().message())));
  }

  Json entries = Json::array();
  for (const auto& s : page) entries.push_back(session_info_from_session(s));
  Json answer = Json::object();
  answer["sessions"] = std::move(entries);
  if (next) answer["nextCursor"] = encode_session_list_cursor(*next, filters);
  co_return answer;
}

}  // namespace tovan::acp::server
