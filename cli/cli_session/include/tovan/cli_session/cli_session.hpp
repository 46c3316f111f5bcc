#pragma once
// The state of one terminal or headless session of the command line: the agent and the
// stored session it talks to, the conversation as the terminal knows it, the output
// format and turn settings of the command line, the background extension loading and the
// completion cache. The session builder makes it; the interactive loop and the headless
// run drive it one turn at a time, and a turn holds it exclusively while it runs.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include <tovan/agent/session_config.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/join_handle.hpp>
#include <tovan/base/error.hpp>
#include <tovan/cli_session/headless_output.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/slash_command/input_result.hpp>
#include <tovan/output/command_history.hpp>
#include <tovan/provider/provider.hpp>

namespace tovan::agent {
class Agent;
}
namespace tovan::input {
struct CompletionCache;
class LineEditor;
}
namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record
namespace tovan::output {
class TerminalPrompts;
}

namespace tovan::cli_session {

enum class EditMode { Emacs, Vi };

// One failure of the background extension loading: an extension that did not start
// (named), or the loading as a whole (no name). Shown with the error's message only.
struct ExtensionLoadFailure {
  std::optional<std::string> name;
  Error error;
  friend bool operator==(const ExtensionLoadFailure&, const ExtensionLoadFailure&) = default;
};

// The task the session builder spawns to start the extensions (`load_extensions_task`).
using ExtensionLoading = async::JoinHandle<std::vector<ExtensionLoadFailure>>;
// What the session waits for before a turn: the loading, then the completion cache
// refreshed after it.
using LoadingResult = Result<std::vector<ExtensionLoadFailure>>;

// Rebuilds the completion cache for the session from the agent (prompts), the provider
// registry and the model inventory.
using CompletionRefresh = std::function<async::Task<Result<void>>(
    std::shared_ptr<agent::Agent> agent, std::string session_id, std::shared_ptr<input::CompletionCache> cache)>;

// What a session asks of the world outside the agent. Each one left empty gets the
// process's own: the line prompts on the terminal, the console's Ctrl+C, standard output,
// the `TOVAN_MODE` setting, the completion cache rebuilt without a model inventory, and
// the interactive prompt's bell, top-up offer and line cleaning.
struct CliSessionServices {
  // Tool approvals and elicitation forms.
  std::shared_ptr<output::TerminalPrompts> prompts;
  // Completes with true on the console's Ctrl+C, false when it cannot be listened for.
  std::function<async::Task<bool>()> wait_for_interrupt;
  // Stream-JSON events and the JSON document, one whole line per call.
  OutputSink output;
  // The approval mode, read anew for each decision taken without a terminal; none when
  // it is not set or cannot be read.
  std::function<std::optional<provider::TovanMode>()> approval_mode;
  CompletionRefresh refresh_completion_cache;
  // The terminal bell when the user's attention is wanted (an approval, the end of an
  // interactive turn).
  std::function<void()> ring_bell;
  // A line of outside text made safe to show (escapes and bidirectional controls).
  std::function<std::string(std::string_view)> clean_display_line;
  // Offers the top-up address of a credits notice among a rendered message's items, once
  // per turn.
  std::function<void(const std::vector<conversation::MessageContent>& content, bool interactive,
                      std::set<std::string>& offered_top_up_urls)>
      offer_top_up_link;
};

// The command line's settings of one session, kept for its whole life: the builder fills
// them once from its options and the configuration, and each turn reads them.
struct CliSessionSettings {
  OutputFormat output_format = OutputFormat::Text;
  bool debug = false;  // --debug or TOVAN_DEBUG
  bool stats = false;
  bool interactive = false;  // a person is at the terminal
  std::optional<EditMode> edit_mode;  // none: the line editor's default (Emacs)
  // Handed to the agent with each turn (session_config).
  std::optional<std::string> scheduled_job_id;
  std::optional<std::uint32_t> max_turns;
  std::optional<agent::RecipeRetryConfig> retry_config;
};

// What the session builder hands over: what the build made (the agent, the session, the
// loading task) beside the settings, which the session takes whole.
struct CliSessionOptions {
  std::shared_ptr<agent::Agent> agent;
  std::string session_id;
  CliSessionSettings settings;
  // The builder's loading task; an invalid handle when nothing is being loaded.
  ExtensionLoading extension_loading;
  // Shared with the line editor's completer; made when absent.
  std::shared_ptr<input::CompletionCache> completion_cache;
  CliSessionServices services;
};

// What show_history prints for a conversation; `clean` cleans one line of stored text
// (output::clean_display_line when empty).
void render_stored_history(const conversation::Conversation& conversation, bool debug,
                           const std::function<std::string(std::string_view)>& clean);

class CliSession {
public:
  // Reads the stored session's messages into the conversation and, when the builder
  // started a loading task, spawns the task that finishes it (and then refreshes the
  // completion cache). Fails when the stored session cannot be read.
  static async::Task<Result<CliSession>> create(CliSessionOptions options);

  // ---- turns (turn_driver.cpp) ----
  // One turn for a message the caller built: waits for the extensions, appends the
  // message and runs the reply.
  async::Task<Result<void>> process_message(conversation::Message message, async::CancellationSource cancel,
                                            bool interactive);
  // One interactive turn for a typed line: saves the history, runs the reply under the
  // thinking indicator and prints the elapsed time.
  async::Task<Result<void>> process_user_input(std::string text, output::HistoryStore& history);
  // Runs the reply to the conversation's last message until the stream ends, Ctrl+C or
  // an error; what the turn returns is decided at its end (end_of_turn.cpp).
  async::Task<Result<void>> process_agent_response(async::CancellationSource cancel, bool interactive);
  // One headless turn for a prompt; the SessionEnd hook fires after it whatever it gave.
  async::Task<Result<void>> headless(conversation::Message message);

  // ---- the interactive session (interactive.cpp, input_dispatch.cpp) ----
  // Runs the session at the terminal until the user leaves or an error ends it: the
  // start banners, the first prompt when given, then status lines, one input and its
  // handling per cycle; the session-end hooks fire on every way out.
  async::Task<Result<void>> interactive(std::optional<std::string> prompt);
  // The stored record of the session, without its messages.
  async::Task<Result<session_record::Session>> get_session() const;
  // Carries out one classified input of the prompt (never `Exit`). Refusals the user can
  // correct are printed; only failures of the agent, the store or the configuration
  // come back as errors.
  async::Task<Result<void>> handle_input(slash_command::InputResult input, const std::filesystem::path& history_file,
                                         input::LineEditor& editor, const std::vector<std::string>& conversation_lines);

  // ---- extensions (extension_loading.cpp) ----
  // Takes the loading handle (once), waits for it and reports the failures.
  async::Task<Result<void>> wait_for_extensions(bool interactive);
  // Adds extensions one after another; the first failure ends it.
  async::Task<Result<void>> add_extensions(std::vector<extension::ExtensionConfig> configs);
  async::Task<Result<void>> update_completion_cache();
  void invalidate_completion_cache();

  // ---- after an early stop (interrupted_turn.cpp) ----
  // Answers the tool requests left open, or drops the unanswered prompt, and adds the
  // assistant's question; `interrupt` is true after Ctrl+C, false after a failure.
  void handle_interrupted_messages(bool interrupt);
  // Shows an error of the reply stream; with `emit_event` it goes out as an event.
  void handle_stream_error(const Error& error, bool emit_event);

  // ---- the stored conversation (history_display.cpp) ----
  // The restored-messages header, then each message as a turn renders it, every stored
  // text cleaned of escape sequences and control characters line by line.
  void show_history() const;

  // ---- the record ----
  std::shared_ptr<agent::Agent> agent;
  std::string session_id;
  conversation::Conversation conversation;
  CliSessionSettings settings;
  std::shared_ptr<input::CompletionCache> completion_cache;
  output::CommandHistoryPaths history_paths;
  // The task that finishes the extension loading; taken by the first wait.
  std::optional<async::JoinHandle<LoadingResult>> extension_loading;
  // Set when the interactive start announced the loading; cleared by the first wait.
  bool loading_announced = false;
  // Set once a turn has written its error line to standard error: a headless caller then
  // ends the run without printing the same error again.
  bool error_shown = false;
  CliSessionServices services;

  // The snapshot each turn hands to the agent (the agent's own record, which the other
  // front ends fill too).
  [[nodiscard]] agent::SessionConfig session_config() const;

private:
  CliSession() = default;
};

}  // namespace tovan::cli_session
