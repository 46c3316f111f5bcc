#pragma once
// The agent of one session: its provider, extensions, hooks, inspectors and confirmation
// coordinator, and the reply entry that turns one user message into a stream of events.
//
//   auto agent = Agent::create({.sessions = manager, .extensions = extensions});
//   agent->update_provider(provider, ModelConfig::for_model("m"));
//   auto stream = co_await agent->reply(Message::user().with_text("hi"), {.id = session_id});
//   while (auto item = co_await stream->next()) { ... }

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent_event.hpp>
#include <tovan/agent/agent_hooks.hpp>
#include <tovan/agent/session_config.hpp>
#include <tovan/agent/system_prompt.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/base/error.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/tool_pipeline/tool_confirmation_coordinator.hpp>

namespace tovan::session {
class SessionManager;
}
namespace tovan::extension_manager {
class ExtensionManager;
}
namespace tovan::permission {
class ToolInspector;
}

namespace tovan::agent {

// A summarised conversation and the usage of the summarising call.
struct CompactionOutcome {
  std::vector<Message> messages;
  std::optional<provider::ProviderUsage> usage;
};

// Summarises a conversation with the provider; `manual` is false for the automatic
// compactions of a reply.
using Compactor = std::function<async::Task<Result<CompactionOutcome>>(
    provider::ProviderPtr provider, std::string session_id, provider::ModelConfig config,
    std::vector<Message> messages, bool manual)>;

// A slash command's outcome: none when the text is no command the agent handles; an
// assistant message to show, or a user message that replaces the input.
using CommandRunner =
    std::function<async::Task<Result<std::optional<Message>>>(std::string text, std::string session_id)>;

struct AgentOptions {
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<extension_manager::ExtensionManager> extensions;  // made when absent
  std::vector<std::shared_ptr<permission::ToolInspector>> inspectors;
  std::shared_ptr<AgentHooks> hooks;
  Compactor compactor;
  CommandRunner commands;
  std::shared_ptr<tool_pipeline::ToolConfirmationCoordinator> coordinator;  // made when absent
};

class Agent : public std::enable_shared_from_this<Agent> {
  struct Key {
    explicit Key() = default;
  };

public:
  Agent(Key, AgentOptions options);
  static std::shared_ptr<Agent> create(AgentOptions options);

  // ---- provider ----
  void update_provider(provider::ProviderPtr provider, provider::ModelConfig config);
  // The current provider, or "Provider not set".
  [[nodiscard]] Result<provider::ProviderPtr> provider() const;
  [[nodiscard]] std::optional<provider::ModelConfig> model_config() const;

  // ---- the reply ----
  // Settles what needs no model (hidden input, hooks, commands, storing the message)
  // and returns the stream of the rest. `use_state_machine` refuses a second active
  // turn of the session.
  async::Task<Result<ReplyStream>> reply(Message user_message, SessionConfig config,
                                         async::CancellationToken cancel = {}, bool use_state_machine = false);

  // The front end's answer to a tool confirmation; false when nothing waits for it.
  bool handle_confirmation(const std::string& session_id, const std::string& request_id,
                           conversation::Permission permission);

  // ---- prompt ----
  // Replaces the "system.md" template for this agent's prompts.
  void set_system_prompt(std::string prompt);
  // Adds a section under the additional instructions, or replaces the text of its key.
  void extend_system_prompt(std::string key, std::string text);
  // The prompt of a turn for these extensions and this mode.
  [[nodiscard]] std::string system_prompt(std::vector<ExtensionPromptInfo> extensions,
                                          std::optional<provider::TovanMode> mode) const;
  // Where the user's prompt templates are looked for (tests point it elsewhere).
  void set_prompts_dir(std::filesystem::path dir);

  // ---- parts the loop uses ----
  [[nodiscard]] const std::shared_ptr<session::SessionManager>& sessions() const { return options_.sessions; }
  [[nodiscard]] const std::shared_ptr<extension_manager::ExtensionManager>& extensions() const {
    return options_.extensions;
  }
  [[nodiscard]] const std::vector<std::shared_ptr<permission::ToolInspector>>& inspectors() const {
    return options_.inspectors;
  }
  [[nodiscard]] AgentHooks* hooks() const { return options_.hooks.get(); }
  [[nodiscard]] bool has_hooks(HookEvent event) const { return options_.hooks && options_.hooks->has_hooks(event); }
  [[nodiscard]] const Compactor& compactor() const { return options_.compactor; }
  [[nodiscard]] const std::shared_ptr<tool_pipeline::ToolConfirmationCoordinator>& coordinator() const {
    return options_.coordinator;
  }

  // Files tool calls named since the last take (for sub-directory hints).
  void record_touched_paths(std::vector<std::filesystem::path> paths);
  std::vector<std::filesystem::path> take_touched_paths();

  // Gives the message an id, stores it in the session and returns it.
  async::Task<Result<Message>> persist_message(Message message, std::string session_id);

private:
  AgentOptions options_;
  std::atomic<bool> session_start_fired_{false};
  mutable std::mutex mutex_;
  provider::ProviderPtr provider_;
  std::optional<provider::ModelConfig> model_config_;
  PromptManager prompts_;
  std::vector<std::filesystem::path> touched_paths_;
  std::optional<std::filesystem::path> prompts_dir_;
};

// True when TOVAN_STATE_MACHINE is exactly "1", "true", "TRUE" or "yes".
bool state_machine_enabled();
// True when OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT is "true" in any case.
bool capture_message_content_enabled();

}  // namespace tovan::agent
