/*
 * Answers the client's requests to create, list, update, delete, export and import sources. Each
 * entry decodes its record, calls the matching function of the sources library, and turns the
 * result into Json or its error into a protocol error. Creating and importing take a target scope,
 * which is resolved before anything is made; updating, deleting and exporting address a source by
 * type and path. Those three and listing also pass along the server's extra agent folders, rebuilt
 * from the server state on each call.
 */
#include "tovan/acp_methods/source_methods.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/json/variant.hpp>
#include <tovan/sources/projects.hpp>
#include <tovan/sources/source_changes.hpp>
#include <tovan/sources/source_listing.hpp>
#include <tovan/sources/source_transfer.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::source_methods {

namespace {

using skills::SourceType;
using sources::Properties;
using sources::SourceScope;

// A word's position selects the SourceType enumerator, so "recipe" at index 2 gives the enumerator
// with value 2. A word put in the middle would shift the ones after it unless the enum changes
// with it.
constexpr std::array<std::string_view, 6> kSourceTypes = {"skill", "builtinSkill", "recipe", "subrecipe", "agent",
                                                          "project"};
// The positions are the case numbers in `read_scope`: "projectDir" at index 1 leads to case 1.
constexpr std::array<std::string_view, 3> kScopes = {"global", "projectDir", "projectId"};

json::Result<SourceType> read_type(const json::Node& node) { return json::enum_reader<SourceType>(kSourceTypes)(node); }

// Null means that no type was chosen. Anything else must be a known type, so a misspelt word is an
// error and does not quietly turn into no type at all.
json::Result<std::optional<SourceType>> read_optional_type(const json::Node& node) {
  if (node.is_null()) return std::optional<SourceType>();
  TOVAN_TRY(auto type, read_type(node));
  return std::optional<SourceType>(type);
}

// The "scope" member names the variant and the other members fill it:
// {"scope":"projectDir","projectDir":"/work"} gives a ProjectDirScope holding "/work". Errors
// carry the name of the variant whose fields were being read.
json::Result<SourceScope> read_scope(const json::Node& node) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "scope", "internally tagged enum SourceScope", kScopes));
  switch (tagged.variant) {
    case 0: {
      // Whatever stands beside the tag is ignored.
      if (tagged.positional) {
        // The positional form goes through a reader even though there is no field to read, so that
        // `finish` can pass judgement on it. The other form returns directly, which is why extra
        // members do no harm there.
        auto r = tagged.fields("struct variant SourceScope::Global");
        return r.finish(SourceScope(sources::GlobalScope{}));
      }
      return SourceScope(sources::GlobalScope{});
    }
    case 1: {
      auto r = tagged.fields("struct variant SourceScope::ProjectDir");
      sources::ProjectDirScope out{r.required<std::string>("projectDir")};
      return r.finish(SourceScope(std::move(out)));
    }
    // Stands for index 2, the last word of kScopes. A further word added to that list would land
    // here and be read as a project id until it gets a case of its own.
    default: {
      auto r = tagged.fields("struct variant SourceScope::ProjectId");
      sources::ProjectIdScope out{r.required<std::string>("projectId")};
      return r.finish(SourceScope(std::move(out)));
    }
  }
}

// Any object, its members taken whole; everything else, null included, is refused.
json::Result<Properties> read_properties(const json::Node& node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("a map"));
  return Properties(node.value());
}

struct CreateSourceRequest {
  SourceType type = SourceType::skill;
  std::string name;
  std::string description;
  std::string content;
  SourceScope target;
  // Starts as an empty object rather than null, so the record holds an object even before
  // decoding.
  Properties properties = Properties::object();
  static json::Result<CreateSourceRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct CreateSourceRequest", acp_protocol::kCustomRecord);
    CreateSourceRequest out;
    out.type = r.required("type", read_type);
    out.name = r.required<std::string>("name");
    out.description = r.required<std::string>("description");
    out.content = r.required<std::string>("content");
    out.target = r.required("target", read_scope);
    // Leaving the properties out gives an empty object. A null that is sent reaches
    // `read_properties` and is refused.
    out.properties = r.defaulted("properties", Properties::object(), read_properties);
    return r.finish(std::move(out));
  }
};

// An empty request is valid: it asks with no type, no project folder and no project sources.
struct ListSourcesRequest {
  std::optional<SourceType> type;
  std::optional<std::string> project_dir;
  bool include_project_sources = false;
  static json::Result<ListSourcesRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ListSourcesRequest", acp_protocol::kCustomRecord);
    ListSourcesRequest out;
    // Each may be left out of the array form too; null is none.
    out.type = r.defaulted("type", std::optional<SourceType>(), read_optional_type);
    out.project_dir = r.defaulted<std::optional<std::string>>("projectDir", std::nullopt);
    out.include_project_sources = r.defaulted<bool>("includeProjectSources", false);
    return r.finish(std::move(out));
  }
};

struct UpdateSourceRequest {
  SourceType type = SourceType::skill;
  std::string path;
  std::string name;
  std::string description;
  std::string content;
  // Unlike in CreateSourceRequest, leaving the properties out stays visible as an empty optional,
  // so the library can tell it from a client that sends {}.
  std::optional<Properties> properties;
  static json::Result<UpdateSourceRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct UpdateSourceRequest", acp_protocol::kCustomRecord);
    UpdateSourceRequest out;
    out.type = r.required("type", read_type);
    out.path = r.required<std::string>("path");
    out.name = r.required<std::string>("name");
    out.description = r.required<std::string>("description");
    out.content = r.required<std::string>("content");
    out.properties = r.optional("properties", read_properties);
    return r.finish(std::move(out));
  }
};

// Delete and export name a source the same way; only the record's name differs.
template <const char* Record>
struct SourcePathRequest {
  SourceType type = SourceType::skill;
  std::string path;
  static json::Result<SourcePathRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, Record, acp_protocol::kCustomRecord);
    SourcePathRequest out;
    out.type = r.required("type", read_type);
    out.path = r.required<std::string>("path");
    return r.finish(std::move(out));
  }
};
// Named arrays serve as template arguments where a string literal could not. They also make the
// two aliases below distinct types that share one decoder.
constexpr char kDeleteRecord[] = "struct DeleteSourceRequest";
constexpr char kExportRecord[] = "struct ExportSourceRequest";
using DeleteSourceRequest = SourcePathRequest<kDeleteRecord>;
using ExportSourceRequest = SourcePathRequest<kExportRecord>;

struct ImportSourcesRequest {
  // The exported sources travel as one string, so decoding checks just that it is a string; what
  // it holds is judged by `sources::import_sources`.
  std::string data;
  SourceScope target;
  static json::Result<ImportSourcesRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ImportSourcesRequest", acp_protocol::kCustomRecord);
    ImportSourcesRequest out;
    out.data = r.required<std::string>("data");
    out.target = r.required("target", read_scope);
    return r.finish(std::move(out));
  }
};

// Only the internal kind is reported as the server's failure. The other kinds are put down to the
// request, and a kind added later would be too unless it is named here.
acp_protocol::Error acp_error(const sources::SourceError& e) {
  return e.kind == sources::SourceError::Kind::internal ? acp_protocol::internal_error(Json(e.text)) : acp_protocol::invalid_params(Json(e.text));
}

Json source_answer(const skills::Source& source) { return Json{{"source", skills::to_json(source)}}; }

// Shared by listing and importing, so a client can read the imported sources just as it reads a
// list.
Json sources_answer(std::vector<skills::Source> list) {
  return skills::to_json(skills::ListSourcesResponse{std::move(list)});
}

// The server's further agent folders; a root of kind 0 (every one `serve` makes) is read-only.
std::vector<sources::ExtraAgentRoot> extra_roots(const SharedServerState& server) {
  std::vector<sources::ExtraAgentRoot> out;
  // The second value says whether the root may be written: kind 0 gives false, any other kind
  // gives true.
  for (const auto& root : server->additional_source_roots) out.push_back({root.path, root.kind != 0});
  return out;
}

}  // namespace

// The server parameter has no name because the extra agent folders play no part in creating a
// source.
async::Task<Answer> create_source(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<CreateSourceRequest>(request.params));
  // Turns the client's scope into the global flag and project folder that `create_source` takes. A
  // scope that cannot be resolved ends the call before anything is created.
  auto scope = sources::resolve_scope(r.target);
  if (!scope) co_return std::unexpected(acp_error(scope.error()));
  auto created = sources::create_source(r.type, r.name, r.description, r.content, scope->global,
                                        scope->project_dir, r.properties);
  if (!created) co_return std::unexpected(acp_error(created.error()));
  co_return source_answer(*created);
}

async::Task<Answer> list_sources(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<ListSourcesRequest>(request.params));
  // The filters go to the library as decoded, absent ones as empty optionals, so what an absent
  // filter means is decided there.
  auto listed = sources::list_sources(r.type, r.project_dir, r.include_project_sources, extra_roots(server));
  if (!listed) co_return std::unexpected(acp_error(listed.error()));
  co_return sources_answer(std::move(*listed));
}

// There is no scope to resolve: type and path pick out the source. The answer carries the source
// as the library returned it after the change, not an echo of the request.
async::Task<Answer> update_source(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<UpdateSourceRequest>(request.params));
  auto updated = sources::update_source(r.type, r.path, r.name, r.description, r.content, r.properties,
                                        extra_roots(server));
  if (!updated) co_return std::unexpected(acp_error(updated.error()));
  co_return source_answer(*updated);
}

async::Task<Answer> delete_source(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<DeleteSourceRequest>(request.params));
  // The result is needed just for its error, so it lives no longer than the `if`; success is
  // answered with an empty object.
  if (auto deleted = sources::delete_source(r.type, r.path, extra_roots(server)); !deleted) {
    co_return std::unexpected(acp_error(deleted.error()));
  }
  co_return Json::object();
}

async::Task<Answer> export_source(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  TOVAN_CO_TRY(auto r, decode_custom_params<ExportSourceRequest>(request.params));
  auto exported = sources::export_source(r.type, r.path, extra_roots(server));
  if (!exported) co_return std::unexpected(acp_error(exported.error()));
  // Both strings are moved out of the result, so `exported` must not be read after this.
  co_return Json{{"json", std::move(exported->json)}, {"filename", std::move(exported->filename)}};
}

async::Task<Answer> import_sources(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto r, decode_custom_params<ImportSourcesRequest>(request.params));
  // The target is looked at first: a bad one is reported whatever the data hold.
  auto scope = sources::resolve_scope(r.target);
  if (!scope) co_return std::unexpected(acp_error(scope.error()));
  auto imported = sources::import_sources(r.data, scope->global, scope->project_dir);
  if (!imported) co_return std::unexpected(acp_error(imported.error()));
  co_return sources_answer(std::move(*imported));
}

}  // namespace tovan::acp_methods::source_methods
