#pragma once
// The extension manager of one agent: its table of loaded extensions (keyed by the
// normalised name), the shared list of the tools of all of them with its cache, the
// routing and dispatch of tool calls, and read-only queries for the system prompt and
// the turn context. Starting and stopping extensions build on the table operations.
//
//   auto manager = ExtensionManager::create();
//   co_await manager->add_extension(config, client, server_info);
//   auto tools = co_await manager->list_all_tools(session_id);   // cached until invalidated
//   auto call = co_await manager->dispatch_tool_call(params, ctx, token, std::nullopt, false);
//   auto outcome = co_await std::move(call->result);

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tovan/async/async_mutex.hpp>
#include <tovan/extension_manager/client_profile.hpp>
#include <tovan/extension_manager/env_resolution.hpp>
#include <tovan/extension_manager/extension_error.hpp>
#include <tovan/extension_manager/extension_start.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/extension_manager/platform_session_loader.hpp>
#include <tovan/extension_manager/mcp_client_trait.hpp>
#include <tovan/extension_manager/tool_call.hpp>
#include <tovan/extension_manager/tool_metadata.hpp>

namespace tovan::provider {
struct ProviderSlot;
}

namespace tovan::extension_manager {

class OAuthFlow;
class OAuthCredentialStore;

struct LoadedExtension {
  ExtensionConfig config;
  // The configuration after environment resolution, kept only for the unchanged check.
  std::optional<ExtensionConfig> resolved_config;
  McpClientHandle client;
  // What the server answered at initialisation; its capabilities tell about resources.
  std::optional<mcp::InitializeResult> server_info;
};

struct ExtensionInfo {
  std::string name;          // the key
  std::string instructions;  // "{{WORKING_DIR}}" replaced
  bool has_resources = false;
};

using ToolList = std::shared_ptr<const std::vector<mcp::Tool>>;

class ExtensionManager : public std::enable_shared_from_this<ExtensionManager>, public mcp_client::ToolsCacheOwner {
  struct Key {
    explicit Key() = default;
  };

public:
  struct Options {
    // What the host front end declared of itself; its extension map, when it has one,
    // decides whether the host can show MCP-app interfaces.
    std::optional<ClientProfile> client_profile;
    // Used when no profile (or no extension map) was declared.
    bool default_app_support = false;
    // Handed to every MCP connection the manager starts.
    std::string client_name = "tovan";
    mcp_client::McpClientOptions client_options;
    std::shared_ptr<mcp_client::ProviderSlot> provider;
    std::shared_ptr<mcp_client::ModelSettingsSource> models;
    // Asks the user the questions of tool calls; without it no call gets a channel.
    std::shared_ptr<ActionRequiredRegistry> elicitation;
    // Secrets of `env_keys`; none: the configuration store's.
    std::shared_ptr<const SecretSource> secrets;
    // Copied for every platform extension.
    PlatformExtensionContext platform_context;
    // Loads the session of a platform extension started for one; without it the
    // template's session is handed on.
    std::shared_ptr<PlatformSessionLoader> platform_sessions;
    // The sign-in of remote extensions and their stored credentials, by extension name;
    // without them a server that asks for authorization is refused.
    std::shared_ptr<OAuthFlow> oauth_flow;
    std::function<std::shared_ptr<OAuthCredentialStore>(const std::string& name)> credential_store;
  };

  ExtensionManager(Key, Options options);
  static std::shared_ptr<ExtensionManager> create();
  static std::shared_ptr<ExtensionManager> create(Options options);

  // ---- starting ----
  // Starts the extension its configuration names and registers it under its key; an
  // unchanged configuration (also after resolution) is left running. A replaced
  // instance serves until its successor has started; a failed start changes nothing.
  async::Task<ExtensionResult<void>> add_extension(ExtensionConfig config,
                                                   std::optional<std::filesystem::path> working_dir,
                                                   std::optional<Container> container,
                                                   std::optional<std::string> session_id);
  // Built-in server (in-process or in the container) or platform extension, by name.
  // A platform factory may yield no client.
  async::Task<ExtensionResult<std::optional<McpClientHandle>>> start_builtin_or_platform(
      ExtensionConfig config, std::optional<Container> container, std::optional<std::string> session_id,
      std::filesystem::path working_dir);
  // Takes every extension out and closes its connection; failures are logged, the others
  // still close.
  async::Task<void> shutdown_all();
  // Gives every loaded extension the folder as its roots; one that refuses is logged and
  // the others still get it.
  async::Task<void> update_roots(std::filesystem::path working_dir);
  // The first page of prompts of every extension, by key; failing ones are left out.
  async::Task<std::map<std::string, std::vector<mcp::Prompt>>> list_prompts(std::string session_id,
                                                                            async::CancellationToken token);
  async::Task<std::expected<std::vector<mcp::Prompt>, mcp::ErrorObject>> list_prompts_from_extension(
      std::string name, std::string session_id, async::CancellationToken token);
  // What the named extension's server declared it serves when it started; none when
  // there is no such extension or its source told nothing.
  async::Task<std::optional<Json>> server_capabilities(std::string name);
  // The first page of tools or resources of the named extension, as the server sent it.
  async::Task<std::expected<mcp::ListToolsResult, mcp::ErrorObject>> extension_tools(
      std::string name, std::string session_id, async::CancellationToken token);
  async::Task<std::expected<mcp::ListResourcesResult, mcp::ErrorObject>> extension_resources(
      std::string name, std::string session_id, async::CancellationToken token);
  // One resource of the named extension: the extensions there are when it is not one of
  // them, the resource's uri when the server cannot give it.
  async::Task<std::expected<mcp::ReadResourceResult, mcp::ErrorObject>> extension_resource(
      std::string name, std::string uri, std::string session_id, async::CancellationToken token);
  // The "ui://" resources of every extension, each with its extension's key, in listing
  // order; an extension whose listing fails is logged and passed over.
  async::Task<std::vector<std::pair<std::string, mcp::Resource>>> get_ui_resources(std::string session_id);
  // One text of "name - resource, uri: (uri)" lines for the named extension, or one per
  // extension announcing resources; failures of the latter are logged, never returned.
  async::Task<std::expected<std::vector<std::string>, mcp::ErrorObject>> list_resources(
      std::string session_id, std::optional<std::string> extension, async::CancellationToken token);
  // One prompt of the named extension with the arguments: "Extension {} not found", or
  // "Failed to get prompt: " and the request's failure.
  async::Task<Result<mcp::GetPromptResult>> get_prompt(std::string session_id, std::string extension,
                                                       std::string prompt, Json arguments,
                                                       async::CancellationToken token);
  [[nodiscard]] ClientContext client_context(std::optional<std::string> container_id);

  // ---- the table ----
  // Files the extension under its configuration's key, replacing an entry of that key,
  // and invalidates the tools cache.
  async::Task<void> add_extension(ExtensionConfig config, McpClientHandle client,
                                  std::optional<mcp::InitializeResult> server_info = std::nullopt);
  // An already-running client under a name of the caller's choice (normalised).
  async::Task<void> add_client(std::string name, ExtensionConfig config, McpClientHandle client,
                               std::optional<mcp::InitializeResult> server_info = std::nullopt);
  // Invalidates the cache only when an entry was removed.
  async::Task<bool> remove_extension(std::string name);

  // ---- tools ----
  // The tools of every extension, de-duplicated by name (the first in table order wins).
  // Never fails in practice; the list is shared and must not be changed.
  async::Task<ExtensionResult<ToolList>> list_all_tools(std::string session_id);
  async::Task<void> invalidate_tools_cache() override;
  // The prefixed tools of every extension but that one.
  async::Task<std::vector<mcp::Tool>> prefixed_tools_except(std::string extension, std::string session_id);
  [[nodiscard]] std::uint64_t tools_cache_version() const { return tools_cache_version_.load(); }

  // ---- queries ----
  async::Task<bool> is_extension_enabled(std::string name);
  // The configurations of every loaded extension, in the table's (meaningless) order.
  async::Task<std::vector<ExtensionConfig>> get_extension_configs();
  // The keys of every loaded extension, in the table's order.
  async::Task<std::vector<std::string>> list_extensions();
  async::Task<std::vector<ExtensionInfo>> get_extensions_info(std::filesystem::path working_dir);
  // Whether some loaded extension offers resources; asks no extension for its instructions.
  async::Task<bool> any_extension_has_resources();
  // Turn-context texts of platform extensions (and builtins that are registered platform
  // extensions), asked one after the other in key order.
  async::Task<std::vector<std::string>> collect_moim(std::string session_id);

  // ---- calls ----
  // Finds the tool (re-resolving once a name with blanks, a "functions." prefix or a
  // dotted form), its owner and client; every refusal is an MCP error object.
  async::Task<std::expected<ToolRoute, mcp::ErrorObject>> resolve_tool_route(std::string requested,
                                                                             std::string session_id,
                                                                             std::optional<std::string> extension,
                                                                             bool app_client);
  // Routes the call and hands back its future and streams; nothing is sent until the
  // future is awaited.
  async::Task<std::expected<DispatchedToolCall, mcp::ErrorObject>> dispatch_tool_call(
      mcp::CallToolParams call, ToolInvocationContext context, async::CancellationToken token,
      std::optional<std::string> extension, bool app_client);

  [[nodiscard]] bool host_supports_apps() const;

  // The owning agent's current provider, for extensions that ask the session's model
  // themselves; none until an agent hands its slot over.
  void set_agent_provider(std::shared_ptr<provider::ProviderSlot> slot);
  [[nodiscard]] std::shared_ptr<provider::ProviderSlot> agent_provider() const;

private:
  async::Task<std::optional<McpClientHandle>> client_for(std::string key);
  async::Task<ExtensionResult<McpClientHandle>> start_stdio(const extension::StdioExtension& stdio,
                                                            std::filesystem::path working_dir,
                                                            std::optional<Container> container,
                                                            std::optional<std::string> session_id);
  async::Task<ExtensionResult<McpClientHandle>> start_streamable_http(const extension::StreamableHttpExtension& remote,
                                                                      std::filesystem::path working_dir);

  Options options_;
  mutable std::mutex agent_provider_mutex_;
  std::shared_ptr<provider::ProviderSlot> agent_provider_;

  async::AsyncMutex extensions_mutex_;
  std::unordered_map<std::string, LoadedExtension> extensions_;

  async::AsyncMutex tools_cache_mutex_;
  ToolList tools_cache_;
  std::atomic<std::uint64_t> tools_cache_version_{0};
};

}  // namespace tovan::extension_manager
