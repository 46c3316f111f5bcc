#pragma once
// The agent of one session: its provider, extensions, hooks, inspectors and confirmation
// coordinator, and the reply entry that turns one user message into a stream of events.
//
//   auto agent = Agent::create({.sessions = manager, .extensions = extensions});
//   co_await agent->update_provider(provider, ModelConfig::for_model("m"), session_id);
//   auto stream = co_await agent->reply(Message::user().with_text("hi"), {.id = session_id});
//   while (auto item = co_await stream->next()) { ... }

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/agent/container_slot.hpp>
#include <tovan/agent/final_output_slot.hpp>
#include <tovan/agent/session_config.hpp>
#include <tovan/agent/steering_queues.hpp>
#include <tovan/agent/system_prompt.hpp>
#include <tovan/agent/tool_call_completion.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/base/error.hpp>
#include <tovan/extension_manager/client_profile.hpp>
#include <tovan/log/context.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/session/grind_goal.hpp>
#include <tovan/session_naming_task/session_naming_task.hpp>
#include <tovan/reply_stream/agent_event.hpp>
#include <tovan/action_required/action_required_manager.hpp>
#include <tovan/tool_pipeline/tool_confirmation_coordinator.hpp>

namespace tovan::session {
class SessionManager;
}
namespace tovan::extension_manager {
class ExtensionManager;
}
namespace tovan::scheduler {
class SchedulerTrait;
}
namespace tovan::permission {
class ToolInspector;
}
namespace tovan::provider {
struct ProviderSlot;
}
namespace tovan::reply_stream {
class StepContext;
}

namespace tovan::agent {

struct SessionTurnState;
struct StateMachineTurnInputs;
struct TurnTools;
bool state_machine_enabled();

// A summarised conversation and the usage of the summarising call.
struct AgentConfig;

struct CompactionOutcome {
  std::vector<conversation::Message> messages;
  std::optional<provider::ProviderUsage> usage;
  // The compacted conversation's size in tokens: the session's context from now on.
  std::int32_t context_tokens = 0;
};

// A slash command's outcome: none when the text is no command the agent handles; an
// assistant message to show, or a user message that replaces the input.
using CommandRunner =
    std::function<async::Task<Result<std::optional<conversation::Message>>>(std::string text, std::string session_id)>;

struct AgentOptions {
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<extension_manager::ExtensionManager> extensions;  // made when absent
  std::vector<std::shared_ptr<permission::ToolInspector>> inspectors;
  std::shared_ptr<AgentHooks> hooks;
  CommandRunner commands;
  std::shared_ptr<tool_pipeline::ToolConfirmationCoordinator> coordinator;  // made when absent
  // None: the setting TOVAN_DISABLE_SESSION_NAMING (false when unset or unreadable).
  std::optional<bool> session_naming_disabled;
  // Where generated session names are published; absent: nowhere.
  std::optional<session_naming_task::SessionNameEvents> session_name_events;
  provider::TovanMode mode = provider::TovanMode::Auto;  // the agent's approval mode
  // The front end the agent serves: the profile it declared and whether it is the
  // terminal program. They give a made extension manager its client name and whether
  // the host can show MCP-app interfaces.
  std::optional<extension_manager::ClientProfile> client_profile;
  bool cli = false;
  // Whether child processes take PATH from the user's login shell; none: every front
  // end but the terminal program.
  std::optional<bool> login_shell_path;
  // The agent's provider as its inspectors see it; made when absent.
  std::shared_ptr<provider::ProviderSlot> provider_slot;
  // The process's scheduler, handed to the platform extensions (none: no scheduler).
  std::shared_ptr<scheduler::SchedulerTrait> scheduler;
};

class Agent : public std::enable_shared_from_this<Agent> {
  struct Key {
    explicit Key() = default;
  };

public:
  Agent(Key, AgentOptions options);
  static std::shared_ptr<Agent> create(AgentOptions options);
  // Builds the agent of a configuration, its hook rules loaded (see agent_config.hpp).
  static std::shared_ptr<Agent> with_config(AgentConfig config);
  [[nodiscard]] provider::TovanMode tovan_mode() const { return mode_.load(); }
  // Switches the approval mode: the provider first (a refusal changes nothing), then the
  // agent, then the session's stored mode ("Failed to persist tovan_mode to session";
  // the provider and the agent stay switched). A mode the user sets is stored even when
  // the session has it already; one applied again (a session's start, a new provider)
  // is stored only when it differs, which saves a disk sync.
  enum class ModeWrite { Always, WhenChanged };
  async::Task<Result<void>> update_tovan_mode(provider::TovanMode mode, std::string session_id,
                                              ModeWrite write = ModeWrite::Always);

  // ---- provider and model (the session keeps the model settings, not the agent) ----
  // Installs the provider for a session: the settings adjusted for its registry entry,
  // the model selected on the provider (a refusal is logged) and the provider name and
  // settings stored on the session.
  async::Task<Result<void>> update_provider(provider::ProviderPtr provider, provider::ModelConfig config,
                                            std::string session_id);
  // The current provider, or "Provider not set".
  [[nodiscard]] Result<provider::ProviderPtr> provider() const;
  // The session's stored model settings, else the configured provider's and model's.
  async::Task<Result<provider::ModelConfig>> resolve_model_config(std::string session_id) const;
  // What a turn of the session sends: the resolved settings adjusted for the current
  // provider's registry entry.
  async::Task<Result<provider::ModelConfig>> effective_model_config(std::string session_id) const;

  // ---- the reply ----
  // Settles what needs no model (hidden input, hooks, commands, storing the message)
  // and returns the stream of the rest. `use_state_machine` refuses a second active
  // turn of the session.
  async::Task<Result<reply_stream::ReplyStream>> reply(conversation::Message user_message, SessionConfig config,
                                         async::CancellationToken cancel = {},
                                         bool use_state_machine = state_machine_enabled());

  // A slash command of the ordinary reply: none when the text is no command anything
  // claims, else its answer (assistant) or the prompt it stands for (user). The agent's
  // CommandRunner when it has one, else the commands of the state-machine turn. What the
  // command shows while it runs goes to `shown` when given, else nowhere.
  async::Task<Result<std::optional<conversation::Message>>> execute_command(std::string text, std::string session_id,
                                                              const ::tovan::reply_stream::StepContext* shown = nullptr);

  // ---- the state-machine path (state_machine_turn.hpp) ----
  // The session's state kept across state-machine turns, made on first use.
  async::Task<std::shared_ptr<SessionTurnState>> per_session_state(std::string session_id);
  // Forgets that state, when a run of the session ends or the agent no longer serves it;
  // the next use makes it afresh.
  void forget_session_run(std::string_view session_id);
  // Gathers what one run of a state-machine turn needs and gives the run's events; the
  // run records its telemetry on `span` (the reply's).
  async::Task<Result<reply_stream::ReplyStream>> prepare_state_machine_turn(SessionConfig config, async::CancellationToken cancel,
                                                              log::Span span = {});
  // Resumes a state-machine turn of a loaded session under `permit`, the session's turn
  // permit the caller took (try_begin_turn). With `prepare_first` the turn prepares and
  // runs at once (a failed preparation is the stream's only item); without it the turn
  // starts by waiting for the answers to the requests registered on the permit's state.
  // The items are those of a reply; an error item is the last. Dropping the stream at
  // any point gives the permit back.
  async::Task<reply_stream::ReplyStream> resume_state_machine_turn(SessionConfig config, async::CancellationToken cancel,
                                                     tool_pipeline::TurnGuard permit, bool prepare_first);

  // The one entry for a front end's answer to a tool confirmation (confirmation_entry.cpp):
  // a provider that asks for permissions itself, then a tool call of the reply loop
  // waiting on the router, get it as given; else a state-machine turn gets it stored in
  // the session (cancel as deny_once) for its next run. Fails for an unknown session or
  // request, a second differing answer, or a failed store.
  async::Task<Result<>> handle_confirmation(std::string session_id, std::string request_id,
                                            conversation::Permission permission);
  // True when the current provider had that request waiting and took the answer. A
  // provider that replays the full history is not asked.
  async::Task<bool> offer_confirmation_to_provider(std::string request_id,
                                                   conversation::PermissionConfirmation confirmation);

  // The completion step of every tool call (tool_call_completion.hpp): awaits `call`,
  // shortens oversized text, records the outcome on the span, fires the post-tool hooks
  // and yields the shortened outcome.
  static async::Task<ToolCallOutcomeResult> complete_tool_call(async::Task<ToolCallOutcomeResult> call,
                                                               ToolCallCompletion completion);

  // ---- prompt ----
  // Replaces the "system.md" template for this agent's prompts.
  void set_system_prompt(std::string prompt);
  // Adds a section under the additional instructions, or replaces the text of its key.
  void extend_system_prompt(std::string key, std::string text);
  void remove_system_prompt_extension(std::string_view key);
  // Back to the agent's own "system.md" template.
  void clear_system_prompt_override();
  // The prompt of a turn for these extensions and this mode.
  // With a working folder, its hint files are read into the prompt. In code mode the
  // extensions are reached through scripts and the prompt leaves out their section.
  [[nodiscard]] std::string system_prompt(std::vector<ExtensionPromptInfo> extensions,
                                          std::optional<provider::TovanMode> mode,
                                          std::optional<std::filesystem::path> working_dir = std::nullopt,
                                          bool code_execution_mode = false) const;
  // `request` rendered over this agent's template and sections (its own sections added).
  [[nodiscard]] std::string system_prompt(SystemPromptRequest request) const;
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
  // Each reply starts with the tool-repetition count at zero.
  void reset_repetition_monitor() const;
  // Holds the provider that update_provider installed.
  [[nodiscard]] const std::shared_ptr<provider::ProviderSlot>& provider_slot() const {
    return options_.provider_slot;
  }
  [[nodiscard]] AgentHooks* hooks() const { return options_.hooks.get(); }
  [[nodiscard]] const std::shared_ptr<AgentHooks>& shared_hooks() const { return options_.hooks; }
  [[nodiscard]] bool has_hooks(HookEvent event) const { return options_.hooks && options_.hooks->has_hooks(event); }
  [[nodiscard]] const std::shared_ptr<tool_pipeline::ToolConfirmationCoordinator>& coordinator() const {
    return options_.coordinator;
  }
  // Questions extensions ask the user during a tool call: the session store's manager,
  // on which the front ends' answers arrive too.
  [[nodiscard]] const std::shared_ptr<action_required::ActionRequiredManager>& elicitations() const {
    return elicitations_;
  }
  // The Docker container the extensions added to this agent start in.
  [[nodiscard]] ContainerSlot& container() const { return *container_; }

  // Files tool calls named since the last take (for sub-directory hints).
  void record_touched_paths(std::vector<std::filesystem::path> paths);
  std::vector<std::filesystem::path> take_touched_paths();
  // Takes the touched paths and adds the hints of their folders to the prompt (see
  // PromptManager::add_subdirectory_hints); true when a section was added or replaced.
  bool add_subdirectory_hints(const std::filesystem::path& working_dir);

  // ---- tools of a turn ----
  // The tools of every extension (or of the named one); the final-output tool comes last
  // when no extension is named and one is installed. Never fails: a listing error gives
  // no extension tools.
  async::Task<std::vector<mcp::Tool>> list_tools(std::string session_id, std::optional<std::string> extension = {});
  // Installs the final-output tool of a recipe's response section and its prompt
  // section; nothing when no response is given.
  Result<void> add_final_output_tool(std::optional<tool_pipeline::RecipeResponse> response);
  [[nodiscard]] FinalOutputSlot& final_output() const { return *final_output_; }
  // The tools of this agent's last turn, kept so the next turn (of this or another agent
  // with the same tools) finds them built; the old ones go back.
  void keep_turn_tools(std::shared_ptr<const TurnTools> tools);

  // ---- extension prompts ----
  // The first page of prompts of every extension, by extension key; failing extensions
  // are left out.
  async::Task<std::map<std::string, std::vector<mcp::Prompt>>> list_extension_prompts(std::string session_id);
  // The prompt of that exact name from the first extension offering it, fetched with the
  // arguments: "Prompt '{}' not found", or "Failed to get prompt: " and the fetch's failure.
  async::Task<Result<mcp::GetPromptResult>> get_prompt(std::string session_id, std::string name,
                                                       Json arguments);

  // ---- session naming ----
  [[nodiscard]] bool session_naming_disabled() const { return session_naming_disabled_; }
  [[nodiscard]] bool login_shell_path() const { return login_shell_path_; }
  [[nodiscard]] const std::optional<extension_manager::ClientProfile>& client_profile() const {
    return options_.client_profile;
  }
  // Starts the background naming of the session unless naming is off; true when started.
  bool start_session_naming(const async::Executor& ex, std::string session_id, provider::ProviderPtr provider);

  // Gives the message an id, stores it in the session and returns it.
  async::Task<Result<conversation::Message>> persist_message(conversation::Message message, std::string session_id);

  // Summarises the conversation with the provider (the user's prompt templates when
  // present); `manual` is false for the automatic compactions of a reply.
  async::Task<Result<CompactionOutcome>> compact(provider::ProviderPtr provider, std::string session_id,
                                                 provider::ModelConfig config, std::vector<conversation::Message> messages,
                                                 bool manual);

  // ---- goals, steering, session hooks ----
  // A goal the model must confirm before it finishes; none clears it.
  async::Task<void> set_goal(std::optional<std::string> goal);
  // A goal that keeps the model working until the turn limit; none clears it.
  async::Task<void> set_grind_goal(std::optional<std::string> goal);
  async::Task<std::optional<std::string>> goal();
  async::Task<std::optional<std::string>> grind_goal();
  // The session's steering queue, made on first use; front ends push into it while a
  // reply of the session runs.
  async::Task<std::shared_ptr<SteeringQueue>> steering_queue(std::string session_id);
  async::Task<bool> has_pending_steering(std::string session_id);
  async::Task<std::vector<conversation::Message>> take_steering_messages(std::string session_id);
  // Forgets what was steered into the session and not taken: input meant for a run that has
  // ended must not reach the next one. A turn still holding the queue keeps it.
  async::Task<void> clear_steering_queue(std::string session_id);
  // Runs the event's hooks for the session, when it has any.
  async::Task<void> emit_hook(HookEvent event, std::string session_id);
  // Whether the session-start hooks have run for this agent; the interactive start sets it
  // before it collects their banners, so the first reply does not run them again.
  [[nodiscard]] std::atomic<bool>& session_start_flag() { return session_start_fired_; }

private:
  // What a state-machine run of the session is built from: this agent, the provider, the
  // session's effective model settings with their context limit, and the steering queue.
  async::Task<Result<StateMachineTurnInputs>> turn_inputs(std::string session_id);

  AgentOptions options_;
  // An agent without a store (a loop tested alone) keeps one of its own.
  std::shared_ptr<action_required::ActionRequiredManager> elicitations_;
  std::atomic<bool> session_start_fired_{false};
  std::atomic<provider::TovanMode> mode_;
  bool session_naming_disabled_ = false;
  bool login_shell_path_ = false;
  std::shared_ptr<FinalOutputSlot> final_output_ = std::make_shared<FinalOutputSlot>();
  std::shared_ptr<ContainerSlot> container_ = std::make_shared<ContainerSlot>();
  mutable std::mutex mutex_;
  std::shared_ptr<const TurnTools> kept_turn_tools_;  // under mutex_
  provider::ProviderPtr provider_;
  PromptManager prompts_;
  std::vector<std::filesystem::path> touched_paths_;
  std::optional<std::filesystem::path> prompts_dir_;
  session::GrindGoal goal_;  // an optional text behind its own task mutex
  session::GrindGoal grind_goal_;
  SteeringQueues steering_;
  std::map<std::string, std::shared_ptr<SessionTurnState>, std::less<>> session_turn_states_;  // under mutex_
};

// True when TOVAN_STATE_MACHINE is exactly "1", "true", "TRUE" or "yes".
bool state_machine_enabled();
// True when OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT is "true" in any case.
bool capture_message_content_enabled();

}  // namespace tovan::agent
