#include "tovan/acp_methods/app_methods.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/decoded_call.hpp>
#include <tovan/acp_methods/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/apps/app_cache.hpp>
#include <tovan/apps/default_apps.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/log/log.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::app_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
namespace fs = std::filesystem;
using apps::AppCache;
using apps::TovanApp;

// Compared both when the `deletable` flag is set and when a deletion is refused, so the two agree.
constexpr std::string_view kClockUri = "ui://apps/clock";

// The presence of sessionId alone picks the path in list(); even an empty text counts as a
// session.
struct AppsListRequest {
  std::optional<std::string> session_id;
  static json::Result<AppsListRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct AppsListRequest", acp_protocol::kCustomRecord);
    AppsListRequest out;
    out.session_id = r.optional<std::string>("sessionId");
    return r.finish(std::move(out));
  }
};

// These are named arrays because a string literal cannot be a template argument itself; each
// request type below is told apart by its record name and field.
constexpr char kExportRecord[] = "struct AppsExportRequest";
constexpr char kImportRecord[] = "struct AppsImportRequest";
constexpr char kDeleteRecord[] = "struct AppsDeleteRequest";
constexpr char kName[] = "name";
constexpr char kHtml[] = "html";
using AppsExportRequest = TextFieldRequest<kName, kExportRecord>;
using AppsImportRequest = TextFieldRequest<kHtml, kImportRecord>;
using AppsDeleteRequest = TextFieldRequest<kName, kDeleteRecord>;

// Imported apps get exactly this entry in import_app, which is what makes them deletable later.
bool owned_by_apps(const TovanApp& app) {
  return std::find(app.mcp_servers.begin(), app.mcp_servers.end(), "apps") != app.mcp_servers.end();
}

acp_protocol::Error list_error(const apps::CacheError& e) { return acp_protocol::internal_error(Json("Failed to list apps: " + e.message)); }

// Falls back to "apps" under the current folder when the data folder cannot be determined.
fs::path local_apps_folder() {
  auto data = config::paths::Paths::dir(config::paths::DirType::Data);
  return (data ? *data : fs::path(".")) / "apps";
}

// The window a resource's "_meta" declares, taken whole or not at all.
apps::AppWindow window_of(const mcp::Resource& resource) {
  apps::AppWindow window;
  auto meta = resource.value.find("_meta");
  if (meta == resource.value.end() || !meta->is_object()) return window;
  auto w = meta->find("window");
  if (w == meta->end() || !w->is_object()) return window;
  auto size = [&](const char* key) -> std::optional<std::uint32_t> {
    auto it = w->find(key);
    if (it == w->end()) return std::nullopt;
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>() & 0xffffffffu);
    // A non-negative number can also be held as a signed integer, so both forms are accepted. -1
    // and 800.5 both give none, which makes the whole window fall back to its default.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return static_cast<std::uint32_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()) & 0xffffffffu);
    }
    return std::nullopt;
  };
  auto width = size("width");
  auto height = size("height");
  auto resizable = w->find("resizable");
  if (!width || !height || resizable == w->end() || !resizable->is_boolean()) return window;
  return apps::AppWindow{*width, *height, resizable->get<bool>()};
}

// The "ui://" resources every running extension of the session offers, read now.
async::Task<std::vector<TovanApp>> fetch_mcp_apps(extension_manager::ExtensionManager& manager,
                                                  const std::string& session_id) {
  std::vector<TovanApp> found;
  const auto resources = co_await manager.get_ui_resources(session_id);
  for (const auto& [name, resource] : resources) {
    async::CancellationToken never_cancelled;
    auto read = co_await manager.extension_resource(name, resource.uri, session_id, never_cancelled);
    // One unreadable resource costs only its own app; the others are still listed.
    if (!read) {
      log::warn(kAppReadLogTarget, "Failed to read resource " + resource.uri + " from " + name + ": " + read.error().message);
      continue;
    }
    // The first content that carries text is the page; contents without text are passed over, and
    // an empty page yields no app.
    auto text = std::find_if(read->contents.begin(), read->contents.end(), [](const auto& c) { return c.text.has_value(); });
    if (text == read->contents.end() || text->text->empty()) continue;
    TovanApp app;
    app.uri = resource.uri;
    app.name = resource.name;
    if (auto d = resource.value.find("description"); d != resource.value.end() && d->is_string()) {
      app.description = d->get<std::string>();
    }
    app.text = *text->text;
    // The extension's name is recorded as the owner, and refresh_app_cache later cleans the cache
    // by it.
    app.mcp_servers = {name};
    app.window = window_of(resource);
    found.push_back(std::move(app));
  }
  co_return found;
}

// Cleans the old entries of every extension in `found` first and stores afterwards. Done app by
// app, cleaning for an extension's second app would wipe its first. An extension with no app in
// `found` is not cleaned here. Failures are only logged, since the caller answers from `found` and
// not from the cache.
void refresh_app_cache(const AppCache& cache, const std::vector<TovanApp>& found) {
  std::set<std::string> extensions;
  for (const auto& app : found) extensions.insert(app.mcp_servers.begin(), app.mcp_servers.end());
  for (const auto& name : extensions) {
    if (auto cleaned = cache.delete_extension_apps(name); !cleaned) {
      log::warn(kAppsLogTarget, "Failed to clean MCP app cache for extension",
                {{"extension_name", name}, {"error", cleaned.error().message}});
    }
  }
  for (const auto& app : found) {
    if (auto stored = cache.store_app(app); !stored) {
      log::warn(kAppsLogTarget, "Failed to cache MCP app", {{"app", app.name}, {"error", stored.error().message}});
    }
  }
}

Json apps_value(std::vector<TovanApp> list) {
  Json out = Json::array();
  for (auto& app : list) {
    // The same two conditions delete_app checks, so a client can hide the action for apps that
    // would be refused.
    app.deletable = owned_by_apps(app) && app.uri != kClockUri;
    out.push_back(app.to_value());
  }
  return Json{{"apps", std::move(out)}};
}

async::Task<Answer> list(AcpServerAgent& server, AppsListRequest request) {
  AppCache cache;
  std::vector<TovanApp> found;
  if (!request.session_id) {
    // A cache that cannot be listed answers as an empty list here, whereas export, import and
    // delete report the error.
    if (auto listed = cache.list_apps()) found = std::move(*listed);
    co_return apps_value(std::move(found));
  }
  TOVAN_CO_TRY(auto agent, co_await server.get_session_agent(*request.session_id));
  found = co_await fetch_mcp_apps(*(agent)->extensions(), *request.session_id);
  // Comes before the caching step, so any change it makes to `found` reaches both the cache and
  // the answer.
  apps::refresh_default_apps(found);
  refresh_app_cache(cache, found);
  co_return apps_value(std::move(found));
}

Answer export_app(const AppsExportRequest& request) {
  AppCache cache;
  auto listed = cache.list_apps();
  if (!listed) return std::unexpected(list_error(listed.error()));
  // Names are matched exactly, and the first cached app with that name is taken, whoever owns it.
  auto app = std::find_if(listed->begin(), listed->end(), [&](const TovanApp& a) { return a.name == request.value; });
  if (app == listed->end()) return std::unexpected(acp_protocol::resource_not_found(Json("App '" + request.value + "' not found")));
  auto html = app->to_html();
  if (!html) return std::unexpected(acp_protocol::internal_error(Json(html.error())));
  return Json{{"html", std::move(*html)}};
}

// The names of the cached apps and of the files in the local apps folder.
std::expected<std::set<std::string>, acp_protocol::Error> existing_app_names(const AppCache& cache) {
  auto listed = cache.list_apps();
  if (!listed) return std::unexpected(list_error(listed.error()));
  std::set<std::string> names;
  for (const auto& app : *listed) names.insert(app.name);
  const fs::path folder = local_apps_folder();
  std::error_code ec;
  // A folder that is missing or cannot be checked adds no names; the cached ones still count.
  if (!fs::exists(folder, ec)) return names;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(acp_protocol::internal_error(Json(ec.message())));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(acp_protocol::internal_error(Json(ec.message())));
    const std::string file = it->path().filename().string();
    auto dot = file.rfind('.');
    // Only the last extension is cut, and its case matters: "a.b.html" gives "a.b", while ".html"
    // and "x.HTML" are skipped.
    if (dot == std::string::npos || dot == 0 || file.substr(dot + 1) != "html") continue;
    names.insert(file.substr(0, dot));
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the error
  // has to be checked here as well.
  if (ec) return std::unexpected(acp_protocol::internal_error(Json(ec.message())));
  return names;
}

Answer import_app(const AppsImportRequest& request) {
  AppCache cache;
  auto parsed = apps::parse_app_html(request.value);
  if (!parsed) return std::unexpected(acp_protocol::invalid_params(Json(parsed.error())));
  TOVAN_TRY(auto names, existing_app_names(cache));
  std::string name = parsed->name;
  // The suffix is always put on the original name, not on the last attempt: with "demo" and
  // "demo_1" taken, the result is "demo_2".
  for (int n = 1; names.contains(name); ++n) name = parsed->name + "_" + std::to_string(n);
  parsed->name = name;
  // The uri is built from the final name, so the import does not take over the uri of an app
  // already known by name. The page's own uri and servers are replaced.
  parsed->uri = std::string(apps::kAppUriPrefix) + name;
  parsed->mcp_servers = {"apps"};
  if (auto stored = cache.store_app(*parsed); !stored) {
    return std::unexpected(acp_protocol::internal_error(Json("Failed to store imported app: " + stored.error().message)));
  }
  return Json{{"name", name}, {"message", "App '" + name + "' imported successfully"}};
}

// Only a file really present under exactly that name is removed.
std::expected<void, acp_protocol::Error> remove_local_app_file(const std::string& name) {
  // The explicit length 3 keeps the NUL byte in the set of refused characters. A name with a
  // separator cannot be a plain file in the folder, so there is nothing to remove and the call
  // succeeds.
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos || name == "." || name == "..") return {};
  const std::string file = name + ".html";
  const fs::path folder = local_apps_folder();
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(acp_protocol::internal_error(Json(ec.message())));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(acp_protocol::internal_error(Json(ec.message())));
    // Comparing listed names keeps the match exact even where the file system ignores case:
    // "Demo.html" stays when "demo" is deleted.
    if (it->path().filename().string() != file) continue;
    // remove() returns false without an error when the file is already gone, and that counts as
    // success.
    if (!fs::remove(it->path(), ec) && ec) return std::unexpected(acp_protocol::internal_error(Json(ec.message())));
    return {};
  }
  if (ec) return std::unexpected(acp_protocol::internal_error(Json(ec.message())));
  return {};
}

Answer delete_app(const AppsDeleteRequest& request) {
  AppCache cache;
  auto listed = cache.list_apps();
  if (!listed) return std::unexpected(list_error(listed.error()));
  // Ownership is part of the search, so an app of the same name from another extension is passed
  // over, and it is reported as not found when it is the only one.
  auto app = std::find_if(listed->begin(), listed->end(),
                          [&](const TovanApp& a) { return a.name == request.value && owned_by_apps(a); });
  if (app == listed->end()) return std::unexpected(acp_protocol::resource_not_found(Json("App '" + request.value + "' not found")));
  if (app->uri == kClockUri) {
    return std::unexpected(acp_protocol::invalid_params(Json("Cannot delete bundled default app '" + app->name + "'")));
  }
  // The app leaves the cache under each of its servers before its file is removed. The first
  // failure ends the call, and removals already made stay.
  for (const auto& extension : app->mcp_servers) {
    if (auto removed = cache.delete_app(extension, app->uri); !removed) {
      return std::unexpected(acp_protocol::internal_error(Json(removed.error().message)));
    }
  }
  TOVAN_TRY_VOID(remove_local_app_file(app->name));
  return Json{{"name", app->name}, {"message", "App '" + app->name + "' deleted successfully"}};
}

}  // namespace

async::Task<Answer> apps_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  // The lambda only creates the task; awaiting it here keeps `server`, and so the reference `s`,
  // in place until the listing is done.
  co_return co_await decoded<AppsListRequest>(request, [&](auto r) { return list(s, std::move(r)); });
}

async::Task<Answer> apps_export(const acp_protocol::IncomingRequest& request, SharedServerState) {
  // No server state is needed, so this handler and the two below do their work at once without
  // awaiting anything.
  co_return decoded_now<AppsExportRequest>(request, [](const auto& r) { return export_app(r); });
}

async::Task<Answer> apps_import(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<AppsImportRequest>(request, [](const auto& r) { return import_app(r); });
}

async::Task<Answer> apps_delete(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<AppsDeleteRequest>(request, [](const auto& r) { return delete_app(r); });
}

}  // namespace tovan::acp_methods::app_methods
