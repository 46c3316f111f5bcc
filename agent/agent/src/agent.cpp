/*
 * Builds an agent with its collaborators and gives guarded access to the state that its callers
 * share. Creation runs through a pending link slot: the factory fills the slot, the constructor
 * passes the link to a newly built extension manager, and the factory then points the link at the
 * finished agent. Prompt sections, the prompts folder, the provider and the touched paths are read
 * and changed under one mutex. Messages go to the session store, and two free functions answer
 * environment-driven switches.
 */
#include "tovan/agent/agent.hpp"
#include "platform_link_slot.hpp"

#include <cstdlib>
#include <string_view>

#include <tovan/config/config.hpp>
#include <tovan/config/settings.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/gen_ai_telemetry/span_attributes.hpp>
#include <tovan/hints/load_hints.hpp>
#include <tovan/mcp_oauth/mcp_oauth_flow.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/stored_session_loader.hpp>
#include <tovan/tool_pipeline/repetition_inspector.hpp>

namespace tovan::agent {

// Mode is read from options_ because the parameter has already been moved from. Collaborators the
// caller supplied are kept and only the absent ones are built; a supplied extension manager
// therefore gets neither the elicitation manager nor the platform link here.
Agent::Agent(Key, AgentOptions options) : options_(std::move(options)), mode_(options_.mode) {
  elicitations_ = options_.sessions ? options_.sessions->action_required() : action_required::ActionRequiredManager::create();
  if (!options_.extensions) {
    extension_manager::ExtensionManager::Options extension_options;
    extension_options.elicitation = elicitations_;
    extension_options.client_profile = options_.client_profile;
    extension_options.client_name = extension_manager::client_name_for(options_.client_profile, options_.cli);
    extension_options.default_app_support = extension_manager::app_interfaces_for(options_.client_profile, options_.cli);
    // Servers offer MCP-app interfaces only to a client that says it can show them.
    extension_options.client_options.apps_ui = extension_options.default_app_support;
    extension_options.platform_context.scheduler = options_.scheduler;
    // The slot is filled by create() just before construction. The link's agent is set only after
    // the constructor returns, so nothing run from here may rely on it yet.
    if (auto& link = detail::pending_platform_link()) {
      link->scheduler = options_.scheduler;
      extension_options.platform_context.extra = link;
    }
    // Remote servers that ask for authorization are signed in to.
    extension_options.oauth_flow = mcp_oauth::make_mcp_oauth_flow();
    extension_options.credential_store = mcp_oauth::stored_mcp_credentials;
    if (options_.sessions) {
      // Platform extensions started for a session get its stored record.
      extension_options.platform_context.session_manager = options_.sessions;
      extension_options.platform_sessions = std::make_shared<session::StoredSessionLoader>(*options_.sessions);
    }
    options_.extensions = extension_manager::ExtensionManager::create(std::move(extension_options));
  }
  if (!options_.provider_slot) {
    options_.provider_slot = std::make_shared<permission::ProviderSlot>();
  }
  // The extension manager gets the same slot object that options_ holds, whether the manager was
  // supplied or built above.
  options_.extensions->set_agent_provider(options_.provider_slot);
  if (!options_.coordinator) {
    options_.coordinator = std::make_shared<tool_pipeline::ToolConfirmationCoordinator>();
  }
  // Without an explicit option this is the opposite of cli: cli = false gives true.
  login_shell_path_ = options_.login_shell_path.value_or(!options_.cli);
  session_naming_disabled_ =
      options_.session_naming_disabled.value_or(config::session_naming_disabled(config::Config::global()));
}

// The link has to exist before the constructor runs, yet can name the agent only afterwards, hence
// the two steps around make_shared. A link already pending is reused.
std::shared_ptr<Agent> Agent::create(AgentOptions options) {
  auto& pending = detail::pending_platform_link();
  if (!pending) pending = std::make_shared<PlatformAgentLink>();
  // This copy keeps the link alive when the slot is reset.
  auto link = pending;
  // Empties the slot on every way out, including a throwing constructor, so that a later agent
  // does not pick up this one's link.
  struct Clear {
    ~Clear() { detail::pending_platform_link().reset(); }
  } clear;
  auto agent = std::make_shared<Agent>(Key{}, std::move(options));
  link->agent = agent;
  return agent;
}

// Returns its own copy of the pointer, so the caller uses the provider without holding the lock.
Result<provider::ProviderPtr> Agent::provider() const {
  std::lock_guard lock(mutex_);
  if (!provider_) {
    return std::unexpected(Error("Provider not set"));
  }
  return provider_;
}

void Agent::set_system_prompt(std::string prompt) {
  std::lock_guard lock(mutex_);
  prompts_.set_override_template(std::move(prompt));
}

void Agent::extend_system_prompt(std::string key, std::string text) {
  std::lock_guard lock(mutex_);
  prompts_.extend(std::move(key), std::move(text));
}

void Agent::remove_system_prompt_extension(std::string_view key) {
  std::lock_guard lock(mutex_);
  prompts_.remove(key);
}

void Agent::clear_system_prompt_override() {
  std::lock_guard lock(mutex_);
  prompts_.set_override_template(std::nullopt);
}

void Agent::set_prompts_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  prompts_dir_ = std::move(dir);
}

// Hints are loaded before the lock is taken, so other users of the mutex do not wait for them. The
// build itself stays under the lock because it reads prompts_.
std::string Agent::system_prompt(std::vector<ExtensionPromptInfo> extensions,
                                 std::optional<provider::TovanMode> mode,
                                 std::optional<std::filesystem::path> working_dir,
                                 bool code_execution_mode) const {
  SystemPromptRequest request;
  request.extensions = std::move(extensions);
  request.mode = mode;
  request.code_execution_mode = code_execution_mode;
  if (working_dir) {
    request.hints = hints::load_hints(*working_dir);
  }
  std::lock_guard lock(mutex_);
  request.prompts_dir = prompts_dir_;
  return request.build(prompts_);
}

// A prompts_dir set by the caller is overwritten with the agent's own.
std::string Agent::system_prompt(SystemPromptRequest request) const {
  std::lock_guard lock(mutex_);
  request.prompts_dir = prompts_dir_;
  return request.build(prompts_);
}

// The id is assigned before storing, so the message returned carries the same id as the one handed
// to the store. Needs options_.sessions to be set.
async::Task<Result<conversation::Message>> Agent::persist_message(conversation::Message message, std::string session_id) {
  conversation::Message stored = std::move(message).ensure_id();
  auto added = co_await options_.sessions->add_message(std::move(session_id), stored);
  if (!added) {
    co_return std::unexpected(session::to_error(added.error()));
  }
  co_return stored;
}

// Finds the monitors by their type; other inspectors are left alone.
void Agent::reset_repetition_monitor() const {
  for (const auto& inspector : options_.inspectors) {
    if (auto* monitor = dynamic_cast<tool_pipeline::RepetitionInspector*>(inspector.get())) monitor->reset();
  }
}

void Agent::record_touched_paths(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  for (auto& p : paths) {
    touched_paths_.push_back(std::move(p));
  }
}

// Swaps in an empty list under the lock, so each recorded path is handed out once. Duplicates
// recorded in between are kept.
std::vector<std::filesystem::path> Agent::take_touched_paths() {
  std::lock_guard lock(mutex_);
  return std::exchange(touched_paths_, {});
}

// Matches four exact spellings: "yes" turns it on, while "YES", "True" or an empty value leave it
// off.
bool state_machine_enabled() {
  const char* v = std::getenv("TOVAN_STATE_MACHINE");
  if (!v) {
    return false;
  }
  std::string_view s(v);
  return s == "1" || s == "true" || s == "TRUE" || s == "yes";
}

bool capture_message_content_enabled() { return gen_ai_telemetry::capture_message_content_enabled(); }

}  // namespace tovan::agent
