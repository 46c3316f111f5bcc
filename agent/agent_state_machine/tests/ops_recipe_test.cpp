/*
 * Tests the operation behind recipe slash commands and a recipe's structured response. A command
 * loads its recipe file, installs the recipe in the session and hands the model its prompt. When
 * the recipe has a response schema, the operation offers a final_output tool, reminds the model to
 * call it, validates the call, and echoes the accepted arguments as the answer. It takes one step
 * per run and works from the messages it is given, so the tests append each produced message
 * before running it again. The last test covers the free functions that find the accepted output.
 */
#include <tovan/agent_state_machine/ops_recipe.hpp>

#include <fstream>

#include <tovan/config/settings.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/tool_pipeline/final_output_tool.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReminder = "You MUST call the `final_output` tool NOW with the final output for the user.";
// More than display text: in the collection test a tool result with this text counts as accepted,
// while one reading "nope" does not.
constexpr std::string_view kAccepted = "Final output successfully collected.";

// One required integer, so {"n": 7} passes, while {"n": "seven"} fails on its type.
Json schema() {
  return Json::parse(R"({"type":"object","properties":{"n":{"type":"integer"}},"required":["n"]})");
}

// Puts all requests into a single assistant message, the form in which a model makes several calls
// at once.
conversation::Message with_requests(std::vector<conversation::ToolRequest> requests) {
  conversation::Message m = conversation::Message::assistant();
  for (auto& r : requests) m.content.emplace_back(std::move(r));
  return m;
}

// The first tool-response item of a message.
const conversation::ToolResponse& response_of(const conversation::Message& m) {
  // The returned reference points into the message, so callers keep the message in a variable for
  // as long as they use the response.
  for (const auto& item : m.content) {
    if (const auto* r = std::get_if<conversation::ToolResponse>(&item)) return *r;
  }
  throw std::runtime_error("no tool response");
}

// Failures get an "error: " prefix, so a comparison with an expected success text cannot match one
// by accident.
std::string result_text(const conversation::ToolResponse& r) {
  if (!r.tool_result) return "error: " + r.tool_result.error().message;
  return std::get<conversation::TextContent>(r.tool_result->content.at(0)).text;
}

class RecipeOps : public OpsFixture {
protected:
  RecipeOps() {
    provider = std::make_shared<provider_testing::ScriptedProvider>("scripted");
    // Built here because it needs the provider made just above. As the last member it is also
    // destroyed first, before the provider and the configuration it was given.
    op = std::make_unique<RecipeOperation>(provider, nullptr, *config);
  }

  // Replaces the whole recipe of the session, so nothing is left over from an earlier call.
  void set_response(Json response) { session.recipe = Json{{"title", "t"}, {"response", std::move(response)}}; }

  void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  sm::StepResult recipe_command(std::string name, std::string arguments, const sm::Conversation& conversation) {
    auto ctx = context();
    sm::SlashCommand cmd{std::move(name), std::move(arguments)};
    return runtime.block_on(op->handle_command(cmd, session, conversation, ctx));
  }

  // The message the step appended.
  static conversation::Message appended(const sm::StepResult& step) {
    EXPECT_TRUE(step && *step);
    // The function returns a value, so GoogleTest's ASSERT macros cannot be used in it. After a
    // failed expectation it returns a placeholder instead of dereferencing an empty step.
    if (!step || !*step) return conversation::Message::user();
    auto all = edits(**step);
    EXPECT_EQ(all.size(), 1u);
    return std::get<sm::edit::Append>(all.back()).message;
  }

  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  // The configuration gets its variables from this map and not from the process, so these tests
  // need no setenv for the folders.
  os::MapEnvironment env{{"HOME", root.string()}, {"TOVAN_PATH_ROOT", root.string()}};
  std::unique_ptr<config::Config> config = config::Config::for_folder(root / "config", env);
  std::shared_ptr<provider_testing::ScriptedProvider> provider;
  std::unique_ptr<RecipeOperation> op;
};

TEST_F(RecipeOps, CommandInstallsTheRecipeAndHandsTheModelItsPrompt) {
  write(root / "r.yaml",
        "title: Deploy\ndescription: d\ninstructions: \"Ship {{ what }}\"\nprompt: go\nparameters:\n"
        "  - {key: what, input_type: string, requirement: required, description: x}\n");
  write(root / "bad.yaml",
        "title: t\ndescription: d\ninstructions: i\nresponse:\n  json_schema: {}\n");
  // Maps each command word to a recipe file. The word itself is not in the recipe, which is why
  // the error texts below name /bad and /deploy.
  ASSERT_TRUE(config::save_slash_commands(
      *config, {{"deploy", (root / "r.yaml").string()}, {"bad", (root / "bad.yaml").string()}}));

  const sm::Conversation conversation{assistant_text("before"), user_text("/deploy app", "k1")};
  auto step = recipe_command("deploy", "app", conversation);
  ASSERT_TRUE(step && *step) << (step ? "no step" : step.error().message());
  EXPECT_FALSE((*step)->ends_turn);
  // Three items in a fixed order: hide the typed command from the model, install the recipe,
  // append the prompt.
  ASSERT_EQ((*step)->items.size(), 3u);
  const auto& hide = std::get<sm::edit::SetVisibility>(std::get<sm::item::Conversation>((*step)->items[0]).edit);
  EXPECT_EQ(hide.id, "k1");
  EXPECT_TRUE(hide.user_visible);
  EXPECT_FALSE(hide.agent_visible);
  const auto& recipe = std::get<sm::item::SetRecipe>((*step)->items[1]).recipe;
  ASSERT_TRUE(recipe);
  EXPECT_EQ((*recipe)["title"], "Deploy");
  // The word after the command fills the recipe's one parameter, so "Ship {{ what }}" with "app"
  // becomes "Ship app".
  EXPECT_EQ((*recipe)["instructions"], "Ship app");
  const auto& prompt = std::get<sm::edit::Append>(std::get<sm::item::Conversation>((*step)->items[2]).edit).message;
  // The prompt is the filled-in instructions, a blank line, then the recipe's own prompt.
  EXPECT_EQ(prompt.as_concat_text(), "Ship app\n\ngo");
  EXPECT_FALSE(prompt.metadata.user_visible);
  EXPECT_TRUE(prompt.metadata.agent_visible);
  EXPECT_TRUE(shown().empty());

  // An unusable response schema ends the turn with the loader's reason, shown to the user only.
  auto bad = recipe_command("bad", "", conversation);
  ASSERT_TRUE(bad && *bad);
  EXPECT_TRUE((*bad)->ends_turn);
  auto messages = shown();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].id, "k1");
  EXPECT_FALSE(messages[0].metadata.agent_visible);
  EXPECT_EQ(messages[1].as_concat_text(), "Recipe /bad is not valid: Empty JSON schema is not allowed");
  EXPECT_FALSE(messages[1].metadata.agent_visible);

  // A parameter left out is the recipe library's text; other words are not ours.
  auto missing = recipe_command("deploy", "", conversation);
  ASSERT_TRUE(missing && *missing);
  // Index 0 is the repeated command and index 1 the reply, as in the case before.
  EXPECT_EQ(shown().at(1).as_concat_text(), "Recipe /deploy is not valid: requires parameter(s): what.");
  auto other = recipe_command("status", "", conversation);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);

  auto no_id = recipe_command("deploy", "app", {user_text("/deploy app")});
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message(), "Persisted slash command message has no id");
}

TEST_F(RecipeOps, ResponseSchemaDecidesToolAndPromptSection) {
  // Without a recipe, and also with a recipe that has no response part, the operation offers no
  // tool, adds no section and takes no step.
  auto tools = runtime.block_on(op->pre_steps(session));
  ASSERT_TRUE(tools);
  EXPECT_TRUE(tools->empty());
  session.recipe = Json{{"title", "t"}};
  EXPECT_TRUE(runtime.block_on(op->tool_steps(session, {}))->empty());
  EXPECT_FALSE(*run(*op, {user_text("hi")}));

  set_response(Json{{"json_schema", schema()}});
  tools = runtime.block_on(op->pre_steps(session));
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->size(), 1u);
  EXPECT_EQ(tools->at(0).name, "recipe__final_output");
  // The response schema is used unchanged as the tool's input schema, so the arguments of the call
  // are the structured answer.
  EXPECT_EQ(tools->at(0).input_schema, schema());
  auto sections = runtime.block_on(op->tool_steps(session, {}));
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ(sections->at(0).first, "final_output");
  EXPECT_TRUE(sections->at(0).second.starts_with("# Final Output Instructions\n\n"));

  const struct {
    Json response;
    std::string error;
  } bad[] = {
      {Json::object(), "json_schema is required"},
      {Json{{"json_schema", "x"}}, "json_schema must be an object"},
      {Json{{"json_schema", Json::object()}}, "empty json_schema is not allowed"},
  };
  for (const auto& c : bad) {
    // The same bad schema goes through all three entry points, and each has to report the same
    // reason by itself instead of relying on an earlier one having caught it.
    set_response(c.response);
    auto t = runtime.block_on(op->pre_steps(session));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), c.error);
    EXPECT_EQ(runtime.block_on(op->tool_steps(session, {})).error().message(), c.error);
    EXPECT_EQ(run(*op, {user_text("hi")}).error().message(), c.error);
  }
}

TEST_F(RecipeOps, PlainAnswerDrawsAReminder) {
  set_response(Json{{"json_schema", schema()}});
  auto step = run(*op, {user_text("do it"), assistant_text("here you go")});
  // The reminder is a user-role message, so the model treats it as a new request and gets another
  // go.
  conversation::Message reminder = appended(step);
  EXPECT_EQ(reminder.role, conversation::Role::User);
  EXPECT_EQ(reminder.as_concat_text(), kReminder);
  EXPECT_TRUE(reminder.metadata.user_visible && reminder.metadata.agent_visible);
  EXPECT_EQ(shown().size(), 1u);
  // Still waiting for the model: nothing to do.
  EXPECT_FALSE(*run(*op, {user_text("do it")}));
  // An empty conversation has no message that began the turn, which is an error and not an idle
  // step.
  EXPECT_EQ(run(*op, {}).error().message(), "state machine conversation has no kickoff message");
}

TEST_F(RecipeOps, FinalOutputWaitsForOtherCallsThenRunsAndIsEchoed) {
  set_response(Json{{"json_schema", schema()}});
  sm::Conversation conversation{user_text("do it"),
                                with_requests({tool_request("shell1", "developer__shell", {{"command", "ls"}}),
                                               tool_request("final1", "recipe__final_output", {{"n", 7}})})};
  // The shell call is not answered yet: the final output waits.
  EXPECT_FALSE(*run(*op, conversation));

  conversation.push_back(tool_result("shell1"));
  // With the shell call answered, this run executes the final output tool. It appends the tool's
  // response only; the echo takes another run.
  conversation::Message response = appended(run(*op, conversation));
  EXPECT_EQ(response_of(response).id, "final1");
  EXPECT_EQ(result_text(response_of(response)), kAccepted);
  EXPECT_FALSE(response_of(response).tool_result->is_error.value_or(false));

  conversation.push_back(response);
  // The accepted arguments come back as an assistant message in compact JSON, so the turn ends
  // with the structured value as its visible answer.
  conversation::Message answer = appended(run(*op, conversation));
  EXPECT_EQ(answer.role, conversation::Role::Assistant);
  EXPECT_EQ(answer.as_concat_text(), R"({"n":7})");

  conversation.push_back(answer);
  // Once the echo is in the conversation the work is done. A further step here would repeat the
  // answer on each run.
  EXPECT_FALSE(*run(*op, conversation));
}

TEST_F(RecipeOps, InvalidOutputIsTheToolsErrorAndNothingIsCollected) {
  set_response(Json{{"json_schema", schema()}});
  sm::Conversation conversation{user_text("do it"),
                                with_requests({tool_request("f1", "recipe__final_output", {{"n", "seven"}})})};
  // Drops spans left by earlier work, so the search below sees just those of this run.
  tovan::log_capture::LogCapture::get().take_spans();
  // Even with message-content capture on, the final output's span shows no arguments.
  ::setenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "true", 1);
  conversation::Message response = appended(run(*op, conversation));
  ::unsetenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT");
  // Stays false when no span matches, so the check after the loop also fails if the call was not
  // traced at all.
  bool traced = false;
  for (auto& span : tovan::log_capture::LogCapture::get().take_spans()) {
    if (span.name == "execute_tool" && span.field("gen_ai.tool.call.id") == "f1") {
      traced = span.field("error.type") == "tool_execution_error" && span.field("gen_ai.tool.name") == "recipe__final_output" &&
               !span.field("gen_ai.tool.call.arguments");
    }
  }
  EXPECT_TRUE(traced);
  const auto& r = response_of(response);
  // The validation failure is carried inside the tool response. The run itself succeeds and the
  // model can read what was wrong.
  ASSERT_FALSE(r.tool_result);
  EXPECT_EQ(r.tool_result.error().code, conversation::kInvalidParams);
  EXPECT_TRUE(r.tool_result.error().message.starts_with("Validation failed:\n")) << r.tool_result.error().message;
  conversation.push_back(response);
  EXPECT_FALSE(collect_final_output(conversation));
  EXPECT_FALSE(*run(*op, conversation));  // the model is asked again
}

// The arguments satisfy the schema, so it is the mode and not validation that keeps the tool from
// running.
TEST_F(RecipeOps, ChatModeAnswersWithoutRunning) {
  set_response(Json{{"json_schema", schema()}});
  session.tovan_mode = provider::TovanMode::Chat;
  conversation::Message response =
      appended(run(*op, {user_text("do it"), with_requests({tool_request("f1", "recipe__final_output", {{"n", 1}})})}));
  EXPECT_TRUE(result_text(response_of(response)).starts_with("Let the user know the tool call was skipped"));
  // value_or(true) demands that the flag is present and false. The accepted case above uses
  // value_or(false), which also allows it to be absent.
  EXPECT_FALSE(response_of(response).tool_result->is_error.value_or(true));
}

// A provider that never receives the agent's tools.
class ToollessProvider final : public provider_testing::ScriptedProvider {
public:
  ToollessProvider() : ScriptedProvider("toolless") {}
  [[nodiscard]] bool supports_tool_calls() const override { return false; }
};

TEST_F(RecipeOps, ProviderWithoutToolsEndsTheTurn) {
  set_response(Json{{"json_schema", schema()}});
  // Uses its own operation because the fixture's one is tied to a provider that supports tools.
  RecipeOperation toolless(std::make_shared<ToollessProvider>(), nullptr, *config);
  // The conversation holds just the prompt: the turn ends before the model is asked, since it
  // could not call the final output tool.
  auto step = run(toolless, {user_text("do it", "k1")});
  ASSERT_TRUE(step && *step);
  EXPECT_TRUE((*step)->ends_turn);
  auto messages = shown();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[1].as_concat_text().starts_with(
      "This recipe declares a structured `response`, but provider `toolless` can't support it"));
  EXPECT_FALSE(messages[1].metadata.agent_visible);
}

TEST(FinalOutputCollection, NeedsEveryCallOfItsTurnAnswered) {
  // Builds the response of a successful final output call for the given id.
  auto accepted = [](const std::string& id) { return tool_result(id, std::string(kAccepted)); };
  // Newest success wins, arguments in the call's own key order; no arguments give "{}".
  const sm::Conversation two{user_text("go"),
                             with_requests({tool_request("a", "recipe__final_output", Json{{"z", 1}, {"a", 2}})}),
                             accepted("a"),
                             with_requests({tool_request("b", "recipe__final_output", Json{{"b", 1}, {"a", 2}})}),
                             accepted("b")};
  // Call b is newer than a, so its arguments win. They come out as b then a, the order in which
  // they were written; sorted keys would give a first.
  EXPECT_EQ(collect_final_output(two), R"({"b":1,"a":2})");

  conversation::ToolRequest bare = tool_request("c", "recipe__final_output");
  // Clears the arguments altogether, which is a different case from passing an empty object.
  bare.tool_call->arguments.reset();
  EXPECT_EQ(collect_final_output(sm::Conversation{user_text("go"), with_requests({bare}), accepted("c")}), "{}");

  // A sibling call in the next assistant message of the same answer is still open.
  const sm::Conversation open{user_text("go"),
                              with_requests({tool_request("a", "recipe__final_output", Json{{"n", 1}})}),
                              with_requests({tool_request("s", "developer__shell")}), accepted("a")};
  EXPECT_FALSE(collect_final_output(open));
  // Leaving out "a", the call "s" has no response yet, so the answer is true.
  EXPECT_TRUE(has_other_unanswered_calls(open, "a"));
  // No call has the id "s2". The result is false even though "s" is still open, so an unknown id
  // does not make the other calls count.
  EXPECT_FALSE(has_other_unanswered_calls(open, "s2"));
  // A rejected output counts for nothing.
  EXPECT_FALSE(collect_final_output(sm::Conversation{
      user_text("go"), with_requests({tool_request("a", "recipe__final_output")}), tool_result("a", "nope")}));
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
