/*
 * Gives the session tests a fixture that runs complete turns without a real model, terminal or
 * user. The fixture's constructor installs the console and settings and registers the tool source;
 * make_session then builds an agent and a session on top of them. Tests queue replies in the
 * provider and answers in the prompts, run a turn to its end on the runtime, and read the result
 * from the captured streams, the store and the counters. The callbacks given to a session point
 * back into the fixture, so a session must not outlive it.
 */
#pragma once
// A terminal session over real parts: a session store in a temporary folder, an agent
// with a scripted provider and one scripted tool source, a captured console, scripted
// terminal prompts and an interrupt the test fires.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/agent_hooks.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/config/config.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/input/completion_cache.hpp>
#include <tovan/json/document.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/output/command_history.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/settings.hpp>
#include <tovan/output/spinner.hpp>
#include <tovan/output/terminal_prompts.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::cli_session::testing {

using provider_testing::ScriptedProvider;
using provider_testing::ToolCallSpec;

// Tools of the extension "dev": "echo" answers its "text" argument; "notify" first sends
// the notifications its "notes" argument lists (each {"method", "params"}) and answers
// "notified" a little later; "wait" answers only once its call is cancelled; "ask" puts
// a question to the user through the agent and answers with what came back.
class ToolSource : public extension_manager::McpClientTrait {
public:
  // Counts calls on entry, whatever the tool's name and whether or not the call ever finishes.
  std::atomic<int> calls{0};
  // Filled in by make_session from the agent it has just made. "ask" uses it without a check, so
  // it works only after that.
  std::shared_ptr<action_required::ActionRequiredManager> questions;

  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    for (const char* name : {"echo", "notify", "wait", "ask"}) {
      // All four tools share one schema. It names no required property, so "echo" may be called
      // without text and "notify" without notes.
      auto text = std::string(R"({"name":")") + name + R"(","description":"d","inputSchema":{"type":"object","properties":{"text":{"type":"string"},"notes":{"type":"array"}}}})";
      r.tools.push_back(json::from_value<mcp::Tool>(json::parse(text).value()).value());
    }
    co_return r;
  }
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext& ctx, std::string name, std::optional<Json> arguments,
      async::CancellationToken token) override {
    ++calls;
    mcp::CallToolResult result;
    std::string text;
    if (name == "notify") {
      // Without a place to send to, or without notes, nothing is sent and the call still answers
      // "notified".
      if (ctx.notifications && arguments && arguments->contains("notes")) {
        // Each note must have both keys, with "method" a string. The result of sending is ignored,
        // so a note that cannot be delivered does not fail the call.
        for (const auto& note : (*arguments)["notes"]) {
          (void)ctx.notifications->try_send(mcp::Notification{note["method"].get<std::string>(), note["params"]});
        }
      }
      // The round stops reading notifications once the result is in: give them time.
      co_await async::sleep_for(std::chrono::milliseconds(200));
      text = "notified";
    } else if (name == "ask") {
      // The two seconds bound the wait: if no one answers, the call ends with a "no answer" text
      // instead of holding up the turn.
      auto answer = co_await questions->ask_user(ctx.session_id, ctx.tool_call_request_id.value_or(""),
                                                 "Ready?", conversation::Json::object(), std::chrono::seconds(2));
      text = answer ? "answer: " + answer->user_data.dump() : "no answer: " + answer.error();
    } else if (name == "wait") {
      // Nothing else ends this wait, so a test that calls the tool has to bring about the
      // cancellation. The call then returns an ordinary result.
      co_await token.cancelled();
      text = "cancelled";
    } else {
      // Any name other than the three above ends up here. Missing text gives "echo: " with nothing
      // after it.
      text = "echo: " + (arguments && arguments->contains("text") ? (*arguments)["text"].get<std::string>() : "");
    }
    result.content = Json::array({Json{{"type", "text"}, {"text", text}}});
    co_return result;
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
};

// Claims to have hooks for every event, so that the agent has no reason to skip emit, and keeps
// the event names in the order they arrive. Blocking hooks deny nothing and are not recorded.
class RecordingHooks : public agent::AgentHooks {
public:
  std::mutex mutex;
  std::vector<std::string> runs;

  bool has_hooks(agent::HookEvent) const override { return true; }
  async::Task<void> emit(agent::HookContext context) override {
    // Nothing is awaited while the lock is held, so it cannot be carried over a suspension. A test
    // that reads runs while a turn is going needs the same lock.
    std::lock_guard lock(mutex);
    runs.emplace_back(hooks::hook_event_name(context.event));
    co_return;
  }
  async::Task<std::optional<agent::HookDenial>> run_blocking(agent::HookContext) override { co_return std::nullopt; }
};

// Answers selects from a queue and records what was asked.
class ScriptedPrompts : public output::TerminalPrompts {
public:
  std::deque<std::expected<std::size_t, output::PromptError>> answers;
  std::deque<std::expected<bool, output::PromptError>> confirms;
  // Shared by all three kinds of prompt, so it shows their order. labels grows only on a select,
  // so the two lists stop lining up once another kind is asked.
  std::vector<std::string> questions;
  std::vector<std::vector<std::string>> labels;

  std::expected<bool, output::PromptError> confirm(std::string_view question, bool) override {
    questions.emplace_back(question);
    // An empty queue is an error rather than a wait or the default answer, so a prompt the test
    // did not foresee cannot hang it or quietly agree.
    if (confirms.empty()) return std::unexpected(output::PromptError{false, "no confirm scripted"});
    auto answer = confirms.front();
    confirms.pop_front();
    return answer;
  }
  std::expected<std::size_t, output::PromptError> select(std::string_view label,
                                                         const std::vector<output::ChoiceEntry>& entries,
                                                         std::size_t) override {
    questions.emplace_back(label);
    std::vector<std::string> shown;
    // An entry is recorded as its label and hint joined by a dash; tests compare against this
    // combined form.
    for (const auto& e : entries) shown.push_back(e.label + " \xE2\x80\x94 " + e.hint);
    labels.push_back(std::move(shown));
    if (answers.empty()) return std::unexpected(output::PromptError{false, "no answer scripted"});
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Has no queue of its own: the label is recorded and the prompt fails.
  std::expected<std::vector<std::size_t>, output::PromptError> multi_select(
      std::string_view label, const std::vector<output::ChoiceEntry>&) override {
    questions.emplace_back(label);
    return std::unexpected(output::PromptError{false, "no answer scripted"});
  }
};

// A prompt as a headless run hands it to the session.
inline conversation::Message user_prompt(std::string text) {
  return conversation::Message::user().with_text(std::move(text));
}

class SessionFixture : public ::testing::Test {
protected:
  SessionFixture() : folder(os::TempFolder::create().value()) {
    // A switch for the whole process, turned off before anything can draw, so that the captured
    // output does not depend on timing.
    output::Spinner::set_ticking(false);
    console.out = &out;
    console.err = &err;
    console.in = &in;
    // Variables a test sets in env reach code that asks the console as well as code that asks the
    // config.
    console.environment = &env;
    console_scope = std::make_unique<output::ScopedConsole>(console);
    config = config::Config::for_folder(folder.path() / "config", env);
    settings_scope = std::make_unique<output::ScopedSettings>(*config);
    storage = session::SessionStorage::create(folder.path() / "data").value();
    sessions = std::make_shared<session::SessionManager>(storage);
    // The manager the agent asks on: its calls' questions reach the agent's turn.
    extensions = extension_manager::ExtensionManager::create({.elicitation = sessions->action_required()});
    source = std::make_shared<ToolSource>();
    // The name is the prefix of the tool names, as in "dev__echo". The scripted source is handed
    // over along with the command as the client that answers its calls.
    runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "dev", .cmd = "c"}, source));
    permissions = permission::PermissionManager::create(folder.path() / "config").value();
    inspector = std::make_shared<permission::PermissionInspector>(
        permissions, std::make_shared<permission::ProviderSlot>(), nullptr);
    provider = std::make_shared<ScriptedProvider>();
    hooks = std::make_shared<RecordingHooks>();
    prompts = std::make_shared<ScriptedPrompts>();
  }

  // Each call makes a new agent, but all of them share the fixture's sessions, extensions,
  // inspector and hooks, so what one agent records there is visible to the next.
  std::shared_ptr<agent::Agent> make_agent() {
    agent::AgentOptions options;
    options.sessions = sessions;
    options.extensions = extensions;
    options.session_naming_disabled = true;
    options.inspectors.push_back(inspector);
    options.hooks = hooks;
    auto made = agent::Agent::create(std::move(options));
    made->set_system_prompt("You are a test agent.");
    return made;
  }

  // Returns the id without storing it in session_id; make_session does that.
  std::string new_session(provider::TovanMode mode = provider::TovanMode::Auto) {
    auto created = runtime.block_on(sessions->create_session(folder.path(), "test", session_record::SessionType::User, mode));
    return created.value().id;
  }

  // A session with the scripted provider installed; `adjust` fills the options first.
  CliSession make_session(provider::TovanMode mode = provider::TovanMode::Auto,
                          const std::function<void(CliSessionOptions&)>& adjust = {}) {
    // Every call replaces agent and session_id, so after a second one stored() reads the newer
    // session, while the provider and its queued replies are still the same.
    agent = make_agent();
    source->questions = agent->elicitations();
    session_id = new_session(mode);
    // Comes after new_session because the provider is set for a particular session.
    auto installed =
        runtime.block_on(agent->update_provider(provider, provider::ModelConfig::for_model("scripted-model"), session_id));
    EXPECT_TRUE(installed) << installed.error().message();
    CliSessionOptions options;
    options.agent = agent;
    options.session_id = session_id;
    options.services.prompts = prompts;
    // Reads interrupt when the wait begins instead of keeping a token from now. The coroutine
    // reaches the fixture through the lambda's capture, so the stored function has to live until
    // the wait is over.
    options.services.wait_for_interrupt = [this]() -> async::Task<bool> {
      co_await interrupt.token().cancelled();
      co_return true;
    };
    // Asked anew each time, so a test can change approval_mode after the session exists.
    options.services.approval_mode = [this] { return approval_mode; };
    options.services.ring_bell = [this] { ++bells; };
    // Only counts the request and reports success; the completion cache is not filled by it.
    options.services.refresh_completion_cache = [this](auto, auto, auto) -> async::Task<Result<void>> {
      ++refreshes;
      co_return Result<void>{};
    };
    // Runs after the defaults are set and just before the session is created, so a test can
    // replace any of them, the services included.
    if (adjust) adjust(options);
    auto made = runtime.block_on(CliSession::create(std::move(options)));
    EXPECT_TRUE(made) << made.error().message();
    return std::move(*made);
  }

  Result<void> run(async::Task<Result<void>> task) { return runtime.block_on(std::move(task)); }

  // One interactive turn for a typed line, as the prompt loop runs it.
  Result<void> interactive(CliSession& session, std::string text) {
    // Keeps both history files inside the temporary folder, so that a turn does not touch those of
    // the person running the tests.
    session.history_paths = {folder.path() / "state" / "history.txt", folder.path() / "config" / "history.txt"};
    return run(session.process_user_input(std::move(text), history));
  }

  // Reads from the store and not from the session object, so it shows what was really saved for
  // the session last made.
  std::vector<conversation::Message> stored() {
    return runtime.block_on(sessions->get_session(session_id, true)).value().conversation.value();
  }

  // Empties the stream as well, so each call returns only what was printed since the one before.
  std::string take_out() {
    auto text = out.str();
    out.str({});
    return text;
  }
  std::string take_err() {
    auto text = err.str();
    err.str({});
    return text;
  }

  // The order of the members matters, since they are destroyed from the last to the first. The
  // folder comes first and so outlives everything that keeps files in it.
  os::TempFolder folder;
  os::MapEnvironment env;
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  output::Console console;
  // Declared after the console, the streams and the environment, so it is taken down while they
  // still exist.
  std::unique_ptr<output::ScopedConsole> console_scope;
  std::unique_ptr<config::Config> config;
  std::unique_ptr<output::ScopedSettings> settings_scope;
  // Stands before the storage, the extensions and the agent, so these are gone before the runtime
  // that ran their tasks.
  async::Runtime runtime;
  std::shared_ptr<session::SessionStorage> storage;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<extension_manager::ExtensionManager> extensions;
  std::shared_ptr<ToolSource> source;
  std::shared_ptr<permission::PermissionManager> permissions;
  std::shared_ptr<permission::PermissionInspector> inspector;
  std::shared_ptr<ScriptedProvider> provider;
  std::shared_ptr<RecordingHooks> hooks;
  std::shared_ptr<ScriptedPrompts> prompts;
  std::shared_ptr<agent::Agent> agent;
  std::string session_id;
  async::CancellationSource interrupt;
  std::optional<provider::TovanMode> approval_mode;
  std::atomic<int> bells{0};
  std::atomic<int> refreshes{0};
  output::CommandHistory history;
};

}  // namespace tovan::cli_session::testing
