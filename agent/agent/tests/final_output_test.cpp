/*
 * Runs replies against a scripted provider to check how a recipe's structured answer is demanded,
 * validated and delivered. The tool is installed from a schema before the reply starts; prose is
 * then met with a nudge, an invalid call with its violations, and a valid call ends the reply with
 * the answer as JSON text. Other tests cover a provider that cannot carry tools, a call to a tool
 * that was not installed, and schemas that are rejected. Scripted outputs are used up in order,
 * one for each request, so request counts show how far a reply went.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class FinalOutput : public AgentFixture {
protected:
  // An object whose "answer" must be present and be a string: {"answer": "done"} passes,
  // {"answer": 42} fails on type and {} fails on the missing key.
  static tool_pipeline::RecipeResponse answer_schema() {
    return {conversation::Json::parse(
        R"({"type":"object","properties":{"answer":{"type":"string"}},"required":["answer"]})")};
  }
};

// A provider whose requests never carry tools.
class TextOnlyProvider : public ScriptedProvider {
public:
  [[nodiscard]] bool supports_tool_calls() const override { return false; }
};

TEST_F(FinalOutput, RecipeAnswerIsNudgedCorrectedAndEndsTheReply) {
  auto agent = make_agent();
  ASSERT_TRUE(agent->add_final_output_tool(answer_schema()));
  auto id = new_session();
  // Each scripted output leads to the next request: prose brings the nudge, 42 brings the type
  // error, and "done" is accepted, so there are three requests and no fourth.
  provider->push_text("Here is my answer in prose.");
  provider->push_tool_calls({{"call_1", "recipe__final_output", {{"answer", 42}}}});
  provider->push_tool_calls({{"call_2", "recipe__final_output", {{"answer", "done"}}}});

  auto run = reply(agent, {.id = id}, "summarise");
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.error) << run.error->message();

  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The tool is offered and explained; nothing reaches the extensions.
  EXPECT_EQ(requests[0].tools.back().name, "recipe__final_output");
  EXPECT_THAT(requests[0].system, HasSubstr("# Final Output Instructions"));
  EXPECT_EQ(source->calls.load(), 0);
  // A plain answer gets the nudge; a wrong answer gets the violations.
  EXPECT_EQ(requests[1].messages.back().as_concat_text(),
            "You MUST call the `final_output` tool NOW with the final output for the user.");
  auto responses = tool_response_texts(requests[2].messages);
  // The third request holds only the response to call_1, since call_2 is the provider's answer to
  // that request.
  ASSERT_EQ(responses.size(), 1u);
  // The violation starts with the path of the offending value, which tells the model which field
  // to correct.
  EXPECT_THAT(responses[0], StartsWith("error: Validation failed:\n- /answer: "));

  // The accepted answer, as compact JSON, is the reply's last message, shown and stored.
  const conversation::Message* last = nullptr;
  // Overwriting on each match leaves the last message event. The pointer refers into run.events,
  // so run must outlive its use.
  for (const auto& e : run.events) {
    if (const conversation::Message* m = reply_stream::message_of(e)) {
      last = m;
    }
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->as_concat_text(), R"({"answer":"done"})");
  EXPECT_EQ(stored(id).back().as_concat_text(), R"({"answer":"done"})");
  EXPECT_EQ(stored(id).back().role, conversation::Role::Assistant);
  // The answer was taken out of the tool.
  auto left = agent->final_output().take_output();
  // Two layers are checked: the outer one says that taking the output worked, the inner one that
  // no answer was left to take.
  ASSERT_TRUE(left);
  EXPECT_FALSE(*left);
}

TEST_F(FinalOutput, ProviderWithoutToolCallsIsRefusedBeforeInference) {
  // Replaced before make_agent is called, so that the agent is set up with the text-only provider.
  provider = std::make_shared<TextOnlyProvider>();
  auto agent = make_agent();
  auto id = new_session();

  // Without a final-output tool the same provider answers normally.
  provider->push_text("plain");
  EXPECT_THAT(shown_texts(reply(agent, {.id = id}, "hi")), ElementsAre("plain"));

  ASSERT_TRUE(agent->add_final_output_tool(answer_schema()));
  auto run = reply(agent, {.id = id}, "go");
  ASSERT_TRUE(run.started);
  // The refusal arrives as an ordinary shown message; the run itself reports no error.
  ASSERT_FALSE(run.error);
  std::string refusal =
      "This recipe declares a structured `response`, but provider `scripted` can't support it because it never "
      "receives tovan's built-in `final_output` tool, so the model can never satisfy this recipe. Remove the entire "
      "`response` block from the recipe or run it with a different provider.";
  EXPECT_THAT(shown_texts(run), ElementsAre(refusal));
  // The one request belongs to the earlier "plain" reply; the refused turn sent none.
  EXPECT_EQ(provider->request_count(), 1u);
  auto messages = stored(id);
  EXPECT_EQ(messages.back().as_concat_text(), refusal);
  EXPECT_TRUE(messages.back().metadata.agent_visible);
}

TEST_F(FinalOutput, AGoalCommandIsShownBeforeTheRefusal) {
  provider = std::make_shared<TextOnlyProvider>();
  AgentOptions options;
  // The handler ignores its arguments and gives a fixed answer, which keeps the test independent
  // of how a command line is parsed.
  options.commands = [](std::string, std::string) -> async::Task<Result<std::optional<conversation::Message>>> {
    co_return std::optional<conversation::Message>(conversation::Message::assistant().with_text("Goal set."));
  };
  auto agent = make_agent(std::move(options));
  ASSERT_TRUE(agent->add_final_output_tool(answer_schema()));
  auto id = new_session();

  auto run = reply(agent, {.id = id}, "/goal ship it");
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.error);
  // The command line and its answer first, then the refusal that ends the turn.
  EXPECT_THAT(shown_texts(run), ElementsAre("/goal ship it", "Goal set.", HasSubstr("can't support it")));
  EXPECT_EQ(provider->request_count(), 0u);
  auto messages = stored(id);
  // Stored are the command line, its answer, the instruction to start on the goal and the refusal.
  // The instruction is not among the three shown texts, so the two lists differ in length.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_THAT(messages[2].as_concat_text(), StartsWith("Start working toward this goal now:"));
  EXPECT_THAT(messages[3].as_concat_text(), HasSubstr("can't support it"));
}

TEST_F(FinalOutput, CallWithoutAnInstalledToolIsRefusedAsNotOffered) {
  // The test keeps its own shared pointer so that it can read the recorded hook runs after the
  // options have been moved into the agent.
  auto hooks = std::make_shared<RecordingHooks>();
  AgentOptions options;
  options.hooks = hooks;
  auto agent = make_agent(std::move(options));
  auto id = new_session();
  provider->push_tool_calls({{"call_1", "recipe__final_output", {{"answer", "x"}}}});
  // The refused call goes back to the model as a tool error and the reply goes on, so a second
  // output is needed to finish it.
  provider->push_text("ok");

  auto run = reply(agent, {.id = id}, "go");
  ASSERT_FALSE(run.error);
  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(tool_response_texts(requests[1].messages),
              ElementsAre("error: Tool 'recipe__final_output' was not advertised for this model turn"));
  // Nothing ran, so no hook hears of a finished call.
  EXPECT_EQ(std::count(hooks->runs.begin(), hooks->runs.end(), "PostToolUseFailure"), 0);
  // No tool is offered when none is installed.
  for (const auto& tool : requests[0].tools) {
    EXPECT_NE(tool.name, "recipe__final_output");
  }
}

TEST_F(FinalOutput, BadSchemasInstallNothing) {
  auto agent = make_agent();
  struct Case {
    std::optional<conversation::Json> schema;
    std::string error;
  };
  // The three cases fail at different points: no schema at all, a schema of the wrong JSON type,
  // and an object with nothing in it.
  for (const auto& c : {Case{std::nullopt, "json_schema is required"},
                        Case{conversation::Json::array(), "json_schema must be an object"},
                        Case{conversation::Json::object(), "empty json_schema is not allowed"}}) {
    auto added = agent->add_final_output_tool(tool_pipeline::RecipeResponse{c.schema});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message(), c.error);
  }
  EXPECT_FALSE(agent->final_output().installed());
  // No response section: nothing to install, no failure.
  EXPECT_TRUE(agent->add_final_output_tool(std::nullopt));
  // A successful return therefore does not prove that a tool exists; installed() has to be asked
  // for that.
  EXPECT_FALSE(agent->final_output().installed());
}

}  // namespace
}  // namespace tovan::agent::testing
