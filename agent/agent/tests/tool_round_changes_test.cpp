/*
 * Tests tool rounds that reach beyond their own result: a call that asks the user something, calls
 * that change the extensions, and calls an inspector has flagged. A question goes from the tool
 * through the agent's elicitation manager into the reply stream, and the test answers it with a
 * second reply on the same session while the first still waits. Extension changes are read back
 * from the stored session, and decisions on flagged calls from the captured log. Provider turns
 * are queued before each reply, and the fixture's extension must be registered before a call can
 * reach it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/log_capture/log_capture.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using conversation::Permission;

// All tools share one broad schema. The name is pasted into the JSON unescaped, so it must hold no
// quotes or backslashes; value() turns a parse failure into a failing test.
mcp::Tool tool_named(const char* name) {
  auto text = std::string(R"({"name":")") + name + R"(","description":"d","inputSchema":{"type":"object","properties":{"text":{"type":"string"},"command":{"type":"string"},"path":{"type":"string"},"file_path":{"type":"string"},"fail":{"type":"boolean"}}}})";
  return json::from_value<mcp::Tool>(json::parse(text).value()).value();
}

mcp::CallToolResult text_result(std::string text) {
  mcp::CallToolResult result;
  result.content = Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
  return result;
}

// "ask" puts a question to the user through the agent and answers with what came back;
// "manage_extensions" fails with an MCP error when asked to.
class ChangingTools : public extension_manager::McpClientTrait {
public:
  // Null until a test sets it to the manager of the agent under test. Only "ask" uses it, and
  // without a check, so set it before any reply that calls "ask".
  std::shared_ptr<action_required::ActionRequiredManager> questions;

  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    // The names are bare here; the model calls them with the extension's name in front, as in
    // extensionmanager__ask.
    r.tools = {tool_named("ask"), tool_named("manage_extensions")};
    co_return r;
  }
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext& ctx, std::string name, std::optional<Json> arguments,
      async::CancellationToken) override {
    if (name == "ask") {
      auto schema = conversation::Json::parse(R"({"type":"object"})");
      // Suspends the call until the answer arrives, for ten seconds at most. The session id ties
      // the question to the session whose reply must show it.
      auto answer = co_await questions->ask_user(ctx.session_id, ctx.tool_call_request_id.value_or(""),
                                                 "Which colour?", schema, std::chrono::seconds(10));
      // A question that fails still gives an ordinary text result, so the test sees the reason in
      // the tool response.
      if (!answer) {
        co_return text_result("no answer: " + answer.error());
      }
      co_return text_result("answer: " + answer->user_data.dump());
    }
    // The presence of the key counts, not its value: {"fail": false} would fail as well.
    if (arguments && arguments->contains("fail")) {
      mcp::ErrorObject e;
      e.code = -32602;
      e.message = "unknown extension";
      // Returned as a service error and not as a result with error text, so the call itself counts
      // as failed.
      co_return std::unexpected(mcp::ServiceError::mcp(std::move(e)));
    }
    co_return text_result("changed");
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<std::optional<std::string>> get_moim(std::string) override { co_return std::nullopt; }
};

// The pointer leads into the event and is valid only as long as the event is, so callers copy what
// they need. Null means the event has no message or no question; other kinds of ActionRequired are
// passed over.
const conversation::Elicitation* question_in(const reply_stream::AgentEvent& event) {
  const conversation::Message* m = reply_stream::message_of(event);
  if (!m) {
    return nullptr;
  }
  for (const auto& c : m->content) {
    if (const auto* a = std::get_if<conversation::ActionRequired>(&c)) {
      if (const auto* e = std::get_if<conversation::Elicitation>(&a->data)) {
        return e;
      }
    }
  }
  return nullptr;
}

// An answer is an ordinary user message whose content names the question's id, so it goes in
// through reply like any prompt.
conversation::Message answer_to(std::string question_id, conversation::Json data) {
  conversation::ElicitationResponse response{std::move(question_id), std::move(data),
                                             conversation::ElicitationAction::Accept};
  return conversation::Message::user().with_content(conversation::ActionRequired{std::move(response)});
}

class ToolRoundChanges : public AgentFixture {
protected:
  // Adds the tools to the fixture's extensions before any test makes an agent.
  ToolRoundChanges() {
    tools = std::make_shared<ChangingTools>();
    runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "extensionmanager", .cmd = "c"}, tools));
  }
  session_record::ExtensionData data_of(const std::string& id) {
    return runtime.block_on(sessions->get_session(id, false)).value().extension_data;
  }
  std::shared_ptr<ChangingTools> tools;
};

// Takes everything by value because it is spawned from a callback and runs on after that callback
// returns; references would dangle. The outcome is shared for the same reason.
async::Task<void> answer_question(std::shared_ptr<Agent> agent, std::string session_id, std::string question_id,
                                  std::shared_ptr<std::optional<Result<reply_stream::ReplyStream>>> outcome) {
  conversation::Message answer = answer_to(std::move(question_id), conversation::Json{{"colour", "red"}});
  SessionConfig config{.id = std::move(session_id)};
  // Only whether the stream was opened is kept for the test; its events are not read.
  auto stream = co_await agent->reply(std::move(answer), std::move(config));
  *outcome = std::move(stream);
}

TEST_F(ToolRoundChanges, AQuestionDuringACallIsShownStoredAndAnswered) {
  auto agent = make_agent();
  // The tool must ask through this very agent's manager, since the answer will be submitted to the
  // same agent.
  tools->questions = agent->elicitations();
  auto id = new_session();
  provider->push_tool_calls({{"c1", "extensionmanager__ask"}});
  provider->push_text("thanks");

  // An empty optional means the answering task has not finished; a filled one holds either the
  // stream or the error.
  auto answered = std::make_shared<std::optional<Result<reply_stream::ReplyStream>>>();
  std::string question_id;
  std::optional<std::string> question_message_id;
  auto run = reply(agent, {.id = id}, "go", [&](const reply_stream::AgentEvent& event) {
    if (const auto* q = question_in(event)) {
      question_id = q->id;
      question_message_id = reply_stream::message_of(event)->id;
      // Spawned and not waited for: the callback runs inside the reply, which can go on only once
      // the answer has been submitted.
      runtime.spawn(answer_question(agent, id, q->id, answered));
    }
  });
  ASSERT_FALSE(run.error) << run.error->message();
  ASSERT_FALSE(question_id.empty());
  ASSERT_TRUE(question_message_id);
  EXPECT_THAT(*question_message_id, StartsWith("msg_"));
  ASSERT_TRUE(answered->has_value());
  ASSERT_TRUE(**answered) << (*answered)->error().message();

  // The tool got the user's data; the model saw it in the call's response.
  EXPECT_THAT(tool_response_texts(provider->requests().at(1).messages), ElementsAre(R"(answer: {"colour":"red"})"));
  // The question and the answer are in the session, the question once and before the answer.
  auto messages = stored(id);
  int question_at = -1;
  int answer_at = -1;
  // Minus one stands for "not seen yet", so a question stored twice fails inside the loop. The
  // stored message must also have the id that was shown in the stream.
  for (int i = 0; i < static_cast<int>(messages.size()); ++i) {
    for (const auto& c : messages[i].content) {
      if (const auto* a = std::get_if<conversation::ActionRequired>(&c)) {
        if (std::holds_alternative<conversation::Elicitation>(a->data)) {
          EXPECT_EQ(question_at, -1);
          question_at = i;
          EXPECT_EQ(messages[i].id, question_message_id);
        } else if (std::holds_alternative<conversation::ElicitationResponse>(a->data)) {
          answer_at = i;
        }
      }
    }
  }
  EXPECT_GE(question_at, 0);
  EXPECT_GT(answer_at, question_at);
  EXPECT_EQ(provider->request_count(), 2u);  // the answer asked the model nothing
}

TEST_F(ToolRoundChanges, AnAnswerNobodyWaitsForFailsTheReply) {
  auto agent = make_agent();
  auto id = new_session();
  // No call is waiting for "q-none", so reply fails before there is a stream. The answer must then
  // leave no trace: nothing stored and no request to the model.
  auto stream = runtime.block_on(agent->reply(answer_to("q-none", conversation::Json{{"a", 1}}), {.id = id}));
  ASSERT_FALSE(stream);
  EXPECT_THAT(stream.error().message(), StartsWith("Failed to submit elicitation response: "));
  EXPECT_THAT(stream.error().message(), HasSubstr("q-none"));
  EXPECT_TRUE(stored(id).empty());
  EXPECT_EQ(provider->request_count(), 0u);
}

TEST_F(ToolRoundChanges, ExtensionChangesAreSavedOnlyWhenEveryManagementCallWorked) {
  struct Case {
    const char* name;
    std::vector<ToolCallSpec> calls;
    bool saved;
  };
  // The middle row has one good and one failed change, and the failure alone must prevent saving.
  // The last row shows that an ordinary tool call saves nothing.
  std::vector<Case> cases = {
      {"one change", {{"c1", "extensionmanager__manage_extensions", {{"action", "enable"}}}}, true},
      {"two changes, one failed",
       {{"c1", "extensionmanager__manage_extensions", {{"action", "enable"}}},
        {"c2", "extensionmanager__manage_extensions", {{"fail", true}}}},
       false},
      {"no change asked", {{"c1", "dev__echo", {{"text", "x"}}}}, false},
  };
  // Each row gets its own session, as the saved data belongs to the session and would otherwise
  // carry over into the next row.
  for (const auto& c : cases) {
    auto agent = make_agent();
    auto id = new_session();
    provider->push_tool_calls(c.calls);
    provider->push_text("done");
    auto run = reply(agent, {.id = id}, "go");
    ASSERT_FALSE(run.error) << c.name << ": " << run.error->message();
    auto data = data_of(id);
    ASSERT_EQ(data.contains("enabled_extensions.v0"), c.saved) << c.name;
    if (c.saved) {
      std::vector<std::string> names;
      for (const auto& e : data["enabled_extensions.v0"]["extensions"]) {
        names.push_back(e["name"].get<std::string>());
      }
      // The tool only answers "changed" and alters nothing, so the saved list is simply the two
      // extensions the agent has loaded. Their order is not fixed.
      EXPECT_THAT(names, ::testing::UnorderedElementsAre("dev", "extensionmanager")) << c.name;
    }
  }
}

// Flags every request whose id starts with "flagged" as a possible prompt injection.
class FlaggingInspector : public permission::ToolInspector {
public:
  std::string_view name() const override { return "security"; }
  bool is_enabled() const override { return true; }
  provider::Task<Result<std::vector<permission::InspectionResult>>> inspect(
      std::string, std::span<const conversation::ToolRequest> requests, std::span<const conversation::Message>,
      permission::TovanMode) override {
    std::vector<permission::InspectionResult> out;
    for (const auto& r : requests) {
      if (r.id.starts_with("flagged")) {
        // The reason given here is what the user is shown as the prompt, and the finding id, such
        // as "SEC-flagged1", is what links the log line to the request. Requests with other ids
        // get no result from this inspector.
        out.push_back({r.id, permission::InspectionAction::require_approval("looks injected"), "pattern", 0.9f,
                       "security", "SEC-" + r.id});
      }
    }
    co_return out;
  }
};

class SecurityDecisions : public AgentFixture {};

TEST_F(SecurityDecisions, TheAnswerToAFlaggedCallIsLogged) {
  // The fixture's own inspector stays in the list beside the flagging one, so "plain" is put to
  // the user as well, but without a finding.
  auto agent = make_agent({.inspectors = {std::make_shared<FlaggingInspector>(), inspector}});
  auto id = new_session(provider::TovanMode::Approve);
  provider->push_tool_calls({{"flagged1", "dev__echo", {{"text", "a"}}},
                             {"plain", "dev__echo", {{"text", "b"}}},
                             {"flagged2", "dev__echo", {{"text", "c"}}}});
  provider->push_text("done");
  // One answer of each kind, so that allowing and cancelling a finding can be told apart from
  // denying a call that has none.
  std::map<std::string, Permission> answers = {
      {"flagged1", Permission::AllowOnce}, {"plain", Permission::DenyOnce}, {"flagged2", Permission::Cancel}};
  std::map<std::string, std::optional<std::string>> prompts;
  (void)tovan::log_capture::LogCapture::get().take();
  // The log was emptied just before, so only lines written during this reply are examined.
  auto run = reply(agent, {.id = id}, "go", [&](const reply_stream::AgentEvent& e) {
    const conversation::Message* m = reply_stream::message_of(e);
    if (!m) {
      return;
    }
    for (const auto& c : m->content) {
      if (const auto* a = std::get_if<conversation::ActionRequired>(&c)) {
        // Every ActionRequired here must be a tool confirmation; std::get throws on any other
        // kind, and at() below throws on an id without a planned answer.
        const auto& confirmation = std::get<conversation::ToolConfirmation>(a->data);
        prompts[confirmation.id] = confirmation.prompt;
        confirm(agent, id, confirmation.id, answers.at(confirmation.id));
      }
    }
  });
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(prompts["flagged1"], "looks injected");
  // An ordinary approval has no prompt, which is how the user can tell it from a flagged one.
  EXPECT_EQ(prompts["plain"], std::nullopt);

  std::vector<std::string> decisions;
  for (const auto& line : tovan::log_capture::LogCapture::get().take()) {
    if (line.find("security finding") != std::string::npos) {
      decisions.push_back(line);
    }
  }
  // Three answers give two lines, because the denial of "plain" belongs to no finding. AllowOnce
  // is logged as ALLOW and Cancel as BLOCK.
  EXPECT_THAT(decisions,
              ElementsAre("INFO tovan::agents::tool_execution security finding: user decision "
                          "monotonic_counter.tovan.prompt_injection_user_decisions=1 security.event_type=user_decision "
                          "security.action=ALLOW security.finding_id=SEC-flagged1 tool.request_id=flagged1 "
                          "user.decision=AllowOnce",
                          "INFO tovan::agents::tool_execution security finding: user decision "
                          "monotonic_counter.tovan.prompt_injection_user_decisions=1 security.event_type=user_decision "
                          "security.action=BLOCK security.finding_id=SEC-flagged2 tool.request_id=flagged2 "
                          "user.decision=Cancel"));
  // Only "flagged1" was allowed, so a single call reached the tool.
  EXPECT_EQ(source->calls.load(), 1);
}

}  // namespace
}  // namespace tovan::agent::testing
