#pragma once
// What the extension manager needs of the platform-extension registry: whether a name is
// registered, whether that extension's tools keep their own names, and the factory of its
// client. The entries are a built-in table; the libraries that build an extension's client
// install its factory at start-up (the extension manager cannot depend on them). A
// look-up installed in place of the table answers instead (tests use it).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/mcp_client/mcp_client_trait.hpp>

namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::session {
class SessionManager;
}  // namespace tovan::session

namespace tovan::scheduler {
class SchedulerTrait;
}

namespace tovan::extension_manager {

class ExtensionManager;

// Handed to a platform extension's factory; the manager copies its template per start.
// The session types belong to the session store above this library; the manager never
// looks into them.
struct PlatformExtensionContext {
  // From the template.
  std::shared_ptr<session::SessionManager> session_manager;
  std::weak_ptr<ExtensionManager> extension_manager;
  std::optional<std::string> session_id;
  // The process's scheduler, only where the process runs one.
  std::shared_ptr<scheduler::SchedulerTrait> scheduler;
  // Passed on unchanged from the template.
  std::shared_ptr<void> extra;
  // The session the extension starts for, when it could be loaded; else the template's.
  std::shared_ptr<const session_record::Session> session;
  bool flag = false;
};

// No client: the extension cannot run in this process; its start fails naming it.
using PlatformClientFactory =
    std::function<std::optional<std::shared_ptr<mcp_client::McpClientTrait>>(PlatformExtensionContext)>;

struct PlatformEntryFlags {
  bool unprefixed_tools = false;
  // Entries whose extension is not built into this program have none.
  PlatformClientFactory factory;
  // Kept out of the lists offered to the model; a session's start leaves it out quietly
  // when it has no client.
  bool hidden = false;
};

using PlatformRegistryLookup = std::function<std::optional<PlatformEntryFlags>(std::string_view name)>;

// Replaces the look-up of the process; an empty function restores the built-in table.
void set_platform_registry(PlatformRegistryLookup lookup);
// Gives the table's entry of that name its client factory (an empty one removes it);
// false for a name the table does not hold.
bool install_platform_client_factory(std::string_view name, PlatformClientFactory factory);
// The start failure of a platform extension with no client, naming it.
[[nodiscard]] std::string platform_no_client_text(std::string_view name);
// The entry of that exact name, or none.
[[nodiscard]] std::optional<PlatformEntryFlags> find_platform_extension(std::string_view name);

// One entry of the built-in table with its texts; `has_client` tells whether a factory
// is installed, that is whether this program can run the extension.
struct PlatformExtensionDef {
  std::string key;
  std::string name;
  std::string display_name;
  std::string description;
  bool default_enabled = false;
  bool unprefixed_tools = false;
  bool hidden = false;
  bool has_client = false;
};

// Every entry of the built-in table, in table order.
[[nodiscard]] std::vector<PlatformExtensionDef> platform_extension_defs();
// Hands the configuration store the entries this program can run (call once, after the
// factories are installed); the others are only known by key, so that enabling one
// reports it instead of dropping it.
void publish_platform_extensions();

}  // namespace tovan::extension_manager
