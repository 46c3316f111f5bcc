/*
 * Holds the fixed table of platform extensions and the client factories installed for them at run
 * time. find_platform_extension answers from an installed lookup if there is one, and otherwise
 * joins the table row with the factory slot at the same index. publish_platform_extensions hands
 * the configuration module a snapshot of the table, split by whether a factory is present, so
 * factories have to be installed before it runs. One mutex guards the lookup and the slots; the
 * table is constant and needs none.
 */
#include "tovan/extension_manager/platform_registry.hpp"

#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include <tovan/config/platform_extensions.hpp>

namespace tovan::extension_manager {

namespace {

// key is what lookups match, and it can differ from name: the row with key "extensionmanager" has
// the name "Extension Manager".
struct Entry {
  std::string_view key;
  std::string_view name;
  std::string_view display_name;
  std::string_view description;
  bool default_enabled;
  bool unprefixed;
  bool hidden;
};

// A row's position is also its index in factories(), whose size follows this array, so rows can be
// added or reordered without touching the slots.
constexpr std::array<Entry, 13> kBuiltIn = {{
    {"analyze", "analyze", "Analyze",
     "Analyze code structure with tree-sitter: directory overviews, file details, symbol call graphs", true, true,
     false},
    {"todo", "todo", "Todo", "Enable a todo list for tovan so it can keep track of what it is doing", true, false,
     false},
    {"apps", "apps", "Apps",
     "Create and manage custom Tovan apps through chat. Apps are HTML/CSS/JavaScript and run in sandboxed windows.",
     true, false, false},
    {"chatrecall", "chatrecall", "Chat Recall",
     "Search past conversations and load session summaries for contextual memory", false, false, false},
    {"extensionmanager", "Extension Manager", "Extension Manager",
     "Enable extension management tools for discovering, enabling, and disabling extensions", true, false, false},
    {"scheduler", "scheduler", "Scheduler", "Create and manage scheduled recipe execution", true, false, true},
    {"summon", "summon", "Summon", "Load knowledge and delegate tasks to subagents", true, true, false},
    {"summarize", "summarize", "Summarize", "Load files/directories and get an LLM summary in a single call", false,
     false, false},
    {"code_execution", "code_execution", "Code Mode",
     "Tovan will make extension calls through code execution, saving tokens", false, true, false},
    {"developer", "developer", "Developer", "Write and edit files, and execute shell commands", true, true, false},
    {"orchestrator", "orchestrator", "Orchestrator",
     "Manage agent sessions: list, view, start, send messages, interrupt, and stop agents", false, false, true},
    {"tom", "tom", "Top Of Mind",
     "Inject custom context into every turn via TOVAN_MOIM_MESSAGE_TEXT and TOVAN_MOIM_MESSAGE_FILE environment "
     "variables",
     true, false, false},
    {"skills", "skills", "Skills", "Discover and provide skill instructions from filesystem and builtins", true, true,
     false},
}};

// A function-local static is built on first use, so code running during another file's static
// initialization can already lock it.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// Empty until set_platform_registry is called; while it holds a lookup, the table and factory
// slots are bypassed in find_platform_extension. Access needs registry_mutex().
PlatformRegistryLookup& installed() {
  static PlatformRegistryLookup lookup;
  return lookup;
}

// Under registry_mutex(), one slot per table entry.
std::array<PlatformClientFactory, kBuiltIn.size()>& factories() {
  static std::array<PlatformClientFactory, kBuiltIn.size()> slots;
  return slots;
}

// Matches the key exactly, without normalizing, so callers pass an already normalized name.
std::optional<std::size_t> table_index(std::string_view name) {
  for (std::size_t i = 0; i < kBuiltIn.size(); ++i) {
    if (kBuiltIn[i].key == name) return i;
  }
  return std::nullopt;
}

}  // namespace

// Passing an empty lookup brings the built-in table back into use.
void set_platform_registry(PlatformRegistryLookup lookup) {
  std::lock_guard lock(registry_mutex());
  installed() = std::move(lookup);
}

// Returns false and changes nothing for a name outside the table. Installing again for the same
// name replaces the earlier factory.
bool install_platform_client_factory(std::string_view name, PlatformClientFactory factory) {
  auto index = table_index(name);
  if (!index) return false;
  std::lock_guard lock(registry_mutex());
  factories()[*index] = std::move(factory);
  return true;
}

std::string platform_no_client_text(std::string_view name) {
  return fmt::format("Extension '{}' is not available in this build", name);
}

std::optional<PlatformEntryFlags> find_platform_extension(std::string_view name) {
  PlatformRegistryLookup lookup;
  PlatformClientFactory factory;
  auto index = table_index(name);
  {
    // Only copies are taken under the lock. The lookup runs after it is released, so one that
    // calls back into this registry does not deadlock on the non-recursive mutex.
    std::lock_guard lock(registry_mutex());
    lookup = installed();
    if (!lookup && index) factory = factories()[*index];
  }
  // An installed lookup has the last word: if it does not know the name, the table is not tried.
  if (lookup) return lookup(name);
  if (!index) return std::nullopt;
  return PlatformEntryFlags{kBuiltIn[*index].unprefixed, std::move(factory), kBuiltIn[*index].hidden};
}

// Describes all table rows in order, with has_client telling whether the slot is filled. An
// installed lookup has no influence here.
std::vector<PlatformExtensionDef> platform_extension_defs() {
  std::vector<PlatformExtensionDef> out;
  out.reserve(kBuiltIn.size());
  std::lock_guard lock(registry_mutex());
  for (std::size_t i = 0; i < kBuiltIn.size(); ++i) {
    const auto& e = kBuiltIn[i];
    out.push_back({std::string(e.key), std::string(e.name), std::string(e.display_name), std::string(e.description),
                   e.default_enabled, e.unprefixed, e.hidden, static_cast<bool>(factories()[i])});
  }
  return out;
}

// A factory installed after this call is reflected only when it is called again.
void publish_platform_extensions() {
  std::vector<config::PlatformExtensionInfo> with_client;
  std::vector<std::string> without_client;
  for (auto& def : platform_extension_defs()) {
    if (!def.has_client) {
      without_client.push_back(std::move(def.key));
      continue;
    }
    with_client.push_back({std::move(def.key), std::move(def.name), std::move(def.display_name),
                           std::move(def.description), def.default_enabled, def.hidden});
  }
  config::set_platform_extensions(std::move(with_client));
  config::set_platform_extensions_without_client(std::move(without_client));
}

}  // namespace tovan::extension_manager
