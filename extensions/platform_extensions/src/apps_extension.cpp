/*
 * Serves HTML apps, kept one per .html file in a folder, as MCP tools and as resources. Nothing is
 * cached here: listing, deleting and the resource methods go to the folder each time, so a change
 * on disk shows at the next request. The apps_folder functions turn a name into a checked path and
 * build listing, loading and saving on it. The bundled clock is special: its HTML comes from the
 * program, and load_modifiable_app refuses it. AppsExtension::create should be the way in, since
 * it makes the folder before the object that relies on it.
 */
#include "tovan/platform_extensions/apps_extension.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <tovan/apps/default_apps.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/os/atomic_file.hpp>
#include <tovan/os/private_paths.hpp>

#include "tovan/base/try.hpp"
#include "tovan/platform_extensions/platform_tools.hpp"

namespace tovan::platform_extensions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSchemaUri = "https://json-schema.org/draft/2020-12/schema";
// Name and URI both mark the bundled clock. The name picks it out before a file is opened, the URI
// finds it among the default apps and recognises a copy stored under another name.
constexpr std::string_view kClockName = "clock";
constexpr std::string_view kClockUri = "ui://apps/clock";

// Gives an errno value the same wording as the std::error_code messages used elsewhere, for
// failures that arrive without an error_code.
std::string system_error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Builds the JSON Schema of a tool whose parameters are all strings and all required. With one
// field, "name", the result has properties.name of type string and required ["name"]. An absent
// description leaves its key out instead of writing null.
Json params_schema(std::string_view title, std::optional<std::string_view> description,
                   const std::vector<std::pair<std::string, std::string>>& fields) {
  Json schema = Json::object();
  schema["$schema"] = kSchemaUri;
  schema["title"] = title;
  if (description) schema["description"] = *description;
  schema["type"] = "object";
  schema["properties"] = Json::object();
  Json required = Json::array();
  for (const auto& [name, text] : fields) {
    schema["properties"][name] = {{"type", "string"}, {"description", text}};
    required.push_back(name);
  }
  // A tool without parameters gets no "required" key at all, while "properties" stays as an empty
  // object.
  if (!fields.empty()) schema["required"] = std::move(required);
  return schema;
}

// Fills the typed fields and the raw JSON in value with the same data, so a change to one has to
// be made in the other. The schema is copied into input_schema first and only then moved into
// value; the other way round the typed field would get a moved-from object.
mcp::Tool apps_tool(std::string name, std::string description, Json schema, bool model_only) {
  mcp::Tool tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  tool.input_schema = schema;
  tool.value = {{"name", tool.name}, {"description", *tool.description}, {"inputSchema", std::move(schema)}};
  // Apps may list apps but never make, change or delete them.
  if (model_only) tool.value["_meta"] = {{"ui", {{"visibility", Json::array({"model"})}}}};
  return tool;
}

// The names given here have to match the ones AppsExtension::call_tool compares against, and the
// field names the keys its handlers look up, as "name" in delete_app.
std::vector<mcp::Tool> tools() {
  std::vector<mcp::Tool> out;
  out.push_back(apps_tool("list_apps",
                          "List all available Tovan apps with their names and descriptions. Use this to see what apps "
                          "exist before creating or modifying apps.",
                          params_schema("ListAppsParams", "Parameters for list_apps tool", {}), false));
  out.push_back(apps_tool(
      "create_app",
      "Create a new Tovan app based on a description or PRD. The extension will use an LLM to generate the "
      "HTML/CSS/JavaScript. Apps are sandboxed and run in standalone windows.",
      params_schema("CreateAppParams", std::nullopt,
                    {{"prd", "What the app should do - a description or PRD that will be used to generate the app"}}),
      true));
  out.push_back(apps_tool("iterate_app",
                          "Improve an existing app based on feedback. The extension will use an LLM to update the HTML "
                          "while preserving the app's intent.",
                          params_schema("IterateAppParams", "Parameters for iterate_app tool",
                                        {{"name", "Name of the app to iterate on"},
                                         {"feedback", "Feedback or requested changes to improve the app"}}),
                          true));
  out.push_back(apps_tool("delete_app", "Delete an app permanently",
                          params_schema("DeleteAppParams", "Parameters for delete_app tool",
                                        {{"name", "Name of the app to delete"}}),
                          true));
  return out;
}

// Returns errors as text with an "Error: " prefix, which call_tool reads to tell failure from
// success. The other two replies begin with "No apps found" or "Found", so they can't be mistaken
// for one.
std::string list_text(const fs::path& folder) {
  auto names = apps_folder::list_app_names(folder);
  if (!names) return "Error: " + names.error();
  if (names->empty()) return "No apps found. Create your first app with the create_app tool!";
  std::string out = "Found " + std::to_string(names->size()) + " app(s):\n";
  for (const auto& name : *names) {
    out += "\n- " + name;
    auto app = apps_folder::load_app(folder, name);
    if (!app) {
      out += ": (error loading: " + app.error() + ")";
      continue;
    }
    if (app->window) out += " (" + std::to_string(app->window->width) + "x" + std::to_string(app->window->height) + ")";
    out += ": " + app->description.value_or("No description");
  }
  return out;
}

// Deletes only what load_modifiable_app accepts, so the clock is refused before a path is used.
// The app has to load for that check, which means a file that doesn't parse is reported with its
// load error and stays on disk.
std::expected<mcp::CallToolResult, std::string> delete_app(const fs::path& folder,
                                                           const std::optional<Json>& arguments) {
  if (!arguments || !arguments->is_object()) return std::unexpected("Missing arguments");
  TOVAN_TRY(auto name, required_string_arg(*arguments, "name"));
  TOVAN_TRY_VOID(apps_folder::load_modifiable_app(folder, name));
  TOVAN_TRY(auto path, apps_folder::app_file_path(folder, name));
  std::error_code ec;
  // fs::remove returns false with a clear error code when the file is already gone, for instance
  // removed since the load above. That case is reported with the ENOENT text, because ec.message()
  // would describe a success.
  if (!fs::remove(path, ec) || ec) {
    return std::unexpected("Failed to delete app file: " + (ec ? ec.message() : system_error_text(ENOENT)));
  }
  return with_platform_event(text_result("Deleted app '" + name + "'", false), "app_deleted", name);
}

// Without a data directory the apps go to "./apps", relative to the working directory of the
// process.
fs::path default_apps_folder() {
  auto data = config::paths::Paths::dir(config::paths::DirType::Data);
  return (data ? *data : fs::path(".")) / "apps";
}

}  // namespace

namespace apps_folder {

std::expected<fs::path, std::string> app_file_path(const fs::path& folder, const std::string& name) {
  const std::string invalid = "Invalid app name: expected a single file name";
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return std::unexpected(invalid);
  // A drive prefix such as "c:x" holds no separator, yet on Windows joining it to the folder could
  // replace the folder altogether. The cast matters because isalpha is undefined for negative char
  // values.
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    return std::unexpected(invalid);
  }
  if (name.empty() || name == "." || name == "..") return std::unexpected(invalid);
  return folder / (name + ".html");
}

// Returns the file names without ".html", sorted, as directory order is unspecified. Files aren't
// opened here, so a listed name may still fail in load_app.
std::expected<std::vector<std::string>, std::string> list_app_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected("Failed to read apps directory: " + ec.message());
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("Failed to read directory entry: " + ec.message());
    const std::string file = it->path().filename().string();
    auto dot = file.rfind('.');
    // Only the last extension counts, and case matters: "a.b.html" gives "a.b", while "a.HTML",
    // "a.html.bak" and a bare ".html" are passed over.
    if (dot == std::string::npos || dot == 0 || file.substr(dot + 1) != "html") continue;
    names.push_back(file.substr(0, dot));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // entering its body again. This check is what keeps a listing that broke off from passing as a
  // complete one.
  if (ec) return std::unexpected("Failed to read directory entry: " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<apps::TovanApp, std::string> load_app(const fs::path& folder, const std::string& name) {
  TOVAN_TRY(auto path, app_file_path(folder, name));
  // The clock is parsed from the bundled HTML, so edits to clock.html on disk have no effect on
  // what is loaded. The file is read only if no default app carries the clock's URI.
  if (name == kClockName) {
    for (const auto& d : apps::default_apps()) {
      if (d.uri == kClockUri) return apps::parse_app_html(d.html);
    }
  }
  std::ifstream in(path, std::ios::binary);
  // The stream itself gives no reason for a failed open, so the text comes from errno, with ENOENT
  // standing in when errno is zero.
  if (!in) return std::unexpected("Failed to read app file: " + system_error_text(errno ? errno : ENOENT));
  std::ostringstream text;
  text << in.rdbuf();
  return apps::parse_app_html(text.str());
}

// The gate for changes to an app: it loads like load_app but turns the clock away.
std::expected<apps::TovanApp, std::string> load_modifiable_app(const fs::path& folder, const std::string& name) {
  if (name == kClockName) return std::unexpected("Cannot modify bundled default app '" + name + "'");
  auto app = load_app(folder, name);
  if (!app) return app;
  // Catches a file under another name whose content carries the clock's URI, which the name check
  // above can't see. The URI is known only after parsing, hence the second check.
  if (app->uri == kClockUri) return std::unexpected("Cannot modify bundled default app '" + app->name + "'");
  return app;
}

// The file is named after app.name, so saving an app under a changed name writes a different file
// and leaves the old one. The HTML is produced in full before the write, so an app that can't be
// rendered leaves the disk untouched.
std::expected<void, std::string> save_app(const fs::path& folder, const apps::TovanApp& app) {
  TOVAN_TRY(auto path, app_file_path(folder, app.name));
  TOVAN_TRY(auto html, app.to_html());
  // An app is the user's own work: readable by its owner only.
  if (auto written = os::write_private_file(path, html); !written) {
    return std::unexpected("Failed to write app file: " + written.error().reason());
  }
  return {};
}

}  // namespace apps_folder

// Attaches a notification to the result's metadata, telling which app changed and how. Takes the
// result by value and hands it back, so it can wrap a return expression as in delete_app.
mcp::CallToolResult with_platform_event(mcp::CallToolResult result, const std::string& event_type,
                                        const std::string& app_name) {
  Json notification = {
      {"method", "platform_event"},
      {"params", {{"app_name", app_name}, {"extension", "apps"}, {"event_type", event_type}}}};
  // Metadata that is already an object keeps its other keys; anything else is replaced, since a
  // key can't be set on it.
  if (!result.meta || !result.meta->is_object()) result.meta = Json::object();
  (*result.meta)["platform_notification"] = std::move(notification);
  return result;
}

// A missing key, a null and a value of another type all give the same error. An empty string
// passes, so callers that need more must check it, as app_file_path does for names.
std::expected<std::string, std::string> required_string_arg(const Json& arguments, const std::string& key) {
  if (arguments.is_object()) {
    auto it = arguments.find(key);
    if (it != arguments.end() && it->is_string()) return it->get<std::string>();
  }
  return std::unexpected("Missing or invalid '" + key + "'");
}

namespace {

// The usual record, with the apps offered as resources too.
mcp::InitializeResult apps_descriptor() {
  auto info = extension_manager::builtin_descriptor(
      "apps", "Apps Manager", "Use this extension to create, manage, and iterate on custom HTML/CSS/JavaScript apps.");
  info.protocol_version = "2025-11-25";
  // Both capabilities have to be announced, because this object answers resource requests as well
  // as tool calls.
  info.capabilities = {{"tools", Json::object()}, {"resources", Json::object()}};
  return info;
}

}  // namespace

// Only stores what it is given. The folder has to exist already, which create sees to.
AppsExtension::AppsExtension(fs::path folder, extension_manager::PlatformExtensionContext ctx)
    : BuiltinExtension(apps_descriptor()), folder_(std::move(folder)), ctx_(std::move(ctx)) {}

// Fails only when the folder can't be made. An existing clock.html is left as it is; a missing one
// is written again at the next start.
std::expected<std::shared_ptr<AppsExtension>, std::string> AppsExtension::create(
    extension_manager::PlatformExtensionContext ctx, fs::path folder) {
  if (auto made = os::create_private_folders(folder); !made) {
    return std::unexpected("Failed to create apps directory: " + made.error().reason());
  }
  // The clock is a convenience: an apps folder it cannot be written to still serves.
  std::error_code ec;
  if (!fs::exists(folder / "clock.html", ec)) {
    for (const auto& d : apps::default_apps()) {
      if (d.uri != kClockUri) continue;
      if (auto clock = apps::parse_app_html(d.html)) (void)apps_folder::save_app(folder, *clock);
    }
  }
  return std::make_shared<AppsExtension>(std::move(folder), std::move(ctx));
}

async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> AppsExtension::list_tools(std::string,
                                                                                       std::optional<std::string>,
                                                                                       async::CancellationToken) {
  mcp::ListToolsResult result;
  result.tools = tools();
  co_return result;
}

// Problems inside a tool come back as an ordinary result flagged as failed, with the text after
// "Error: ", so the model can read them. They aren't raised as service errors.
async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> AppsExtension::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken) {
  std::expected<mcp::CallToolResult, std::string> outcome;
  if (name == "list_apps") {
    auto text = list_text(folder_);
    // list_text returns plain text in both cases, so the flag has to be read off its prefix,
    // before the text is moved into the result.
    const bool failed = text.starts_with("Error: ");
    co_return text_result(std::move(text), failed);
  }
  if (name == "create_app") {
    outcome = co_await create_app(std::move(arguments), ctx.session_id);
  } else if (name == "iterate_app") {
    outcome = co_await iterate_app(std::move(arguments), ctx.session_id);
  } else if (name == "delete_app") {
    outcome = delete_app(folder_, arguments);
  } else {
    outcome = std::unexpected("Unknown tool: " + name);
  }
  if (!outcome) co_return text_result("Error: " + outcome.error(), true);
  co_return std::move(*outcome);
}

async::Task<mcp_client::ServiceResult<mcp::ListResourcesResult>> AppsExtension::list_resources(
    std::string, std::optional<std::string>, async::CancellationToken) {
  auto names = apps_folder::list_app_names(folder_);
  // An unreadable folder fails the whole request, unlike a single app that doesn't load, which is
  // left out below. The reason isn't passed on, as the service error carries no text from here.
  if (!names) co_return std::unexpected(mcp::ServiceError::transport_closed());
  mcp::ListResourcesResult result;
  for (const auto& name : *names) {
    auto app = apps_folder::load_app(folder_, name);
    if (!app) continue;
    // The typed fields and value describe the same resource and must agree. Description and window
    // are written only where the app has them.
    mcp::Resource r;
    r.uri = app->uri;
    r.name = app->name;
    r.mime_type = app->mime_type;
    r.value = {{"uri", app->uri}, {"name", app->name}};
    if (app->description) r.value["description"] = *app->description;
    r.value["mimeType"] = app->mime_type;
    if (app->window) {
      r.value["_meta"] = {{"window",
                           {{"width", app->window->width},
                            {"height", app->window->height},
                            {"resizable", app->window->resizable}}}};
    }
    result.resources.push_back(std::move(r));
  }
  co_return result;
}

// What follows the prefix is taken as the app's file name, not looked up among the URIs that
// list_resources gave. load_app then applies the name rules, so a remainder with a slash in it is
// refused like an unknown app.
async::Task<mcp_client::ServiceResult<mcp::ReadResourceResult>> AppsExtension::read_resource(std::string uri,
                                                                                             std::string,
                                                                                             async::CancellationToken) {
  if (!uri.starts_with(apps::kAppUriPrefix)) co_return std::unexpected(mcp::ServiceError::transport_closed());
  auto app = apps_folder::load_app(folder_, uri.substr(apps::kAppUriPrefix.size()));
  if (!app) co_return std::unexpected(mcp::ServiceError::transport_closed());
  mcp::ResourceContents contents;
  contents.uri = uri;
  contents.mime_type = "text/plain";
  contents.text = app->text.value_or("No content");
  contents.value = {{"uri", uri}, {"mimeType", "text/plain"}, {"text", *contents.text}};
  mcp::ReadResourceResult result;
  result.contents.push_back(std::move(contents));
  co_return result;
}

// A folder that can't be created makes the factory return nullopt, so the extension is absent
// instead of failing at each call.
extension_manager::PlatformClientFactory apps_client_factory() {
  return [](extension_manager::PlatformExtensionContext ctx)
             -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    auto made = AppsExtension::create(std::move(ctx), default_apps_folder());
    if (!made) return std::nullopt;
    return std::shared_ptr<mcp_client::McpClientTrait>(std::move(*made));
  };
}

}  // namespace tovan::platform_extensions
