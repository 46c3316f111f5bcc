// The apps extension's side requests: the session's model is asked once, with one tool,
// for a new app or an improved one; its call's arguments become the app file.

#include <tovan/agent/response_dispatch.hpp>
#include <tovan/agent/session_model_config.hpp>
#include <tovan/agent/toolshim_augmentation.hpp>
#include <tovan/agent/turn_tools.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/extension_manager/agent_provider.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/session/prompt_template.hpp>
#include <tovan/session_context/session_context.hpp>

#include "tovan/platform_extensions/apps_extension.hpp"
#include "tovan/platform_extensions/platform_tools.hpp"

namespace tovan::platform_extensions {

namespace {

using Failure = std::unexpected<std::string>;

struct AppContent {
  std::optional<std::string> name;  // creation only
  std::string description;
  std::string html;
  std::optional<std::string> prd;  // iteration only
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<bool> resizable;
};

json::Result<AppContent> read_created(const json::Node& node) {
  json::ObjectReader r(node, "struct CreateAppContentResponse");
  AppContent out;
  out.name = r.required<std::string>("name");
  out.description = r.required<std::string>("description");
  out.html = r.required<std::string>("html");
  out.width = r.optional<std::uint32_t>("width");
  out.height = r.optional<std::uint32_t>("height");
  out.resizable = r.optional<bool>("resizable");
  return r.finish(std::move(out));
}

json::Result<AppContent> read_updated(const json::Node& node) {
  json::ObjectReader r(node, "struct UpdateAppContentResponse");
  AppContent out;
  out.description = r.required<std::string>("description");
  out.html = r.required<std::string>("html");
  out.prd = r.required<std::string>("prd");
  out.width = r.optional<std::uint32_t>("width");
  out.height = r.optional<std::uint32_t>("height");
  out.resizable = r.optional<bool>("resizable");
  return r.finish(std::move(out));
}

conversation::Json size_property(const char* description) {
  return {{"type", conversation::Json::array({"integer", "null"})},
          {"format", "uint32"},
          {"minimum", 0},
          {"description", description}};
}

provider::ToolDefinition content_tool(bool create) {
  conversation::Json schema = conversation::Json::object();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = create ? "CreateAppContentResponse" : "UpdateAppContentResponse";
  schema["description"] = create ? "Response from create_app_content tool" : "Response from update_app_content tool";
  schema["type"] = "object";
  auto& p = schema["properties"];
  auto text = [](const char* description) { return conversation::Json{{"type", "string"}, {"description", description}}; };
  if (create) {
    p["name"] = text("App name (lowercase, hyphens allowed, no spaces)");
    p["description"] = text("Brief description of what the app does (1-2 sentences, max 100 chars)");
    p["html"] = text("Complete HTML code for the app, from <!DOCTYPE html> to </html>");
    p["width"] = size_property("Window width in pixels (recommended: 400-1600)");
    p["height"] = size_property("Window height in pixels (recommended: 300-1200)");
    p["resizable"] = {{"type", conversation::Json::array({"boolean", "null"})},
                      {"description", "Whether the window should be resizable"}};
    schema["required"] = conversation::Json::array({"name", "description", "html"});
  } else {
    p["description"] = text("Updated description of what the app does (1-2 sentences, max 100 chars)");
    p["html"] = text("Complete updated HTML code for the app, from <!DOCTYPE html> to </html>");
    p["prd"] = text("Updated PRD reflecting the current state of the app after this iteration");
    p["width"] = size_property("Updated window width in pixels (optional - only if size should change)");
    p["height"] = size_property("Updated window height in pixels (optional - only if size should change)");
    p["resizable"] = {{"type", conversation::Json::array({"boolean", "null"})},
                      {"description", "Updated resizable property (optional - only if it should change)"}};
    schema["required"] = conversation::Json::array({"description", "html", "prd"});
  }
  provider::ToolDefinition tool;
  tool.name = create ? "create_app_content" : "update_app_content";
  tool.description = create ? "Generate content for a new Tovan app. Returns the HTML code, app name, description, "
                              "and window properties."
                            : "Generate updated content for an existing Tovan app. Returns the improved HTML code, "
                              "updated description, and optionally updated window properties.";
  tool.input_schema = std::move(schema);
  return tool;
}

// The session's settings, adjusted for the provider's registry entry when it has one.
async::Task<std::expected<provider::ModelConfig, std::string>> model_settings(
    const extension_manager::PlatformExtensionContext& ctx, std::string session_id, std::string provider_name) {
  auto base = co_await agent::session_model_config(ctx.session_manager.get(), std::move(session_id));
  if (!base) co_return Failure(base.error().message());
  auto entry = co_await provider_registry::init::get_from_registry(provider_name);
  if (!entry) co_return std::move(*base);
  provider::ModelConfig adjusted = *base;
  if (entry->toolshim) adjusted.toolshim = true;
  auto overridden =
      config::model::apply_config_overrides(config::Config::global(), std::move(adjusted), entry->metadata.name, true);
  if (!overridden) co_return std::move(*base);
  if (entry->metadata.name == "azure_foundry") co_return std::move(*overridden);
  co_return config::model::with_canonical_limits(std::move(*overridden), entry->metadata.name);
}

std::expected<std::string, std::string> system_prompt(std::string_view name) {
  auto rendered = session::prompt_template::render_template(name, templating::Json::object());
  if (!rendered) return Failure("Failed to render template: " + rendered.error().text());
  return std::move(*rendered);
}

// One request with the one tool, then that tool's call read from the answer.
async::Task<std::expected<AppContent, std::string>> generate(const extension_manager::PlatformExtensionContext& ctx,
                                                             std::string session_id, std::string system,
                                                             std::string user_text, bool create) {
  auto provider = co_await extension_manager::current_agent_provider(ctx);
  if (!provider) co_return Failure(provider.error());
  auto settings = co_await model_settings(ctx, session_id, std::string((*provider)->get_name()));
  if (!settings) co_return Failure(settings.error());
  const provider::ToolDefinition tool = content_tool(create);
  auto shim = agent::apply_tool_shim_prompt({tool}, std::move(system), settings->toolshim);
  std::vector<conversation::Message> messages{conversation::Message::user().with_text(std::move(user_text))};
  auto request = (*provider)->complete(*settings, std::move(shim.prompt), std::move(messages), std::move(shim.tools));
  auto answered = co_await session_context::with_session_id(session_id, std::move(request));
  if (!answered) co_return Failure("LLM call failed: " + answered.error().display());
  conversation::Message message = std::move(answered->message);
  if (settings->toolshim) {
    toolshim::ShimContext shim_context;
    message = co_await agent::augment_message_with_toolshim(std::move(message), shim.shim_tools, std::move(shim_context));
  }

  const auto& output = answered->usage.usage.output_tokens;
  if (output && settings->max_tokens && *output >= *settings->max_tokens) {
    co_return Failure(create ? "App content generation was truncated because the response hit the token limit. Try "
                               "simplifying your app description."
                             : "App content update was truncated because the response hit the token limit. Try "
                               "requesting smaller changes.");
  }
  const conversation::CallToolRequestParams* call = nullptr;
  for (const auto& item : message.content) {
    const auto* request_item = std::get_if<conversation::ToolRequest>(&item);
    if (request_item && request_item->tool_call && request_item->tool_call->name == tool.name) {
      call = &*request_item->tool_call;
      break;
    }
  }
  if (call == nullptr) co_return Failure("LLM did not call the required tool: " + tool.name);
  if (!call->arguments) co_return Failure("Missing tool call parameters");
  // Models write "800" or "true" for the window values.
  auto coerced = agent::coerce_arguments_to_schema(call->arguments, tool.input_schema);
  const conversation::Json& arguments = coerced ? *coerced : *call->arguments;
  json::Node node(arguments);
  auto content = create ? read_created(node) : read_updated(node);
  if (!content) co_return Failure("Failed to parse tool response: " + content.error().text());
  co_return std::move(*content);
}

}  // namespace

async::Task<std::expected<mcp::CallToolResult, std::string>> AppsExtension::create_app(
    std::optional<Json> arguments, std::string session_id) {
  if (!arguments || !arguments->is_object()) co_return Failure("Missing arguments");
  auto prd = required_string_arg(*arguments, "prd");
  if (!prd) co_return Failure(prd.error());
  auto names = apps_folder::list_app_names(folder_);
  std::string existing;
  if (names) {
    for (const auto& n : *names) existing += (existing.empty() ? "" : ", ") + n;
  }
  if (existing.empty()) existing = "none";
  auto system = system_prompt("apps_create.md");
  if (!system) co_return Failure(system.error());
  std::string text = "REQUESTED APP:\n" + *prd + "\n\nEXISTING APPS: " + existing +
                     "\n\nGenerate a unique name (lowercase with hyphens, not in existing apps), a brief description, "
                     "complete HTML, and appropriate window size for this app.";
  auto content = co_await generate(ctx_, session_id, std::move(*system), std::move(text), true);
  if (!content) co_return Failure(content.error());
  const std::string name = *content->name;
  if (apps_folder::load_app(folder_, name)) {
    co_return Failure("App '" + name + "' already exists (generated name conflicts with existing app).");
  }
  apps::TovanApp app;
  app.uri = std::string(apps::kAppUriPrefix) + name;
  app.name = name;
  app.description = content->description;
  app.text = content->html;
  app.mcp_servers = {"apps"};
  app.prd = *prd;
  app.window = apps::AppWindow{content->width.value_or(800), content->height.value_or(600),
                               content->resizable.value_or(true)};
  if (auto saved = apps_folder::save_app(folder_, app); !saved) co_return Failure(saved.error());
  co_return with_platform_event(
      text_result("Created app '" + name +
                      "'! It should have automatically opened in a new window. You can always find it again in the "
                      "[Apps] tab.",
                  false),
      "app_created", name);
}

async::Task<std::expected<mcp::CallToolResult, std::string>> AppsExtension::iterate_app(
    std::optional<Json> arguments, std::string session_id) {
  if (!arguments || !arguments->is_object()) co_return Failure("Missing arguments");
  auto name = required_string_arg(*arguments, "name");
  if (!name) co_return Failure(name.error());
  auto feedback = required_string_arg(*arguments, "feedback");
  if (!feedback) co_return Failure(feedback.error());
  auto app = apps_folder::load_modifiable_app(folder_, *name);
  if (!app) co_return Failure(app.error());
  if (!app->text) co_return Failure("App has no HTML content");
  auto system = system_prompt("apps_iterate.md");
  if (!system) co_return Failure(system.error());
  std::string text = "ORIGINAL PRD:\n" + app->prd.value_or("") + "\n\nCURRENT APP:\n```html\n" + *app->text +
                     "\n```\n\nFEEDBACK: " + *feedback +
                     "\n\nImplement the requested changes and return:\n1. Updated description\n2. Updated HTML "
                     "implementing the feedback\n3. Updated PRD reflecting the current state of the app\n4. "
                     "Optionally updated window size if appropriate";
  auto content = co_await generate(ctx_, session_id, std::move(*system), std::move(text), false);
  if (!content) co_return Failure(content.error());
  app->description = content->description;
  app->text = content->html;
  app->prd = content->prd;
  if (content->width || content->height || content->resizable) {
    const apps::AppWindow current = app->window.value_or(apps::AppWindow{});
    app->window = apps::AppWindow{content->width.value_or(current.width), content->height.value_or(current.height),
                                  content->resizable.value_or(current.resizable)};
  }
  if (auto saved = apps_folder::save_app(folder_, *app); !saved) co_return Failure(saved.error());
  co_return with_platform_event(text_result("Updated app '" + *name + "' based on your feedback", false),
                                "app_updated", *name);
}

}  // namespace tovan::platform_extensions
