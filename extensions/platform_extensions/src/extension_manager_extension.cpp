/*
 * Lets the model find, enable and disable extensions, and list or read the resources that
 * extensions offer. ExtensionManagerExtension::call_tool sends each tool name to its handler, and
 * every handler returns either a result or an error text that becomes a failed result. The
 * extension manager is reached through a weak reference, so handlers lock it for each call and
 * report when it is gone. Whether the caller may manage extensions depends on its session record,
 * which is checked both when tools are listed and when manage runs.
 */
#include "tovan/platform_extensions/extension_manager_extension.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/extension_manager/extension_config_lookup.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/session/session_manager.hpp>

#include "tovan/platform_extensions/platform_tools.hpp"

namespace tovan::platform_extensions {

namespace {

// The tool names in this text have to stay in step with the tool builders below and with the
// comparisons in call_tool.
constexpr std::string_view kInstructions =
    "Extension Management\n\nUse these tools to discover, enable, and disable extensions, as well as review "
    "resources.\n\nAvailable tools:\n- search_available_extensions: Find extensions available to enable/disable\n"
    "- manage_extensions: Enable or disable extensions\n- list_resources: List resources from extensions\n"
    "- read_resource: Read specific resources from extensions\n\nWhen you lack the tools needed to complete a task, "
    "use search_available_extensions first\nto discover what extensions can help.\n\nUse manage_extensions to enable "
    "or disable specific extensions by name.\nUse list_resources and read_resource to work with extension data and "
    "resources.\n";

constexpr std::string_view kSearchDescription =
    "Searches for additional extensions available to help complete tasks.\n        Use this tool when you're unable "
    "to find a specific feature or functionality you need to complete your task, or when standard approaches aren't "
    "working.\n        These extensions might provide the exact tools needed to solve your problem.\n        If you "
    "find a relevant one, consider using your tools to enable it.";

constexpr std::string_view kManageDescription =
    "Tool to manage extensions and tools in tovan context.\n            Enable or disable extensions to help complete "
    "tasks.\n            Enable or disable an extension by providing the extension name.\n            ";

constexpr std::string_view kListDescription =
    "List resources from an extension(s).\n\nResources allow extensions to share data that provide context to LLMs, "
    "such as\nfiles, database schemas, or application-specific information. This tool lists resources\nin the "
    "provided extension, and returns a list for the user to browse. If no extension\nis provided, the tool will "
    "search all extensions for the resource.\n";

constexpr std::string_view kReadDescription =
    "Read a resource from a specific extension.\n\nResources allow extensions to share data that provide context to "
    "LLMs, such as\nfiles, database schemas, or application-specific information. You must pass the\nowning "
    "extension as `extension_name`; if you don't know which extension owns a\nURI, call `list_resources` first "
    "\u2014 its output labels each resource with its\nextension.\n";

constexpr std::string_view kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// Only the title and the read-only hint differ between the tools here. manage_extensions is the
// one that passes false.
Json annotations(std::string_view title, bool read_only) {
  return {{"title", title},
          {"readOnlyHint", read_only},
          {"destructiveHint", false},
          {"idempotentHint", false},
          {"openWorldHint", false}};
}

// Takes no arguments, and call_tool passes none on to search, so whatever a model sends along is
// ignored.
mcp::Tool search_tool() {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array();
  schema["properties"] = Json::object();
  return listed_tool("search_available_extensions", std::string(kSearchDescription), std::move(schema),
                     annotations("Discover extensions", true));
}

mcp::Tool manage_tool() {
  Json schema = Json::object();
  schema["type"] = "object";
  // The reference resolves inside this same schema, so the name after #/$defs/ must equal the key
  // set under "$defs" below. The two enum values there are the ones manage accepts.
  schema["properties"]["action"] = {{"$ref", "#/$defs/ManageExtensionAction"}};
  schema["properties"]["extension_name"] = {{"type", "string"}};
  schema["required"] = Json::array({"action", "extension_name"});
  schema["title"] = "ManageExtensionsParams";
  schema["$schema"] = kSchemaDraft;
  schema["$defs"]["ManageExtensionAction"] = {{"type", "string"}, {"enum", Json::array({"enable", "disable"})}};
  return listed_tool("manage_extensions", std::string(kManageDescription), std::move(schema),
                     annotations("Enable or disable an extension", false));
}

mcp::Tool list_tool() {
  Json schema = Json::object();
  schema["type"] = "object";
  // Optional in two ways: it may be null and isn't listed as required. text_member turns both
  // cases into an absent name, which asks for the resources of every extension.
  schema["properties"]["extension_name"] = {{"type", Json::array({"string", "null"})}};
  schema["title"] = "ListResourcesParams";
  schema["$schema"] = kSchemaDraft;
  return listed_tool("list_resources", std::string(kListDescription), std::move(schema),
                     annotations("List resources", true));
}

mcp::Tool read_tool() {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"]["uri"] = {{"type", "string"}};
  schema["properties"]["extension_name"] = {{"type", "string"}};
  // The same two names are enforced again in read_extension_resource, because a schema only
  // advises the caller and doesn't stop a call that ignores it.
  schema["required"] = Json::array({"uri", "extension_name"});
  schema["title"] = "ReadResourceParams";
  schema["$schema"] = kSchemaDraft;
  return listed_tool("read_resource", std::string(kReadDescription), std::move(schema),
                     annotations("Read a resource", true));
}

// Prefixes nest from the outside in: a missing URI ends up as "Extension operation failed: Failed
// to read resource: The parameter uri is required".
std::string operation_failed(std::string_view why) { return fmt::format("Extension operation failed: {}", why); }

// The description a search lists an entry with; only built-ins fall back.
std::string entry_description(const extension::ExtensionConfig& config) {
  if (const auto* builtin = config.as<extension::BuiltinExtension>()) {
    // An empty description counts as none. The display name comes next, and the fixed text is used
    // only when that is unset too.
    if (!builtin->description.empty()) return builtin->description;
    return builtin->display_name.value_or("Built-in extension");
  }
  return config.description();
}

// Makes no difference between missing arguments, a missing key, a null and a value of another
// type. Use it only where the parameter is optional; read_extension_resource has its own check
// that names the problem.
std::optional<std::string> text_member(const std::optional<Json>& arguments, const char* key) {
  if (!arguments || !arguments->is_object()) return std::nullopt;
  auto it = arguments->find(key);
  if (it == arguments->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

using Outcome = std::expected<mcp::CallToolResult, std::string>;

// Each string becomes a text block of its own, in the given order. An empty list gives a
// successful result without content, not an error.
mcp::CallToolResult items(std::vector<std::string> texts) {
  mcp::CallToolResult r;
  for (auto& t : texts) r.content.push_back({{"type", "text"}, {"text", std::move(t)}});
  r.is_error = false;
  return r;
}

// One named extension's resources, or those of every extension that announced them.
async::Task<Outcome> list_extension_resources(extension_manager::ExtensionManager& manager, std::string session_id,
                                    std::optional<std::string> extension) {
  auto listed = co_await manager.list_resources(std::move(session_id), std::move(extension), {});
  if (!listed) co_return std::unexpected(operation_failed("Failed to list resources: " + listed.error().message));
  co_return items(std::move(*listed));
}

// Holds manager and arguments by reference across the await, so the caller has to keep both alive
// until the result is there. call_tool does so with its locked pointer and its own parameter.
async::Task<Outcome> read_extension_resource(extension_manager::ExtensionManager& manager, std::string session_id,
                                   const std::optional<Json>& arguments) {
  // Tells an absent parameter from one of the wrong type, so that the model can correct its call.
  // A key that is present but null gives "must be a string".
  auto required = [&](const char* key) -> std::expected<std::string, std::string> {
    if (!arguments || !arguments->is_object() || !arguments->contains(key)) {
      return std::unexpected(fmt::format("The parameter {} is required", key));
    }
    // Indexing a const JSON object with an absent key is undefined, which is why the contains
    // check has to come first.
    if (!(*arguments)[key].is_string()) return std::unexpected(fmt::format("The parameter {} must be a string", key));
    return (*arguments)[key].get<std::string>();
  };
  auto uri = required("uri");
  if (!uri) co_return std::unexpected(operation_failed("Failed to read resource: " + uri.error()));
  // Checked after the URI, so a call that lacks both parameters is told about uri only.
  auto extension = required("extension_name");
  if (!extension) co_return std::unexpected(operation_failed("Failed to read resource: " + extension.error()));
  auto read = co_await manager.extension_resource(*extension, *uri, session_id, {});
  if (!read) co_return std::unexpected(operation_failed("Failed to read resource: " + read.error().message));
  std::vector<std::string> texts;
  for (const auto& c : read->contents) {
    // Puts the URI above each text. Contents without text are passed over, so a resource made up
    // only of those gives a successful but empty result.
    if (c.text) texts.push_back(fmt::format("{}\n\n{}", *uri, *c.text));
  }
  co_return items(std::move(texts));
}

}  // namespace

// The name is normalised before the lookup, so differently written forms of one name are judged
// alike. A name that isn't a platform extension is never hidden.
bool is_hidden_platform_extension(std::string_view name) {
  auto entry = extension_manager::find_platform_extension(extension::normalize_extension_name(name));
  return entry && entry->hidden;
}

// The context is kept whole, since the handlers need both the session manager and the weak
// reference to the extension manager. That reference doesn't keep the manager alive.
ExtensionManagerExtension::ExtensionManagerExtension(extension_manager::PlatformExtensionContext context)
    : BuiltinExtension("Extension Manager", "Extension Manager", std::string(kInstructions)),
      context_(std::move(context)) {}

async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> ExtensionManagerExtension::list_tools(
    std::string session_id, std::optional<std::string>, async::CancellationToken) {
  // Starts out as a refusal: without a session manager, with a failed lookup or for a subagent,
  // the manage tool isn't offered. The other tools don't depend on the session.
  bool may_manage = false;
  if (context_.session_manager) {
    auto session = co_await context_.session_manager->get_session_record(session_id);
    may_manage = session && session->session_type != session_record::SessionType::SubAgent;
  }
  mcp::ListToolsResult page;
  page.tools.push_back(search_tool());
  if (may_manage) page.tools.push_back(manage_tool());
  // The resource tools appear only while some loaded extension has resources, so the list can
  // differ from one request to the next. call_tool accepts their names either way.
  if (auto manager = context_.extension_manager.lock()) {
    if (co_await manager->any_extension_has_resources()) {
      page.tools.push_back(list_tool());
      page.tools.push_back(read_tool());
    }
  }
  co_return page;
}

// Builds two lists from two sources: what can be enabled comes from the global configuration, what
// can be disabled from the manager's current extensions. A name can stand in both, when an
// extension is loaded but not marked as enabled in the configuration.
async::Task<ExtensionManagerExtension::Outcome> ExtensionManagerExtension::search() {
  auto manager = context_.extension_manager.lock();
  if (!manager) co_return std::unexpected(std::string("Extension manager not available"));
  std::vector<std::string> enable;
  for (const auto& [key, entry] : config::extensions::get_all_extensions(config::Config::global())) {
    // Hidden platform extensions are left out of both lists, so the model isn't told about entries
    // it isn't meant to switch.
    if (entry.enabled || is_hidden_platform_extension(entry.config.name())) continue;
    enable.push_back(fmt::format("- {} - {}", entry.config.name(), entry_description(entry.config)));
  }
  std::vector<std::string> disable;
  for (const auto& key : co_await manager->list_extensions()) {
    if (!is_hidden_platform_extension(key)) disable.push_back(fmt::format("- {}", key));
  }
  // Each half has its own sentence for an empty list, so the reply states plainly that there is
  // nothing to choose from.
  const std::string first = enable.empty() ? "No extensions available to enable.\n"
                                           : fmt::format("Extensions available to enable:\n{}\n", fmt::join(enable, "\n"));
  const std::string second = disable.empty()
                                 ? "No extensions that can be disabled.\n"
                                 : fmt::format("\n\nExtensions available to disable:\n{}\n", fmt::join(disable, "\n"));
  co_return text_result(first + "\n" + second, false);
}

// Checks the shape of the arguments first, then the caller's rights, then the manager, and only
// then changes anything. A malformed call is thus answered without a session lookup, and a refused
// one leaves the extensions as they were.
async::Task<ExtensionManagerExtension::Outcome> ExtensionManagerExtension::manage(std::string session_id,
                                                                                  std::optional<Json> arguments) {
  if (!arguments) co_return std::unexpected(std::string("Missing required parameter: arguments"));
  auto deserialization = [](std::string_view why) {
    return std::unexpected(fmt::format("Failed to deserialize parameters: {}", why));
  };
  if (!arguments->is_object()) co_return deserialization("invalid type: expected struct ManageExtensionsParams");
  auto action_it = arguments->find("action");
  if (action_it == arguments->end()) co_return deserialization("missing field `action`");
  std::string action;
  if (action_it->is_string()) {
    action = action_it->get<std::string>();
  } else if (action_it->is_object() && action_it->size() == 1 && action_it->begin().value().is_null()) {
    action = action_it->begin().key();
  } else {
    co_return deserialization("invalid type: expected enum ManageExtensionAction");
  }
  // From here on action is one of two words, so whatever isn't "enable" further down means
  // "disable".
  if (action != "enable" && action != "disable") {
    co_return deserialization(fmt::format("unknown variant `{}`, expected `enable` or `disable`", action));
  }
  auto name_it = arguments->find("extension_name");
  if (name_it == arguments->end()) co_return deserialization("missing field `extension_name`");
  if (!name_it->is_string()) co_return deserialization("invalid type: expected a string for `extension_name`");
  const std::string name = name_it->get<std::string>();

  // Uses the session manager without a null check, relying on the factory below, which makes no
  // client without one.
  auto session = co_await context_.session_manager->get_session_record(session_id);
  if (!session) {
    co_return std::unexpected(
        operation_failed(fmt::format("Failed to get caller session: {}", session.error().message)));
  }
  // Leaving the tool out of a subagent's list doesn't stop a call by name, so the rule is enforced
  // here as well.
  if (session->session_type == session_record::SessionType::SubAgent) {
    co_return std::unexpected(operation_failed("Subagents cannot manage extensions"));
  }
  // The locked pointer lives in this coroutine's frame and so keeps the manager alive across the
  // awaits below, even if its other owners let go meanwhile.
  auto manager = context_.extension_manager.lock();
  if (!manager) co_return std::unexpected(operation_failed("Extension manager is no longer available"));

  if (action == "enable") {
    // The name is resolved to a full configuration first. An unknown name ends here with a hint to
    // the model, before the manager is asked to add anything.
    auto config = extension_manager::resolve_extension_config(name);
    if (!config) {
      co_return std::unexpected(operation_failed(
          fmt::format("Extension '{}' not found. Please check the extension name and try again.", name)));
    }
    auto added = co_await manager->add_extension(std::move(*config), std::nullopt, std::nullopt, std::nullopt);
    if (!added) co_return std::unexpected(operation_failed(added.error().display()));
    co_return text_result(fmt::format("The extension '{}' has been installed successfully", name), false);
  }
  (void)co_await manager->remove_extension(extension::normalize_extension_name(name));
  co_return text_result(fmt::format("The extension '{}' has been disabled successfully", name), false);
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> ExtensionManagerExtension::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken) {
  // Starts as the error for an unknown name, so a name that matches no branch needs no case of its
  // own.
  Outcome outcome = std::unexpected(fmt::format("Unknown tool: {}", name));
  // An own copy, because the chosen branch moves it into its handler. Just one branch runs per
  // call, so it is moved at most once.
  std::string session_id = ctx.session_id;
  if (name == "search_available_extensions") {
    outcome = co_await search();
  } else if (name == "manage_extensions") {
    auto managing = manage(std::move(session_id), std::move(arguments));
    outcome = co_await std::move(managing);
  } else if (name == "list_resources" || name == "read_resource") {
    // Both resource handlers take the manager by reference, so this pointer must stay in scope
    // until their awaits have finished. One lock here serves the two of them.
    auto manager = context_.extension_manager.lock();
    if (!manager) {
      outcome = std::unexpected(std::string("Extension manager not available"));
    } else if (name == "list_resources") {
      auto listing = list_extension_resources(*manager, std::move(session_id), text_member(arguments, "extension_name"));
      outcome = co_await std::move(listing);
    } else {
      auto reading = read_extension_resource(*manager, std::move(session_id), arguments);
      outcome = co_await std::move(reading);
    }
  }
  // The handlers' errors go back as failed tool results whose text the model can read, not as
  // service errors.
  if (!outcome) co_return text_result(std::move(outcome.error()), true);
  co_return std::move(*outcome);
}

// Requires a session manager, as manage can't check the caller without one. The weak manager
// reference isn't tested here, because it may expire later anyway and is locked at each use.
extension_manager::PlatformClientFactory extension_manager_client_factory() {
  return [](extension_manager::PlatformExtensionContext ctx)
             -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    if (!ctx.session_manager) return std::nullopt;
    return std::make_shared<ExtensionManagerExtension>(std::move(ctx));
  };
}

}  // namespace tovan::platform_extensions
