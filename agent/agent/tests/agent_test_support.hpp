#pragma once
// A real session store in a temporary folder, an extension manager with one scripted
// tool source, a scripted provider, and a driver that runs one reply to its end.

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent::testing {

using provider_testing::ScriptedProvider;
using provider_testing::ToolCallSpec;

// Tools of one extension: "echo" answers its "text" argument, first sending as many log
// notifications as its "notes" argument asks ("note 1", ...); "slow" sends a progress
// notification and then waits until its call is cancelled.
class ScriptedToolSource : public extension_manager::McpClientTrait {
public:
  std::atomic<int> calls{0};
  std::atomic<bool> slow_cancelled{false};
  std::optional<std::string> moim;

  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    for (const char* name : {"echo", "slow"}) {
      auto text = std::string(R"({"name":")") + name + R"(","description":"d","inputSchema":{"type":"object","properties":{"text":{"type":"string"}}}})";
      r.tools.push_back(json::from_value<mcp::Tool>(json::parse(text).value()).value());
    }
    co_return r;
  }
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext& ctx, std::string name, std::optional<Json> arguments,
      async::CancellationToken token) override {
    ++calls;
    mcp::CallToolResult result;
    if (name == "slow") {
      if (ctx.notifications) {
        mcp::Notification n;
        n.method = "notifications/progress";
        n.params = Json{{"progress", 1}};
        (void)ctx.notifications->try_send(std::move(n));
      }
      co_await token.cancelled();
      slow_cancelled = true;
      co_return result;
    }
    const int notes = arguments && arguments->contains("notes") ? (*arguments)["notes"].get<int>() : 0;
    for (int i = 1; i <= notes && ctx.notifications; ++i) {
      mcp::Notification n;
      n.method = "notifications/message";
      n.params = Json{{"level", "info"}, {"data", "note " + std::to_string(i)}};
      (void)ctx.notifications->try_send(std::move(n));
    }
    std::string text = arguments && arguments->contains("text") ? (*arguments)["text"].get<std::string>() : "";
    result.content = Json::array({Json{{"type", "text"}, {"text", "echo: " + text}}});
    co_return result;
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<std::optional<std::string>> get_moim(std::string) override { co_return moim; }
};

// Records every hook run; the blocking run refuses while `deny` is set.
class RecordingHooks : public AgentHooks {
public:
  std::mutex mutex;
  std::vector<std::string> runs;  // "<event>" for emit, "<event>?" for a blocking run
  bool deny = false;

  bool has_hooks(HookEvent) const override { return true; }
  async::Task<void> emit(HookContext context) override {
    std::lock_guard lock(mutex);
    runs.emplace_back(hook_event_name(context.event));
    co_return;
  }
  async::Task<std::optional<HookDenial>> run_blocking(HookContext context) override {
    std::lock_guard lock(mutex);
    runs.push_back(std::string(hook_event_name(context.event)) + "?");
    if (deny) {
      co_return HookDenial{"tests are failing", "ci-gate"};
    }
    co_return std::nullopt;
  }
};

struct ReplyRun {
  Result<void> started;             // the entry's failure, when it failed
  std::vector<reply_stream::AgentEvent> events;
  std::optional<Error> error;       // the stream's error item
};

// Called for every event; may answer confirmations or cancel.
using EventHook = std::function<void(const reply_stream::AgentEvent&)>;

inline async::Task<ReplyRun> drive(std::shared_ptr<Agent> agent, conversation::Message message, SessionConfig config,
                                   async::CancellationToken cancel, bool state_machine, EventHook on_event) {
  ReplyRun run;
  auto stream = co_await agent->reply(std::move(message), std::move(config), cancel, state_machine);
  if (!stream) {
    run.started = std::unexpected(stream.error());
    co_return run;
  }
  while (true) {
    auto item = co_await stream->next();
    if (!item) {
      break;
    }
    if (!*item) {
      run.error = item->error();
      continue;
    }
    if (on_event) {
      on_event(**item);
    }
    run.events.push_back(std::move(**item));
  }
  co_return run;
}

class AgentFixture : public ::testing::Test {
protected:
  AgentFixture() {
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    storage = session::SessionStorage::create(folder.path() / "data").value();
    sessions = std::make_shared<session::SessionManager>(storage);
    // The manager the agent asks on: its calls' questions reach the agent's turn.
    extensions = extension_manager::ExtensionManager::create({.elicitation = sessions->action_required()});
    source = std::make_shared<ScriptedToolSource>();
    runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "dev", .cmd = "c"}, source));
    permissions = permission::PermissionManager::create(folder.path() / "config").value();
    inspector = std::make_shared<permission::PermissionInspector>(
        permissions, std::make_shared<permission::ProviderSlot>(), nullptr);
    provider = std::make_shared<ScriptedProvider>();
  }

  std::shared_ptr<Agent> make_agent(AgentOptions extra = {}) {
    extra.sessions = sessions;
    extra.extensions = extensions;
    if (!extra.session_naming_disabled) {
      // Naming would ask the scripted provider too; its own tests switch it on.
      extra.session_naming_disabled = true;
    }
    if (extra.inspectors.empty()) {
      extra.inspectors.push_back(inspector);
    }
    auto agent = Agent::create(std::move(extra));
    // Installed for a session of its own; the tests' sessions get the same choice stored
    // when they are made.
    EXPECT_TRUE(runtime.block_on(agent->update_provider(provider, provider::ModelConfig::for_model("scripted-model"),
                                                        create_session(provider::TovanMode::Auto))));
    agent->set_system_prompt("You are a test agent.");
    return agent;
  }

  // A session that has the scripted provider and model on record, as installing the
  // provider for it leaves it.
  std::string new_session(provider::TovanMode mode = provider::TovanMode::Auto) {
    auto id = create_session(mode);
    auto update = sessions->update_session(id).provider_name("scripted").model_config(
        provider::ModelConfig::for_model("scripted-model"));
    EXPECT_TRUE(runtime.block_on(std::move(update).apply()));
    return id;
  }

  // A session with nothing on record.
  std::string create_session(provider::TovanMode mode = provider::TovanMode::Auto) {
    auto created = runtime.block_on(sessions->create_session(folder.path(), "test", session_record::SessionType::User, mode));
    return created.value().id;
  }

  // Installs `with` for the session.
  void install(const std::shared_ptr<Agent>& agent, provider::ProviderPtr with, provider::ModelConfig config,
               const std::string& session_id) {
    auto done = runtime.block_on(agent->update_provider(std::move(with), std::move(config), session_id));
    ASSERT_TRUE(done) << done.error().message();
  }

  ReplyRun reply(const std::shared_ptr<Agent>& agent, SessionConfig config, std::string text,
                 EventHook on_event = {}, async::CancellationToken cancel = {}, bool state_machine = false) {
    return runtime.block_on(
        drive(agent, conversation::Message::user().with_text(std::move(text)), std::move(config), cancel, state_machine, on_event));
  }

  // Answers a confirmation through the agent's entry, as a front end does, without
  // holding up the event hook that calls it; the answer must be taken.
  void confirm(const std::shared_ptr<Agent>& agent, std::string session_id, std::string request_id,
              conversation::Permission permission) {
    async::spawn(runtime.executor(),
                 [](std::shared_ptr<Agent> a, std::string s, std::string r, conversation::Permission p) -> async::Task<void> {
                   auto taken = co_await a->handle_confirmation(s, r, p);
                   EXPECT_TRUE(taken) << r << ": " << taken.error().message();
                 }(agent, std::move(session_id), std::move(request_id), permission));
  }

  std::vector<conversation::Message> stored(const std::string& id) {
    auto s = runtime.block_on(sessions->get_session(id, true)).value();
    return s.conversation.value_or(std::vector<conversation::Message>{});
  }

  os::TempFolder folder = os::TempFolder::create().value();
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  std::shared_ptr<session::SessionStorage> storage;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<extension_manager::ExtensionManager> extensions;
  std::shared_ptr<ScriptedToolSource> source;
  std::shared_ptr<permission::PermissionManager> permissions;
  std::shared_ptr<permission::PermissionInspector> inspector;
  std::shared_ptr<ScriptedProvider> provider;
};

// The texts of the Message events (text items and notification texts).
inline std::vector<std::string> shown_texts(const ReplyRun& run) {
  std::vector<std::string> out;
  for (const auto& e : run.events) {
    const conversation::Message* m = reply_stream::message_of(e);
    if (!m) {
      continue;
    }
    for (const auto& c : m->content) {
      if (const auto* t = std::get_if<conversation::TextContent>(&c)) {
        out.push_back(t->text);
      } else if (const auto* n = std::get_if<conversation::SystemNotificationContent>(&c)) {
        out.push_back(n->msg);
      } else if (const auto* e = std::get_if<conversation::ErrorContent>(&c)) {
        out.push_back(e->message);
      }
    }
  }
  return out;
}

// The text of every tool response in the messages.
inline std::vector<std::string> tool_response_texts(const std::vector<conversation::Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    for (const auto& c : m.content) {
      if (const auto* r = std::get_if<conversation::ToolResponse>(&c)) {
        if (!r->tool_result) {
          out.push_back("error: " + r->tool_result.error().message);
        } else {
          for (const auto& item : r->tool_result->content) {
            if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
              out.push_back(t->text);
            }
          }
        }
      }
    }
  }
  return out;
}

}  // namespace tovan::agent::testing
