/*
 * Answers the client's session requests, from renaming and archiving to exporting and importing.
 * Each public entry decodes its parameters into a small record through `decoded` and hands the
 * record to a coroutine in the unnamed namespace. These coroutines work through the server's
 * session manager; folder and prompt changes also reach the session's live agent. An answer is
 * either a Json object or a protocol error: refused input becomes invalid params, and a failing
 * store mostly an internal error. The handlers hold a plain reference to the server, which the
 * public entry keeps alive while they run.
 */
#include "tovan/acp_methods/session_methods.hpp"

#include <array>
#include <chrono>
#include <filesystem>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/decoded_call.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/session_list.hpp>
#include <tovan/acp/working_dir.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/agent/agent_configuration.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/agent/registry_provider_source.hpp>
#include <tovan/base/text.hpp>
#include <tovan/base/time.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/json/variant.hpp>
#include <tovan/markdown_export/session_markdown.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_storage.hpp>
#include <tovan/session/session_update.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::session_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;


// The bare id, apart from the record name it was decoded under. `info` takes this type by value,
// so a decoded NamedSessionIdRequest is sliced down to it; the derived type adds no fields, so
// nothing is lost.
struct SessionIdRequest {
  std::string session_id;
};

// One session id under each method's own record name, which clients see in decoding errors.
template <const char* Name>
struct NamedSessionIdRequest : SessionIdRequest {
  static json::Result<NamedSessionIdRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, Name, acp_protocol::kCustomRecord);
    NamedSessionIdRequest out;
    // `required` returns a plain value, not a Result, so a missing or ill-typed field is reported
    // through `finish`. The records below follow the same pattern: read the fields first, then let
    // `finish` decide whether the record counts.
    out.session_id = r.required<std::string>("sessionId");
    return r.finish(std::move(out));
  }
};
// These are named arrays because a string literal cannot be a template argument, while an array
// with static storage can.
constexpr char kGetSessionInfoRequest[] = "struct GetSessionInfoRequest";
constexpr char kArchiveSessionRequest[] = "struct ArchiveSessionRequest";
constexpr char kUnarchiveSessionRequest[] = "struct UnarchiveSessionRequest";

// The title is handed on as decoded; neither the record nor `rename` trims it or checks it for
// being blank.
struct RenameSessionRequest {
  std::string session_id;
  std::string title;
  static json::Result<RenameSessionRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct RenameSessionRequest", acp_protocol::kCustomRecord);
    RenameSessionRequest out;
    out.session_id = r.required<std::string>("sessionId");
    out.title = r.required<std::string>("title");
    return r.finish(std::move(out));
  }
};

struct UpdateSessionProjectRequest {
  std::string session_id;
  // Without a project id the session manager is given an empty optional, not an empty string.
  std::optional<std::string> project_id;
  static json::Result<UpdateSessionProjectRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct UpdateSessionProjectRequest", acp_protocol::kCustomRecord);
    UpdateSessionProjectRequest out;
    out.session_id = r.required<std::string>("sessionId");
    out.project_id = r.optional<std::string>("projectId");
    return r.finish(std::move(out));
  }
};

struct TruncateSessionConversationRequest {
  std::string session_id;
  // The 0 only initialises the record. The field is required, so a client that leaves it out gets
  // a decoding error, not a truncation from 0.
  std::int64_t truncate_from = 0;
  static json::Result<TruncateSessionConversationRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct TruncateSessionConversationRequest", acp_protocol::kCustomRecord);
    TruncateSessionConversationRequest out;
    out.session_id = r.required<std::string>("sessionId");
    out.truncate_from = r.required<std::int64_t>("truncateFrom");
    return r.finish(std::move(out));
  }
};

// Decoding checks only that both strings are there. Trimming and validating the folder is left to
// `update_working_dir`.
struct UpdateWorkingDirRequest {
  std::string session_id;
  std::string working_dir;
  static json::Result<UpdateWorkingDirRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct UpdateWorkingDirRequest", acp_protocol::kCustomRecord);
    UpdateWorkingDirRequest out;
    out.session_id = r.required<std::string>("sessionId");
    out.working_dir = r.required<std::string>("workingDir");
    return r.finish(std::move(out));
  }
};

// The reader is given nothing but the word list, so a word maps to its enumerator by position:
// "append" stands at index 1 and gives Append. The enumerators and kPromptModes must stay in the
// same order.
enum class PromptMode { Set, Append };

constexpr std::array<std::string_view, 2> kPromptModes{"set", "append"};


// The key is optional here because Set has no use for it; `set_system_prompt` demands it for
// Append. Since Append is also the default mode, a request with just a sessionId and a text
// decodes well and is then refused for its missing key.
struct SetSessionSystemPromptRequest {
  std::string session_id;
  PromptMode mode = PromptMode::Append;
  std::optional<std::string> key;
  std::string text;
  static json::Result<SetSessionSystemPromptRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct SetSessionSystemPromptRequest", acp_protocol::kCustomRecord);
    SetSessionSystemPromptRequest out;
    out.session_id = r.required<std::string>("sessionId");
    // A null mode is no default: it is refused, named the unit value it would stand for.
    out.mode = r.defaulted("mode", PromptMode::Append,
                           json::enum_reader<PromptMode>(kPromptModes, {.null_word = "unit value"}));
    out.key = r.optional<std::string>("key");
    out.text = r.required<std::string>("text");
    return r.finish(std::move(out));
  }
};

// Kept in the order of kExportFormats, whose positions select the enumerator: "markdown" at index
// 1 gives Markdown.
enum class ExportFormat { Json, Markdown };
constexpr std::array<std::string_view, 2> kExportFormats{"json", "markdown"};

struct ExportSessionRequest {
  std::string session_id;
  ExportFormat format = ExportFormat::Json;
  static json::Result<ExportSessionRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ExportSessionRequest", acp_protocol::kCustomRecord);
    ExportSessionRequest out;
    out.session_id = r.required<std::string>("sessionId");
    // A request that leaves the format out gets the Json export.
    out.format = r.defaulted("format", ExportFormat::Json, json::enum_reader<ExportFormat>(kExportFormats));
    return r.finish(std::move(out));
  }
};

struct ShareSessionNostrRequest {
  std::string session_id;
  std::vector<std::string> relays;
  static json::Result<ShareSessionNostrRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ShareSessionNostrRequest", acp_protocol::kCustomRecord);
    ShareSessionNostrRequest out;
    out.session_id = r.required<std::string>("sessionId");
    // The list has to be present and hold strings; otherwise the request fails in decoding, before
    // the session is looked at.
    out.relays = r.required<std::vector<std::string>>("relays");
    return r.finish(std::move(out));
  }
};

// Auto lets `import_session` judge by how the input begins, while the other two settle the matter
// whatever the input looks like. The order matches kImportSources.
enum class ImportSource { Auto, Json, Nostr };
constexpr std::array<std::string_view, 3> kImportSources{"auto", "json", "nostr"};

struct ImportSessionRequest {
  std::string input;
  ImportSource source = ImportSource::Auto;
  static json::Result<ImportSessionRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ImportSessionRequest", acp_protocol::kCustomRecord);
    ImportSessionRequest out;
    out.input = r.required<std::string>("input");
    // Unlike the export format, the source has no default for clients: one that wants detection
    // must send "auto". The Auto in the member's initialiser merely gives the field a value before
    // decoding.
    out.source = r.required("source", json::enum_reader<ImportSource>(kImportSources));
    return r.finish(std::move(out));
  }
};

// The id is echoed just as the caller passes it: `info` gives the trimmed one, `update_project`
// and `update_working_dir` the one the client sent.
acp_protocol::Error not_found(std::string_view id) { return acp_protocol::resource_not_found(Json("Session not found: " + std::string(id))); }

// Success with nothing to report is an empty object, not null, so the client gets an object in
// either case.
Answer empty() { return Json::object(); }

// The change is built by chained calls and awaited at `apply`. Whatever makes `apply` fail is
// reported as an internal error with the store's own message; there is no separate answer for an
// unknown session.
async::Task<Answer> rename(AcpServerAgent& server, RenameSessionRequest request) {
  auto applied =
      co_await server.session_manager->update_session(request.session_id).user_provided_name(request.title).apply();
  if (!applied) co_return std::unexpected(acp_protocol::internal_error(Json(applied.error().message)));
  co_return empty();
}

// Archiving and unarchiving are one update of the same field: the current time marks the session
// as archived, and an empty optional takes the mark away.
async::Task<Answer> set_archived(AcpServerAgent& server, std::string session_id, bool archived) {
  std::optional<SystemTime> at;
  if (archived) at = std::chrono::system_clock::now();
  auto applied = co_await server.session_manager->update_session(session_id).archived_at(at).apply();
  if (!applied) co_return std::unexpected(acp_protocol::internal_error(Json(applied.error().message)));
  // The server drops the session only after the archive time has been stored, so a failed update
  // leaves the server's hold on it as it was. Unarchiving has nothing to drop.
  if (archived) {
    co_await server.forget_session(session_id);
  }
  co_return empty();
}

async::Task<Answer> info(AcpServerAgent& server, SessionIdRequest request) {
  // Spaces around the id are forgiven: " abc " looks up "abc". An id of nothing but spaces is
  // refused before the store is asked.
  const std::string id(base::trim_whitespace(request.session_id));
  if (id.empty()) co_return std::unexpected(acp_protocol::invalid_params(Json("sessionId cannot be empty")));
  // The false leaves out the conversation, which the summary is made without; `export_session`
  // passes true where it needs the messages.
  auto stored = co_await server.session_manager->get_session(id, false);
  // Whatever the reason for the failed lookup, the client is told that the session was not found;
  // the store's own message is dropped here.
  if (!stored) co_return std::unexpected(not_found(id));
  co_return Json{{"session", session_info_from_session(*stored)}};
}

// Only the user's own kinds of session can move.
async::Task<Answer> update_project(AcpServerAgent& server, UpdateSessionProjectRequest request) {
  // The result has two layers. An error means that the store failed and becomes an internal error;
  // a false inside a good result means that nothing was changed and is answered as not found.
  auto changed = co_await server.session_manager->set_session_project(request.session_id, request.project_id);
  if (!changed) co_return std::unexpected(acp_protocol::internal_error(Json(changed.error().message)));
  if (!*changed) co_return std::unexpected(not_found(request.session_id));
  co_return empty();
}

async::Task<Answer> truncate(AcpServerAgent& server, TruncateSessionConversationRequest request) {
  const std::string id(base::trim_whitespace(request.session_id));
  if (id.empty()) co_return std::unexpected(acp_protocol::invalid_params(Json("sessionId cannot be empty")));
  // The position is passed on as the client sent it, negative or not, so its range is for the
  // session manager to judge.
  auto done = co_await server.session_manager->truncate_conversation(id, request.truncate_from);
  if (!done) co_return std::unexpected(acp_protocol::internal_error(Json(done.error().message)));
  co_return empty();
}

// The steps run from cheap checks to lasting effects: the folder is validated, the session looked
// up, the change stored, and then the live agent brought into line with it. The folder is trimmed,
// but the session id is used as sent.
async::Task<Answer> update_working_dir(AcpServerAgent& server, UpdateWorkingDirRequest request) {
  const std::string folder(base::trim_whitespace(request.working_dir));
  if (folder.empty()) co_return std::unexpected(acp_protocol::invalid_params(Json("working directory cannot be empty")));
  // A folder that fails validation ends the call here with the error of `validate_cwd`, before the
  // session is read.
  TOVAN_CO_TRY_VOID(validate_cwd(folder));
  auto stored = co_await server.session_manager->get_session(request.session_id, false);
  if (!stored) co_return std::unexpected(not_found(request.session_id));
  // Naming the folder the session already has is a success without any work: no write, no provider
  // rebuild, no new roots for the extensions.
  if (same_directory(stored->working_dir, folder)) co_return empty();
  auto applied = co_await server.session_manager->update_session(request.session_id).working_dir(folder).apply();
  if (!applied) {
    co_return std::unexpected(
        acp_protocol::internal_error_with_context("Failed to update session working directory", applied.error().message));
  }
  // `stored` was read before the write and still holds the old folder. The provider and the
  // extension roots below must be set from the new one, so the session is read again.
  auto reloaded = co_await server.session_manager->get_session(request.session_id, false);
  if (!reloaded) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to reload session", reloaded.error().message));
  TOVAN_CO_TRY(auto live, co_await server.get_session_agent(request.session_id));
  // The provider is rebuilt so that what it runs in the session's folder follows it.
  auto restored = co_await agent::configure_from_session(*live, *reloaded, *server.provider_source);
  if (!restored) {
    co_return std::unexpected(
        acp_protocol::internal_error_with_context("Failed to refresh provider from session", restored.error().message()));
  }
  // The extensions' roots follow the session; one that refuses is only logged.
  co_await (live)->extensions()->update_roots(reloaded->working_dir);
  co_return empty();
}

// Set replaces the whole prompt through an override, while Append manages additions kept under a
// key. In both modes a blank text means removal: Append with key "tone" and text "  " drops the
// "tone" entry, and Set with that text clears the override.
async::Task<Answer> set_system_prompt(AcpServerAgent& server, SetSessionSystemPromptRequest request) {
  const std::string id(base::trim_whitespace(request.session_id));
  if (id.empty()) co_return std::unexpected(acp_protocol::invalid_params(Json("sessionId cannot be empty")));
  // The prompt is changed on the session's live agent; this function writes nothing to the session
  // store.
  TOVAN_CO_TRY(auto agent, co_await server.get_session_agent(id));
  // Trimming only decides whether the text counts as blank. The agent gets the text with its
  // spaces and line breaks as sent.
  const bool blank = base::trim_whitespace(request.text).empty();
  if (request.mode == PromptMode::Append) {
    // A missing key and a blank one both end up empty and are refused together. The key is
    // trimmed, so " tone " and "tone" reach the same entry.
    const std::string key(request.key ? base::trim_whitespace(*request.key) : std::string_view());
    if (key.empty()) co_return std::unexpected(acp_protocol::invalid_params(Json("key cannot be empty for append mode")));
    if (blank) {
      (agent)->remove_system_prompt_extension(key);
    } else {
      (agent)->extend_system_prompt(key, std::move(request.text));
    }
  } else if (blank) {
    (agent)->clear_system_prompt_override();
  } else {
    (agent)->set_system_prompt(std::move(request.text));
  }
  co_return empty();
}

// The formats take different routes. Json is text that the session manager produces itself, while
// Markdown is rendered here from the loaded session. Both answer under "data", so a client reads
// them alike.
async::Task<Answer> export_session(AcpServerAgent& server, ExportSessionRequest request) {
  if (request.format == ExportFormat::Json) {
    auto text = co_await server.session_manager->export_session(request.session_id);
    if (!text) co_return std::unexpected(acp_protocol::internal_error(Json(text.error().message)));
    co_return Json{{"data", std::move(*text)}};
  }
  // The true asks for the conversation along with the session, since the messages are what gets
  // rendered.
  auto stored = co_await server.session_manager->get_session(request.session_id, true);
  if (!stored) co_return std::unexpected(acp_protocol::internal_error(Json(stored.error().message)));
  // Messages not meant for the user are left out of the Markdown. A session without a conversation
  // is still rendered, from its name and an empty list.
  std::vector<conversation::Message> visible;
  if (stored->conversation) visible = conversation::Conversation(*stored->conversation).user_visible_messages();
  co_return Json{{"data", markdown_export::session_to_markdown(stored->name, visible)}};
}

async::Task<Answer> share_nostr(AcpServerAgent& server, ShareSessionNostrRequest request) {
  // The export runs first, so a session that cannot be exported is reported with the store's
  // error, and any other gets the refusal below.
  auto text = co_await server.session_manager->export_session(request.session_id);
  if (!text) co_return std::unexpected(acp_protocol::internal_error(Json(text.error().message)));
  co_return std::unexpected(acp_protocol::invalid_params(Json("Nostr session sharing is not available in this build")));
}

async::Task<Answer> import_session(AcpServerAgent& server, ImportSessionRequest request) {
  // The prefix is tested on a trimmed view, so leading spaces do not hide a link. With source
  // "auto" an input that starts this way is refused below; with source "json" the same input goes
  // on to the session manager.
  const bool link = base::trim_whitespace(request.input).starts_with("tovan://sessions/nostr");
  if (request.source == ImportSource::Nostr || (request.source == ImportSource::Auto && link)) {
    co_return std::unexpected(acp_protocol::invalid_params(Json("Nostr session import is not available in this build")));
  }
  // The input is moved away whole and untrimmed. That is fine here because `link` is a plain bool
  // and holds no view into it.
  auto imported = co_await server.session_manager->import_session(std::move(request.input));
  if (!imported) co_return std::unexpected(acp_protocol::internal_error(Json(imported.error().message)));
  Json answer = Json::object();
  // These values come from the session that the store returned, so the client learns the id under
  // which it can reach the import.
  answer["sessionId"] = imported->id;
  answer["title"] = imported->name;
  answer["updatedAt"] = format_rfc3339(imported->updated_at, FractionDigits::shortest, UtcOffset::numeric);
  answer["messageCount"] = imported->message_count;
  co_return answer;
}

}  // namespace

// The server state is taken by value, so this coroutine's frame keeps it alive until the handler
// is done; the lambda and `rename` merely refer to it. The request is a reference, so the caller
// must keep it alive until the task ends. The same holds for the entries below.
async::Task<Answer> session_rename(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<RenameSessionRequest>(request, [&](auto r) { return rename(s, std::move(r)); });
}

// Shares its handler with `session_unarchive`; the two differ in the flag and in the record name
// that decoding errors show.
async::Task<Answer> session_archive(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<NamedSessionIdRequest<kArchiveSessionRequest>>(
      request, [&](auto r) { return set_archived(s, std::move(r.session_id), true); });
}

async::Task<Answer> session_unarchive(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<NamedSessionIdRequest<kUnarchiveSessionRequest>>(
      request, [&](auto r) { return set_archived(s, std::move(r.session_id), false); });
}

// `info` takes the base record, so the decoded one is sliced as it is passed.
async::Task<Answer> session_info(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<NamedSessionIdRequest<kGetSessionInfoRequest>>(
      request, [&](auto r) { return info(s, std::move(r)); });
}

async::Task<Answer> session_project_update(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<UpdateSessionProjectRequest>(request,
                                                          [&](auto r) { return update_project(s, std::move(r)); });
}

async::Task<Answer> session_conversation_truncate(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<TruncateSessionConversationRequest>(request,
                                                                 [&](auto r) { return truncate(s, std::move(r)); });
}

// The answer waits for the whole chain, so a client that sees success knows that the provider was
// set up again for the new folder.
async::Task<Answer> session_working_dir_update(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<UpdateWorkingDirRequest>(request,
                                                      [&](auto r) { return update_working_dir(s, std::move(r)); });
}

async::Task<Answer> session_system_prompt_set(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<SetSessionSystemPromptRequest>(
      request, [&](auto r) { return set_system_prompt(s, std::move(r)); });
}

async::Task<Answer> session_export(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ExportSessionRequest>(request, [&](auto r) { return export_session(s, std::move(r)); });
}

// Decoding comes before the handler, so a malformed request is told what is wrong with it rather
// than that sharing is unavailable.
async::Task<Answer> session_share_nostr(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ShareSessionNostrRequest>(request, [&](auto r) { return share_nostr(s, std::move(r)); });
}

async::Task<Answer> session_import(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ImportSessionRequest>(request, [&](auto r) { return import_session(s, std::move(r)); });
}

}  // namespace tovan::acp_methods::session_methods
