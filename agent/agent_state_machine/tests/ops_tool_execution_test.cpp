/*
 * Checks how a turn's tool calls get answered, by running the tool-execution and unknown-tool
 * operations against small in-process extensions. A test builds a conversation from a user message
 * and an assistant message full of requests and passes it to ToolOps::run, which waits for the
 * step and then collects the events sent on the way. The answers are read back out of the message
 * that the step appends. Where both operations take part, the first response must be put into the
 * conversation before the second runs, since an operation picks its work from the calls still
 * without an answer. Captured spans are shared by the whole process, so tests that read them empty
 * the buffer first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <tovan/agent_state_machine/ops_tool_execution.hpp>
#include <tovan/agent_state_machine/ops_unknown_tool.hpp>
#include <tovan/agent_state_machine/pending_tool_calls.hpp>
#include <tovan/agent_state_machine/tool_call_hooks.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/hooks/hook_loading.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/plugin_hooks/plugin_hooks.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using agent::testing::AgentFixture;
using agent::testing::RecordingHooks;
using conversation::Json;
using conversation::Message;
using conversation::ToolRequest;
using namespace std::chrono_literals;

// The tool name is the full one, extension and tool joined by two underscores, as in
// "timing__later". Both trailing optionals start out empty; a test that needs metadata or
// tool_meta sets it on the returned request.
ToolRequest tool_request_of(std::string id, std::string tool, Json arguments = Json::object()) {
  conversation::CallToolRequestParams call;
  call.name = std::move(tool);
  call.arguments = std::move(arguments);
  return ToolRequest{std::move(id), std::move(call), std::nullopt, std::nullopt};
}

// The request keeps its id but holds an error where the call would be, so it can still be
// answered. Code, message and data all come back in the answer: -32602, "bad json" and {"at":3}
// end up as "-32602: bad json({"at":3})".
ToolRequest unparsable(std::string id) {
  conversation::ErrorData error{conversation::kInvalidParams, "bad json", Json{{"at", 3}}};
  return ToolRequest{std::move(id), std::unexpected(std::move(error)), std::nullopt, std::nullopt};
}

// Marks the call as not executable, which the operations answer as declined by the user outside
// chat mode. Anything already in tool_meta is replaced; the request's metadata and arguments stay.
ToolRequest needs_confirmation(ToolRequest r) {
  r.tool_meta = Json{{"tovan.executable", false}};
  return r;
}

// Content order equals the order of the requests. The tests rely on this, because answers that
// need no execution are expected in conversation order.
conversation::Message assistant_calls(std::vector<ToolRequest> requests) {
  conversation::Message m = conversation::Message::assistant();
  for (auto& r : requests) {
    m.content.emplace_back(std::move(r));
  }
  return m;
}

// The response of each id: its text (or "error: " and the error's message) and its error flag.
struct Answer {
  std::string id;
  std::string text;
  bool is_error = false;
  // Comes from the response itself, not from the tool's result. Empty means that the response had
  // no metadata at all, which is different from an empty object.
  std::optional<Json> metadata;
};

// Keeps the order of the responses in the message and passes over other content. Several text
// items of one result are joined without a separator, and items that are not text add nothing.
std::vector<Answer> answers_of(const conversation::Message& message) {
  std::vector<Answer> out;
  for (const auto& c : message.content) {
    const auto* r = std::get_if<conversation::ToolResponse>(&c);
    if (!r) {
      continue;
    }
    // The flag starts as true so that a response holding an error instead of a result counts as
    // failed. When there is a result, its own flag replaces this one, and an unset flag then reads
    // as false.
    Answer a{r->id, "", true, r->metadata};
    if (!r->tool_result) {
      a.text = "error: " + r->tool_result.error().message;
    } else {
      for (const auto& item : r->tool_result->content) {
        if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
          a.text += t->text;
        }
      }
      a.is_error = r->tool_result->is_error.value_or(false);
    }
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::string> ids_of(const std::vector<Answer>& answers) {
  std::vector<std::string> out;
  for (const auto& a : answers) {
    out.push_back(a.id);
  }
  return out;
}

// The appended message is expected as the last item, because a change of extension data may stand
// before it. The step must have at least one item, and std::get throws if the last one is of
// another kind. The reference points into the step, so the step has to outlive it.
const conversation::Message& appended(const sm::Step& step) {
  const auto& last = std::get<sm::item::Conversation>(step.items.back());
  return std::get<sm::edit::Append>(last.edit).message;
}

// Leaves is_error unset, which answers_of reads as success; a caller that wants a failed result
// sets the flag afterwards.
mcp::CallToolResult text_result(std::string text) {
  mcp::CallToolResult r;
  r.content = Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
  return r;
}

// "later" sends a progress notification and answers after a pause; "meta" carries a
// platform event in its result's _meta (given as the "meta" argument); "broken" answers
// with is_error; "refuse" fails with an error object.
class TimingTools : public extension_manager::McpClientTrait {
public:
  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    // These are the bare names. The extension is registered as "timing", so the conversation calls
    // them "timing__later" and so on, while call_tool below compares against the bare name.
    for (const char* name : {"later", "meta", "broken", "refuse"}) {
      auto text = std::string(R"({"name":")") + name + R"(","description":"d","inputSchema":{"type":"object"}})";
      r.tools.push_back(json::from_value<mcp::Tool>(json::parse(text).value()).value());
    }
    co_return r;
  }
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext& ctx, std::string name, std::optional<Json> arguments,
      async::CancellationToken) override {
    if (name == "later") {
      // A call may come without a notification channel, in which case the progress message is
      // skipped. The result of try_send is ignored as well, so a notification that cannot be
      // delivered does not fail the call.
      if (ctx.notifications) {
        mcp::Notification n;
        n.method = "notifications/progress";
        n.params = Json{{"progress", 1}};
        (void)ctx.notifications->try_send(std::move(n));
      }
      // Long enough for a quick call started beside this one to finish first. The expected order
      // "c2" before "c1" in the side-by-side test depends on this pause.
      co_await async::sleep_for(300ms);
      co_return text_result("late");
    }
    // This is a failure of the call itself and gives no result, whereas "broken" below returns a
    // normal result with its error flag set. The two are traced under different error types.
    if (name == "refuse") {
      co_return std::unexpected(mcp::ServiceError::mcp(mcp::ErrorObject{-32000, "no way", std::nullopt}));
    }
    auto r = text_result(name);
    if (name == "broken") {
      r.is_error = true;
    }
    // The argument is passed on unchanged, whatever its shape, so a test can also send events that
    // are not well formed. Without a "meta" argument the result carries no _meta.
    if (name == "meta" && arguments && arguments->contains("meta")) {
      r.meta = Json{{"platform_notification", (*arguments)["meta"]}};
    }
    co_return r;
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<std::optional<std::string>> get_moim(std::string) override { co_return std::nullopt; }
};

// Holds what one run left behind: the step's outcome and the events in the order they were sent,
// still readable after the channel is gone.
struct Ran {
  sm::StepResult result;
  std::vector<reply_stream::AgentEvent> events;
};

// Takes the source by value because the task is spawned and can outlast the function that started
// it; a reference would then dangle. Cancelling through the copy reaches the token the step was
// given.
async::Task<void> cancel_after(async::CancellationSource source, std::chrono::milliseconds delay) {
  co_await async::sleep_for(delay);
  source.cancel();
}

// Adds the "timing" extension to the "dev" one that the tests also call. The counter in source
// belongs to "dev", so calls to "timing" do not raise it.
class ToolOps : public AgentFixture {
protected:
  ToolOps() {
    // Waiting here means that the extension is registered before a test body starts, so its tools
    // can be called straight away.
    runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "timing", .cmd = "c"},
                                               std::make_shared<TimingTools>()));
  }

  // The mode is written both to the stored session and to the struct handed to the operation. The
  // agent gets its mode separately through agent_in, so a chat-mode test that uses an agent must
  // pass Chat in both places.
  sm::Session session_for(provider::TovanMode mode = provider::TovanMode::Auto) {
    sm::Session s;
    s.id = new_session(mode);
    s.working_dir = folder.path().string();
    s.tovan_mode = mode;
    return s;
  }

  // Runs the operation; with `cancel_in` the turn is cancelled after that long.
  Ran run(sm::Operation& op, const sm::Session& session, const sm::Conversation& conversation,
          std::optional<std::chrono::milliseconds> cancel_in = std::nullopt) {
    // Nothing reads this channel until the operation has returned, so the events of a single step
    // must fit into its capacity.
    auto [tx, rx] = async::make_channel<sm::StreamItem>(sm::kEventChannelCapacity);
    async::CancellationSource cancel;
    if (cancel_in) {
      // Runs as a task of its own, so the delay passes while block_on below is busy with the
      // operation.
      async::spawn(runtime.executor(), cancel_after(cancel, *cancel_in), "cancel");
    }
    sm::StepContext ctx(tx, cancel.token());
    Ran ran;
    ran.result = runtime.block_on(op.run(session, conversation, ctx));
    // try_receive stops at the first empty read. A waiting receive would not do here, as the
    // sending end is still open in this function. Stream items that hold an error are dropped, so
    // events has just the successful ones.
    while (auto item = rx.try_receive()) {
      if (*item) {
        ran.events.push_back(std::move(**item));
      }
    }
    return ran;
  }

  // The agent and the operation take their hooks as separate arguments. Tests that watch or
  // configure hooks pass the same object to both.
  std::shared_ptr<agent::Agent> agent_in(provider::TovanMode mode, std::shared_ptr<agent::AgentHooks> hooks = nullptr) {
    return make_agent({.hooks = std::move(hooks), .mode = mode});
  }
};

// Four calls cover four fates: c1 is slow, c2 is quick, c3 was declined and c4 names a tool that
// no extension has. The step answers the first three as c3, c2, c1 and leaves c4 without a
// response.
TEST_F(ToolOps, RunsTheTurnsCallsSideBySideAndAnswersInArrivalOrder) {
  auto hooks = std::make_shared<RecordingHooks>();
  auto agent = agent_in(provider::TovanMode::Auto, hooks);
  auto op = make_tool_execution_operation(agent, hooks);
  auto session = session_for();
  auto echo = tool_request_of("c2", "dev__echo", {{"text", "hi"}});
  // Has to be set before echo is moved into the message below. The answer to c2 is expected to
  // carry the same metadata back.
  echo.metadata = Json{{"k", 1}};
  sm::Conversation conversation{
      conversation::Message::user().with_text("go"),
      assistant_calls({tool_request_of("c1", "timing__later"), std::move(echo), needs_confirmation(tool_request_of("c3", "dev__echo")),
                       tool_request_of("c4", "nobody__missing")})};
  auto ran = run(*op, session, conversation);
  ASSERT_TRUE(ran.result) << ran.result.error().message();
  ASSERT_TRUE(ran.result->has_value());
  const sm::Step& step = **ran.result;
  // One item means that just the response message is added; a change of extension data would be a
  // second item.
  ASSERT_EQ(step.items.size(), 1u);
  const conversation::Message& response = appended(step);
  EXPECT_TRUE(response.id.has_value());
  EXPECT_EQ(response.role, conversation::Role::User);
  auto answers = answers_of(response);
  // The declined call first, then the results as they came: the quick echo before the pause.
  ASSERT_EQ(ids_of(answers), (std::vector<std::string>{"c3", "c2", "c1"}));
  EXPECT_EQ(
      answers[0].text,
      "The user has declined to run this tool. DO NOT attempt to call this tool again. If there are no alternative "
      "methods to proceed, clearly explain the situation and STOP.");
  EXPECT_TRUE(answers[0].is_error);
  EXPECT_EQ(answers[1].text, "echo: hi");
  EXPECT_FALSE(answers[1].is_error);
  EXPECT_EQ(answers[1].metadata, (Json{{"k", 1}}));
  EXPECT_EQ(answers[2].text, "late");
  // The single call is c2. The declined c3 names the same tool, so a count of 2 would mean that it
  // ran in spite of the refusal.
  EXPECT_EQ(source->calls.load(), 1);

  // The front end heard the progress of c1 and, last, the response message.
  ASSERT_GE(ran.events.size(), 2u);
  const auto* progress = std::get_if<reply_stream::McpNotification>(&ran.events.front());
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->request_id, "c1");
  EXPECT_EQ(progress->notification.method, "notifications/progress");
  const conversation::Message* shown = reply_stream::message_of(ran.events.back());
  ASSERT_NE(shown, nullptr);
  // The message shown to the front end and the one stored in the conversation must share an id, or
  // the same response would look like two messages.
  EXPECT_EQ(shown->id, response.id);
  // Both executed calls passed the policy hook and fired their post hook.
  std::vector<std::string> runs;
  {
    // The executed calls run side by side and report to the same hooks object, so its list is read
    // under its mutex. The copy lets the checks run without holding the lock.
    std::lock_guard lock(hooks->mutex);
    runs = hooks->runs;
  }
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "PreToolUse?"), 2);
  EXPECT_EQ(std::count(runs.begin(), runs.end(), "PostToolUse"), 2);

  // The unknown tool is left to the next operation, which answers it.
  conversation.push_back(response);
  // With the first response in the conversation, c1, c2 and c3 count as answered and c4 alone
  // remains. Without that push this operation would see all four calls as open.
  auto unknown = make_unknown_tool_operation(hooks);
  auto next = run(*unknown, session, conversation);
  ASSERT_TRUE(next.result && next.result->has_value());
  auto rest = answers_of(appended(**next.result));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].id, "c4");
  EXPECT_EQ(rest[0].text, "Tool 'nobody__missing' is not available.");
  EXPECT_TRUE(rest[0].is_error);
  EXPECT_EQ(rest[0].metadata, (Json{{"tovan.unclaimed_tool", true}}));
  // Nothing is left for the tool-execution operation once every call is answered.
  conversation.push_back(appended(**next.result));
  auto again = run(*op, session, conversation);
  ASSERT_TRUE(again.result);
  // An empty optional says that the operation has nothing to do in this turn. It is not an error,
  // which would already have failed the assertion before.
  EXPECT_FALSE(again.result->has_value());
}

// Four shapes of event are tried. m1 has a method and no params and is sent; m2 has a number as
// its method and m3 is a bare string, and both are dropped; m4 is sent with its params. A dropped
// event does not harm its call, so there are still four answers.
TEST_F(ToolOps, PlatformEventsInAResultAreSentAsNotificationsBeforeTheResponse) {
  auto agent = agent_in(provider::TovanMode::Auto);
  auto op = make_tool_execution_operation(agent, nullptr);
  sm::Conversation conversation{
      conversation::Message::user().with_text("go"),
      assistant_calls({tool_request_of("m1", "timing__meta", {{"meta", {{"method", "ui/refresh"}}}}),
                       tool_request_of("m2", "timing__meta", {{"meta", {{"method", 7}}}}),
                       tool_request_of("m3", "timing__meta", {{"meta", "ui/refresh"}}),
                       tool_request_of("m4", "timing__meta", {{"meta", {{"method", "ui/open"}, {"params", {{"a", 1}}}}}})})};
  auto ran = run(*op, session_for(), conversation);
  ASSERT_TRUE(ran.result && ran.result->has_value());
  std::vector<std::string> sent;
  for (const auto& e : ran.events) {
    if (const auto* n = std::get_if<reply_stream::McpNotification>(&e)) {
      sent.push_back(n->request_id + " " + n->notification.method + " " +
                     (n->notification.params ? n->notification.params->dump() : "-"));
    }
  }
  // The four calls run side by side and may send their events in any order, so the list is sorted
  // before it is compared.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"m1 ui/refresh -", R"(m4 ui/open {"a":1})"}));
  EXPECT_EQ(answers_of(appended(**ran.result)).size(), 4u);
  // The response message has to be the last event, which places the notifications before it.
  EXPECT_NE(reply_stream::message_of(ran.events.back()), nullptr);
}

// Chat mode outranks confirmation: c1 was declined, yet it gets the same text as c2. As nothing is
// executed, the answers keep conversation order and are not errors, no hook fires, and the single
// event is the response itself.
TEST_F(ToolOps, ChatModeRunsNothingAndExplainsEveryClaimedCall) {
  auto hooks = std::make_shared<RecordingHooks>();
  auto agent = agent_in(provider::TovanMode::Chat, hooks);
  auto op = make_tool_execution_operation(agent, hooks);
  sm::Conversation conversation{
      conversation::Message::user().with_text("go"),
      assistant_calls({needs_confirmation(tool_request_of("c1", "dev__echo")), tool_request_of("c2", "dev__echo")})};
  auto ran = run(*op, session_for(provider::TovanMode::Chat), conversation);
  ASSERT_TRUE(ran.result && ran.result->has_value());
  auto answers = answers_of(appended(**ran.result));
  ASSERT_EQ(ids_of(answers), (std::vector<std::string>{"c1", "c2"}));
  for (const auto& a : answers) {
    EXPECT_EQ(
        a.text,
        "Let the user know the tool call was skipped in tovan chat mode. DO NOT apologize for skipping the tool call. DO "
        "NOT say sorry. Provide an explanation of what the tool call would do, structured as a plan for the user. Again, "
        "DO NOT apologize. **Example Plan:**\n 1. **Identify Task Scope** - Determine the purpose and expected "
        "outcome.\n 2. **Outline Steps** - Break down the steps.\n If needed, adjust the explanation based on user "
        "preferences or questions.");
    EXPECT_FALSE(a.is_error);
  }
  EXPECT_EQ(source->calls.load(), 0);
  EXPECT_TRUE(hooks->runs.empty());
  ASSERT_EQ(ran.events.size(), 1u);
}

// Cancelling does not turn the step into an error. It still returns a message that answers both
// calls, the finished echo first and the interrupted call after it, so no request is left open in
// the conversation.
TEST_F(ToolOps, ACancelledTurnKeepsFinishedResultsAndMarksTheRestInterrupted) {
  auto agent = agent_in(provider::TovanMode::Auto);
  auto op = make_tool_execution_operation(agent, nullptr);
  sm::Conversation conversation{conversation::Message::user().with_text("go"),
                                assistant_calls({tool_request_of("s1", "dev__slow"), tool_request_of("e1", "dev__echo", {{"text", "x"}})})};
  // The delay must be long enough for the echo to finish and short enough to catch the slow call
  // while it is still running.
  auto ran = run(*op, session_for(), conversation, 300ms);
  ASSERT_TRUE(ran.result && ran.result->has_value());
  auto answers = answers_of(appended(**ran.result));
  ASSERT_EQ(ids_of(answers), (std::vector<std::string>{"e1", "s1"}));
  EXPECT_EQ(answers[0].text, "echo: x");
  EXPECT_EQ(answers[1].text, "Tool call was interrupted before completing");
  EXPECT_TRUE(answers[1].is_error);
  // The running call itself was stopped.
  for (int i = 0; i < 100 && !source->slow_cancelled.load(); ++i) {
    // The step can return before the tool has noticed the cancellation, so the flag is polled for
    // up to 100 times 10 ms, about one second, before the final check.
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(source->slow_cancelled.load());
}

// Two kinds of failure are told apart in the trace: a result flagged as an error becomes
// "tool_error", a call that gave no result becomes "tool_execution_error". The environment
// variable makes the spans carry arguments and results, and the take_spans call discards what
// earlier tests left in the buffer.
TEST_F(ToolOps, ErrorsAreAnsweredAsTheyCameAndTracedByKind) {
  ::setenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "TRUE", 1);
  ::tovan::log_capture::LogCapture::get().take_spans();
  auto agent = agent_in(provider::TovanMode::Auto);
  auto op = make_tool_execution_operation(agent, nullptr);
  sm::Conversation conversation{
      conversation::Message::user().with_text("go"),
      assistant_calls({tool_request_of("b1", "timing__broken"), tool_request_of("r1", "timing__refuse", {{"why", "x"}}),
                       tool_request_of("e1", "dev__echo", {{"text", "y"}})})};
  // The variable applies to the whole process, so it is cleared directly after the run and ahead
  // of the assertions. A failing ASSERT leaves the function at once and would otherwise leave the
  // variable set for later tests.
  auto ran = run(*op, session_for(), conversation);
  ::unsetenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT");
  ASSERT_TRUE(ran.result && ran.result->has_value());
  auto answers = answers_of(appended(**ran.result));
  ASSERT_EQ(answers.size(), 3u);
  // Calls that run side by side finish in no fixed order, so the answers are looked up by id
  // instead of by position.
  std::map<std::string, Answer> by_id;
  for (auto& a : answers) {
    by_id[a.id] = a;
  }
  EXPECT_TRUE(by_id["b1"].is_error);
  EXPECT_EQ(by_id["r1"].text, "error: no way");

  std::map<std::string, ::tovan::log_capture::CapturedSpan> spans;
  // Spans with other names are ignored. Since the map is keyed by call id, a size of 3 requires
  // three different ids; two spans for one call would collapse into one entry.
  for (auto& s : ::tovan::log_capture::LogCapture::get().take_spans()) {
    if (s.name == "execute_tool") {
      spans[s.field("gen_ai.tool.call.id").value_or("?")] = s;
    }
  }
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans["b1"].field("error.type"), "tool_error");
  EXPECT_EQ(spans["r1"].field("error.type"), "tool_execution_error");
  EXPECT_EQ(spans["r1"].field("gen_ai.tool.call.arguments"), R"({"why":"x"})");
  // A refused call has no result to record, so the attribute is missing even though content
  // capture is on. Its arguments are recorded all the same.
  EXPECT_EQ(spans["r1"].field("gen_ai.tool.call.result"), std::nullopt);
  EXPECT_EQ(spans["e1"].field("error.type"), std::nullopt);
  EXPECT_EQ(spans["e1"].field("gen_ai.tool.name"), "dev__echo");
  EXPECT_NE(spans["e1"].field("gen_ai.tool.call.result").value_or("").find("echo: y"), std::string::npos);
  EXPECT_EQ(spans["e1"].target, "tovan::state_machine");
}

// A hook configured to refuse a call, as the plugin hooks load it.
class HookedToolOps : public ToolOps {
protected:
  // Writes the given JSON as the hooks file of a plugin named "guard" in the test folder and loads
  // it from there. The plugin's name matters because it is quoted in the denial text.
  std::shared_ptr<plugin_hooks::PluginHooks> hooks_from(std::string_view hooks_json) {
    auto root = folder.path() / "plugins" / "guard";
    std::filesystem::create_directories(root / "hooks");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. With a named stream the loader on the next line could read an empty or partial file.
    std::ofstream(root / "hooks" / "hooks.json", std::ios::binary) << hooks_json;
    return std::make_shared<plugin_hooks::PluginHooks>(hooks::load_hooks_of({{"guard", root, false}}));
  }
};

// The matcher "echo$" fits dev__echo but not timing__broken, so c1 is denied and c2 goes ahead.
// Both post hooks append what they read from standard input to the same file, which later shows
// which calls reached them.
TEST_F(HookedToolOps, APreToolUseHookBlocksTheCallWithoutLaterHooks) {
  auto post = folder.path() / "post";
  auto hooks = hooks_from(R"({"hooks":{
    "PreToolUse":[{"matcher":"echo$","hooks":[
      {"command":"cat >/dev/null; echo '{\"decision\":\"block\",\"reason\":\"echo is off limits\"}'"}]}],
    "PostToolUse":[{"hooks":[{"command":"cat >> ')" + post.string() + R"('"}]}],
    "PostToolUseFailure":[{"hooks":[{"command":"cat >> ')" + post.string() + R"('"}]}]}})");
  ::tovan::log_capture::LogCapture::get().take_spans();
  auto agent = agent_in(provider::TovanMode::Auto, hooks);
  auto op = make_tool_execution_operation(agent, hooks);
  sm::Conversation conversation{conversation::Message::user().with_text("go"),
                                assistant_calls({tool_request_of("c1", "dev__echo", {{"text", "x"}}),
                                                 tool_request_of("c2", "timing__broken")})};
  auto ran = run(*op, session_for(), conversation);
  ASSERT_TRUE(ran.result && ran.result->has_value());
  auto answers = answers_of(appended(**ran.result));
  std::map<std::string, Answer> by_id;
  for (auto& a : answers) {
    by_id[a.id] = a;
  }
  // The denial is returned as an error in place of a result and names the plugin and the reason
  // from the hook's JSON.
  EXPECT_EQ(by_id["c1"].text,
            "error: Tool call denied by policy hook `guard`: echo is off limits. Do not retry; this is a policy "
            "denial, not a transient failure.");
  // c1 never reached the "dev" extension, and c2 ran in "timing", which this counter does not
  // cover.
  EXPECT_EQ(source->calls.load(), 0);
  // Only the call that ran told the post hooks about itself.
  std::ifstream in(post);
  std::string line;
  std::vector<std::string> heard;
  // The file is searched as plain text for the quoted call ids. If no post hook had run there
  // would be no file and the string would be empty, which the check for "c2" would catch.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("\"c1\""), std::string::npos);
  EXPECT_NE(all.find("\"c2\""), std::string::npos);
  EXPECT_NE(all.find("PostToolUseFailure"), std::string::npos);
  bool denied_span = false;
  for (auto& s : ::tovan::log_capture::LogCapture::get().take_spans()) {
    if (s.name == "execute_tool" && s.field("gen_ai.tool.call.id") == "c1") {
      denied_span = s.field("error.type") == "hook_denied";
    }
  }
  EXPECT_TRUE(denied_span);
}

// An extension whose "manage_extensions" call works unless asked to fail.
class ExtensionTools : public extension_manager::McpClientTrait {
public:
  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    r.tools.push_back(json::from_value<mcp::Tool>(
                          json::parse(R"({"name":"manage_extensions","inputSchema":{"type":"object"}})").value())
                          .value());
    co_return r;
  }
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext&, std::string, std::optional<Json> arguments,
      async::CancellationToken) override {
    // The presence of the key decides, not its value: {"fail": false} would fail just like
    // {"fail": true}.
    if (arguments && arguments->contains("fail")) {
      co_return std::unexpected(mcp::ServiceError::mcp(mcp::ErrorObject{-32603, "cannot", std::nullopt}));
    }
    co_return text_result("changed");
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<std::optional<std::string>> get_moim(std::string) override { co_return std::nullopt; }
};

// The state of the extensions is saved in the session after a manage call, unless one of them
// failed. The four cases share one session value, which run takes as const, so no case sees
// changes from another.
TEST_F(ToolOps, ExtensionChangesAreRecordedOnlyWhenEveryManageCallWorked) {
  runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "extensionmanager", .cmd = "c"},
                                             std::make_shared<ExtensionTools>()));
  auto agent = agent_in(provider::TovanMode::Auto);
  auto op = make_tool_execution_operation(agent, nullptr);
  auto session = session_for();
  // An unrelated entry, there to show that recording adds its own key and keeps what the session
  // already held.
  session.extension_data = Json{{"other.v0", 1}};
  struct Case {
    std::vector<ToolRequest> calls;
    bool recorded;
  };
  // One working call is recorded. A working call beside a failing one is not, so a single failure
  // is enough to suppress it. A declined call is recorded although it never ran, because it did
  // not fail. A turn without a manage call records nothing.
  const std::vector<Case> cases = {
      {{tool_request_of("m1", "extensionmanager__manage_extensions")}, true},
      {{tool_request_of("m1", "extensionmanager__manage_extensions"),
        tool_request_of("m2", "extensionmanager__manage_extensions", {{"fail", true}})},
       false},
      {{needs_confirmation(tool_request_of("m1", "extensionmanager__manage_extensions"))}, true},
      {{tool_request_of("e1", "dev__echo")}, false},
  };
  for (const auto& c : cases) {
    sm::Conversation conversation{conversation::Message::user().with_text("go"), assistant_calls(c.calls)};
    auto ran = run(*op, session, conversation);
    ASSERT_TRUE(ran.result && ran.result->has_value());
    const auto& items = (*ran.result)->items;
    if (!c.recorded) {
      EXPECT_EQ(items.size(), 1u) << c.calls.size();
      continue;
    }
    ASSERT_EQ(items.size(), 2u);
    // The data change comes first and the message second, which is what lets appended read the
    // message from the end of the step.
    const auto& data = std::get<sm::item::SetExtensionData>(items[0]).data;
    EXPECT_EQ(data["other.v0"], 1);
    ASSERT_TRUE(data.contains("enabled_extensions.v0"));
    // The three are "dev", "timing" from the fixture's constructor and "extensionmanager" added in
    // this test.
    EXPECT_EQ(data["enabled_extensions.v0"]["extensions"].size(), 3u);
    EXPECT_NO_THROW((void)std::get<sm::item::Conversation>(items[1]));
  }
}

// Notes on the message which tools the model was offered for this turn. The unknown-tool operation
// uses that list to tell a call to an offered tool from one to a tool that was never offered.
conversation::Message offered_calls(std::vector<ToolRequest> requests, std::vector<std::string> offered) {
  conversation::Message m = assistant_calls(std::move(requests));
  m.metadata.inference = conversation::InferenceMetadata{"p", "m", std::nullopt, std::nullopt};
  m.metadata.operations = std::map<std::string, Json>{{"llm", Json{{"advertised_tools", offered}}}};
  return m;
}

// Each call is open for its own reason: i1 could not be parsed, d1 was declined, n1 was never
// offered, g1 was offered but no extension has it, and f1 asks for a final output although the
// session has no recipe.
TEST_F(ToolOps, EveryUnclaimedCallGetsItsExplanationInConversationOrder) {
  auto gone = tool_request_of("g1", "gone__tool", {{"q", 1}});
  // Existing metadata must survive. The answer to g1 keeps "k" and gains the unclaimed mark next
  // to it.
  gone.metadata = Json{{"k", "v"}};
  auto calls = offered_calls({unparsable("i1"), needs_confirmation(tool_request_of("d1", "dev__echo")),
                              tool_request_of("n1", "never__offered"), gone, tool_request_of("f1", "recipe__final_output")},
                             {"dev__echo", "gone__tool", "recipe__final_output"});
  sm::Conversation conversation{conversation::Message::user().with_text("go"), calls};
  const std::string parse_text =
      R"(The tool call could not be parsed: -32602: bad json({"at":3}). Correct the arguments and try again.)";

  // The list expected further down alternates strictly between the check and the failure event.
  // Two calls produce it, and the first is finished before the second begins, unlike the
  // side-by-side runs of the execution operation.
  auto hooks = std::make_shared<RecordingHooks>();
  auto op = make_unknown_tool_operation(hooks);
  ::tovan::log_capture::LogCapture::get().take_spans();
  auto ran = run(*op, session_for(), conversation);
  ASSERT_TRUE(ran.result && ran.result->has_value());
  ASSERT_EQ((*ran.result)->items.size(), 1u);
  auto answers = answers_of(appended(**ran.result));
  ASSERT_EQ(ids_of(answers), (std::vector<std::string>{"i1", "d1", "n1", "g1", "f1"}));
  EXPECT_EQ(answers[0].text, parse_text);
  EXPECT_EQ(
      answers[1].text,
      "The user has declined to run this tool. DO NOT attempt to call this tool again. If there are no alternative "
      "methods to proceed, clearly explain the situation and STOP.");
  EXPECT_EQ(answers[2].text, "Tool 'never__offered' is not available.");
  EXPECT_EQ(answers[2].metadata, (Json{{"tovan.unclaimed_tool", true}}));
  EXPECT_EQ(answers[3].text, "Tool 'gone__tool' is not available.");
  EXPECT_EQ(answers[3].metadata, (Json{{"k", "v"}, {"tovan.unclaimed_tool", true}}));
  EXPECT_EQ(answers[4].text, "error: Final output tool not defined");
  // The missing final output is reported as an error without the unclaimed mark that n1 and g1
  // receive.
  EXPECT_EQ(answers[4].metadata, std::nullopt);
  for (const auto& a : answers) {
    EXPECT_TRUE(a.is_error) << a.id;
  }
  // Only the advertised calls that could have run met the hooks, which saw their failure.
  EXPECT_EQ(hooks->runs,
            (std::vector<std::string>{"PreToolUse?", "PostToolUseFailure", "PreToolUse?", "PostToolUseFailure"}));
  std::map<std::string, std::optional<std::string>> error_types;
  for (auto& s : ::tovan::log_capture::LogCapture::get().take_spans()) {
    if (s.name == "execute_tool") {
      error_types[s.field("gen_ai.tool.call.id").value_or("?")] = s.field("error.type");
    }
  }
  EXPECT_EQ(error_types["n1"], "tool_not_available");
  EXPECT_EQ(error_types["g1"], "tool_not_available");
  EXPECT_EQ(error_types["f1"], "final_output_not_defined");
  // Looking up a missing key in the map also gives nullopt, so this holds both when i1 has no span
  // and when its span has no error type.
  EXPECT_EQ(error_types["i1"], std::nullopt);
  ASSERT_EQ(ran.events.size(), 1u);

  // Chat mode: the unparsable and the never-offered call keep their texts, the rest is skipped.
  hooks->runs.clear();
  // The same operation and conversation are used again; run left the conversation unchanged, so
  // all five calls are still open. The session's mode alone switches the behaviour, as this
  // operation has no agent.
  auto chat = run(*op, session_for(provider::TovanMode::Chat), conversation);
  ASSERT_TRUE(chat.result && chat.result->has_value());
  auto chat_answers = answers_of(appended(**chat.result));
  ASSERT_EQ(chat_answers.size(), 5u);
  EXPECT_EQ(chat_answers[0].text, parse_text);
  EXPECT_EQ(chat_answers[2].text, "Tool 'never__offered' is not available.");
  EXPECT_EQ(
      chat_answers[3].text,
      "Let the user know the tool call was skipped in tovan chat mode. DO NOT apologize for skipping the tool call. DO "
      "NOT say sorry. Provide an explanation of what the tool call would do, structured as a plan for the user. Again, "
      "DO NOT apologize. **Example Plan:**\n 1. **Identify Task Scope** - Determine the purpose and expected "
      "outcome.\n 2. **Outline Steps** - Break down the steps.\n If needed, adjust the explanation based on user "
      "preferences or questions.");
  EXPECT_FALSE(chat_answers[3].is_error);
  // A skipped call is not reported as unavailable, so its metadata comes back without the
  // unclaimed mark.
  EXPECT_EQ(chat_answers[3].metadata, (Json{{"k", "v"}}));
  EXPECT_TRUE(hooks->runs.empty());
}

// When the recipe defines a response schema and the tool was offered, the operation returns an
// empty step and sends no event, leaving the call open for the recipe.
TEST_F(ToolOps, TheRecipesFinalOutputCallIsLeftToTheRecipe) {
  auto op = make_unknown_tool_operation(nullptr);
  auto session = session_for();
  session.recipe = Json{{"title", "r"}, {"response", {{"json_schema", {{"type", "object"}}}}}};
  sm::Conversation only_final{conversation::Message::user().with_text("go"),
                              offered_calls({tool_request_of("f1", "recipe__final_output")}, {"recipe__final_output"})};
  auto ran = run(*op, session, only_final);
  ASSERT_TRUE(ran.result);
  EXPECT_FALSE(ran.result->has_value());
  EXPECT_TRUE(ran.events.empty());
  // A final-output call the model was never offered is still answered here.
  sm::Conversation unoffered{conversation::Message::user().with_text("go"),
                             offered_calls({tool_request_of("f1", "recipe__final_output")}, {"dev__echo"})};
  // The recipe is the same as before; just the list of offered tools differs. Without an offer the
  // recipe gives the call no special standing, and it is answered like any other unavailable tool.
  auto answered = run(*op, session, unoffered);
  ASSERT_TRUE(answered.result && answered.result->has_value());
  EXPECT_EQ(answers_of(appended(**answered.result)).at(0).text, "Tool 'recipe__final_output' is not available.");
}

// Answers nothing; offers one tool so that its extension is listed.
class OneToolSource : public extension_manager::McpClientTrait {
public:
  explicit OneToolSource(std::string tool) : tool_(std::move(tool)) {}
  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    // The name is pasted into the JSON text without escaping, so it must not contain quotes or
    // backslashes.
    r.tools.push_back(
        json::from_value<mcp::Tool>(json::parse(R"({"name":")" + tool_ + R"(","inputSchema":{"type":"object"}})").value())
            .value());
    co_return r;
  }
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext&, std::string, std::optional<Json>,
      async::CancellationToken) override {
    co_return text_result("unused");
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<std::optional<std::string>> get_moim(std::string) override { co_return std::nullopt; }

private:
  std::string tool_;
};

// Covers what the operation does around a model call: the tools it offers, the sections it adds to
// the prompt, the paths its calls report and the slash commands it handles.
TEST_F(ToolOps, TheModelCallIsOfferedTheExtensionsToolsSectionAndHints) {
  runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "skills", .cmd = "c"},
                                             std::make_shared<OneToolSource>("load_skill")));
  auto agent = agent_in(provider::TovanMode::Auto);
  auto op = make_tool_execution_operation(agent, nullptr);
  auto session = session_for();

  auto tools = runtime.block_on(op->pre_steps(session));
  ASSERT_TRUE(tools);
  std::set<std::string> names;
  for (const auto& t : *tools) {
    names.insert(t.name);
  }
  // The "skills" extension is loaded, yet its tool is held back from the list, and its heading is
  // missing from the extensions section below too.
  EXPECT_FALSE(names.contains("skills__load_skill"));
  EXPECT_TRUE(names.contains("dev__echo"));
  EXPECT_TRUE(names.contains("timing__later"));

  std::filesystem::create_directories(folder.path() / "sub");
  std::ofstream(folder.path() / "sub" / "AGENTS.md") << "sub folder rules";
  // The hints follow from the path argument of an earlier call: "sub/notes.txt" lies in sub, so
  // the AGENTS.md of that folder is picked up. The file notes.txt itself is never created; the
  // path is enough.
  sm::Conversation conversation{conversation::Message::user().with_text("go"),
                                assistant_calls({tool_request_of("c1", "dev__echo", {{"path", "sub/notes.txt"}})})};
  auto sections = runtime.block_on(op->tool_steps(session, conversation));
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 2u);
  // Calling rfind with position 0 and comparing with 0 tests for a prefix. The key goes on after
  // the colon, so just its start is fixed here.
  EXPECT_EQ((*sections)[0].first.rfind("subdir_hints:", 0), 0u) << (*sections)[0].first;
  EXPECT_NE((*sections)[0].second.find("sub folder rules"), std::string::npos);
  EXPECT_EQ((*sections)[1].first, "extensions");
  const std::string& text = (*sections)[1].second;
  const std::string intro =
      "# Extensions\n\nExtensions provide additional tools and context from different data sources and applications."
      "\nYou can dynamically enable or disable extensions as needed to help complete tasks.\n\nBecause you dynamically "
      "load extensions, your conversation history may refer to interactions with extensions that are not currently "
      "active. The currently active extensions are below. Each of these extensions provides tools that are in your "
      "tool specification.";
  EXPECT_EQ(text.rfind(intro, 0), 0u);
  EXPECT_NE(text.find("\n\n## dev"), std::string::npos);
  EXPECT_NE(text.find("\n\n## timing"), std::string::npos);
  EXPECT_EQ(text.find("## skills"), std::string::npos);

  // Running the call tells the agent which paths it touched.
  (void)agent->take_touched_paths();
  // Paths gathered so far were taken and thrown away just before, so the one found afterwards must
  // come from this run. It is reported in full, with the relative argument resolved against the
  // session's working directory.
  auto ran = run(*op, session, conversation);
  ASSERT_TRUE(ran.result && ran.result->has_value());
  auto touched = agent->take_touched_paths();
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0], folder.path() / "sub" / "notes.txt");

  // The prompt commands are answered here; other commands are not.
  sm::Conversation command_turn{conversation::Message::user().with_text("/prompts").with_id("msg_1")};
  // Commands do not go through run, so they need a channel and a context of their own.
  auto [tx, rx] = async::make_channel<sm::StreamItem>(sm::kEventChannelCapacity);
  sm::StepContext ctx(tx, async::CancellationToken{});
  auto listed = runtime.block_on(op->handle_command(sm::SlashCommand{"prompts", ""}, session, command_turn, ctx));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->has_value());
  auto other = runtime.block_on(op->handle_command(sm::SlashCommand{"status", ""}, session, command_turn, ctx));
  ASSERT_TRUE(other);
  // An empty optional means the command was not handled here and remains open for others, while
  // "prompts" above gave a step.
  EXPECT_FALSE(other->has_value());

  // With code execution loaded only the hints remain.
  runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "code_execution", .cmd = "c"},
                                             std::make_shared<OneToolSource>("run")));
  // Session and conversation are the same as in the first call, so the drop from two sections to
  // one comes from the newly loaded extension. The sections therefore have to be worked out anew
  // and cannot be kept from before.
  auto fewer = runtime.block_on(op->tool_steps(session, conversation));
  ASSERT_TRUE(fewer);
  ASSERT_EQ(fewer->size(), 1u);
  EXPECT_EQ((*fewer)[0].first.rfind("subdir_hints:", 0), 0u);
}

// Records each payload's event and matcher text.
class MatcherHooks : public agent::AgentHooks {
public:
  // Needs no lock, because the test waits for one emitting function at a time.
  std::vector<std::string> runs;
  // Claims a hook for every event, so that no event is left out for lack of a listener before it
  // reaches emit.
  bool has_hooks(agent::HookEvent) const override { return true; }
  async::Task<void> emit(agent::HookContext context) override {
    runs.push_back(std::string(hook_event_name(context.event)) + " " + context.matcher_context.value_or("-"));
    co_return;
  }
  async::Task<std::optional<agent::HookDenial>> run_blocking(agent::HookContext) override { co_return std::nullopt; }
};

TEST_F(ToolOps, FileAndShellHooksFollowTheToolsKindAndArguments) {
  struct Case {
    std::string tool;
    Json arguments;
    std::vector<std::string> before;
  };
  // The part after the two underscores, or the whole name if there are none, selects the hook:
  // "cat" counts as reading a file, while "dev__myshell" is not a shell. An empty command fires
  // nothing. If both path keys are given, "path" wins over "file_path", hence "/b". An edit has no
  // event before it runs.
  const std::vector<Case> before_cases = {
      {"dev__shell", {{"command", ""}}, {}},
      {"dev__shell", {{"command", "ls -l"}}, {"BeforeShellExecution ls -l"}},
      {"x__read_file", {{"file_path", "/a"}}, {"BeforeReadFile /a"}},
      {"cat", {{"file_path", "/a"}, {"path", "/b"}}, {"BeforeReadFile /b"}},
      {"edit", {{"path", "/a"}}, {}},
      {"dev__myshell", {{"command", "ls"}}, {}},
  };
  for (const auto& c : before_cases) {
    auto hooks = std::make_shared<MatcherHooks>();
    agent::ToolCallSubject call{"s", "/w", "c1", c.tool, c.arguments};
    runtime.block_on(agent::emit_before_tool_hooks(hooks, call));
    EXPECT_EQ(hooks->runs, c.before) << c.tool;
  }

  struct After {
    std::string tool;
    ToolOutcome result;
    std::vector<std::string> events;
  };
  ToolOutcome failed = std::unexpected(conversation::ErrorData{-32603, "x", std::nullopt});
  // A success fires PostToolUse and then, for a file edit or a shell command, the event of that
  // kind with the path or command as matcher text. A failure fires its own event alone, whether
  // the outcome is an error or a result flagged as one. Reading a file has no extra event
  // afterwards.
  const std::vector<After> after_cases = {
      {"dev__write", text_tool_result("ok", false), {"PostToolUse dev__write", "AfterFileEdit /f"}},
      {"dev__write", failed, {"PostToolUseFailure dev__write"}},
      {"patch", text_tool_result("no", true), {"PostToolUseFailure patch"}},
      {"dev__shell", text_tool_result("ok", false), {"PostToolUse dev__shell", "AfterShellExecution make"}},
      {"dev__cat", text_tool_result("ok", false), {"PostToolUse dev__cat"}},
  };
  for (const auto& c : after_cases) {
    auto hooks = std::make_shared<MatcherHooks>();
    agent::ToolCallSubject call{"s", "/w", "c1", c.tool, Json{{"path", "/f"}, {"command", "make"}}};
    auto fired = runtime.block_on(emit_post_tool_hooks(hooks, call, c.result));
    EXPECT_EQ(hooks->runs, c.events) << c.tool;
    // The returned event tells which of the two general post events fired. The expectation is
    // taken from the first entry of the case, so a case must list at least one event.
    EXPECT_EQ(fired, c.events.front().starts_with("PostToolUseFailure") ? agent::HookEvent::PostToolUseFailure
                                                                         : agent::HookEvent::PostToolUse);
  }
}

// The conversation holds an assistant message and no user message to start the turn. Both
// operations must report that as an error, not as an empty step, which would read as having
// nothing to do.
TEST_F(ToolOps, NoKickoffMessageIsAnError) {
  auto agent = agent_in(provider::TovanMode::Auto);
  auto execution = make_tool_execution_operation(agent, nullptr);
  auto unknown = make_unknown_tool_operation(nullptr);
  sm::Conversation conversation{assistant_calls({tool_request_of("c1", "dev__echo")})};
  for (auto* op : {execution.get(), unknown.get()}) {
    auto ran = run(*op, session_for(), conversation);
    ASSERT_FALSE(ran.result);
    EXPECT_EQ(ran.result.error().message(), "state machine conversation has no kickoff message");
  }
}

// Runs against a real MCP server in a node process, so the path from request to answer includes an
// actual transport. A missing node or server package makes the test fail instead of being skipped.
TEST_F(ToolOps, TheEverythingServersToolsRunSideBySide) {
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    GTEST_FAIL() << "node is not installed";
  }
  const std::string server =
      TOVAN_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
  if (!std::filesystem::exists(server)) {
    GTEST_FAIL() << "the MCP peers are not installed";
  }
  // No client object is passed here, unlike in the other tests, so the extension is started from
  // its command and arguments.
  auto started = runtime.block_on(extensions->add_extension(
      extension::StdioExtension{.name = "everything", .cmd = "node", .args = {server, "stdio"}, .timeout = 60},
      folder.path(), std::nullopt, std::nullopt));
  ASSERT_TRUE(started) << started.error().display();
  auto agent = agent_in(provider::TovanMode::Auto);
  auto op = make_tool_execution_operation(agent, nullptr);
  sm::Conversation conversation{
      conversation::Message::user().with_text("go"),
      assistant_calls({tool_request_of("e1", "everything__echo", {{"message", "hello"}}),
                       tool_request_of("a1", "everything__get-sum", {{"a", 2}, {"b", 3}})})};
  auto ran = run(*op, session_for(), conversation);
  ASSERT_TRUE(ran.result && ran.result->has_value());
  auto answers = answers_of(appended(**ran.result));
  ASSERT_EQ(answers.size(), 2u);
  std::map<std::string, Answer> by_id;
  for (auto& a : answers) {
    by_id[a.id] = a;
  }
  EXPECT_EQ(by_id["e1"].text, "Echo: hello");
  // The wording of the sum belongs to the server, so the check looks just for the digit of 2 + 3 =
  // 5 and prints the text if it is absent.
  EXPECT_NE(by_id["a1"].text.find('5'), std::string::npos) << by_id["a1"].text;
  // The server is a separate process, so it is shut down here while the runtime that talks to it
  // still exists.
  runtime.block_on(extensions->shutdown_all());
}

}  // namespace
}  // namespace tovan::agent_state_machine
