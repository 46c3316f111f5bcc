/*
 * Checks how the skills operation offers `load_skill`, answers calls to it and handles slash
 * commands, using real skill folders written below a temporary project. The fixture writes the
 * folders and points the session's working directory at the project, where the operation finds
 * them. Tool calls go through `load`, which wraps them in one assistant message, runs the
 * operation and reduces the appended reply to plain answers; slash commands go through
 * `skill_command`. The last test builds operations of its own, with hook scripts that record their
 * payloads, and reads the captured spans afterwards.
 */
#include <tovan/agent_state_machine/ops_skills.hpp>

#include <fstream>

#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>

#include "hook_fixture.hpp"
#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

namespace fs = std::filesystem;

// Puts the requests into a single assistant message in the order given, so the answers can later
// be matched to them by position.
conversation::Message assistant_requests(std::vector<conversation::ToolRequest> requests) {
  conversation::Message m = conversation::Message::assistant();
  for (auto& r : requests) m.content.emplace_back(std::move(r));
  return m;
}

struct Answer {
  std::string id;
  std::string text;
  bool is_error = false;
};

// Items that are not tool responses are skipped, and so are responses whose result is an error
// value, such as a hook denial. What remains are calls that produced a result, including results
// flagged as tool errors. A missing `is_error` flag counts as false.
std::vector<Answer> answers_of(const conversation::Message& m) {
  std::vector<Answer> out;
  for (const auto& item : m.content) {
    const auto* r = std::get_if<conversation::ToolResponse>(&item);
    if (r == nullptr || !r->tool_result) continue;
    out.push_back({r->id, std::get<conversation::TextContent>(r->tool_result->content.at(0)).text,
                   r->tool_result->is_error.value_or(false)});
  }
  return out;
}

class SkillsOps : public OpsFixture {
protected:
  // The skills are written out of alphabetical order, so a sorted listing cannot come from the
  // order of creation. Four of them share the prefix "deploy", one more than the suggestion for an
  // unknown name lists.
  SkillsOps() {
    session.working_dir = project.string();
    skill("deploy-app", "Ships the app", "Deploy $ARGUMENTS now.", {"docs/guide.md", "run.sh"});
    skill("deploy-web", "Ships the site", "Site.", {});
    skill("deploy-api", "Ships the api", "Api.", {});
    skill("deploy-db", "Ships the db", "Db.", {});
  }

  // Writes `SKILL.md` with its front matter, then the supporting files. Each supporting file
  // contains its own relative path, which lets a test tell which one was loaded.
  void skill(const std::string& name, const std::string& description, const std::string& body,
             const std::vector<std::string>& files) {
    const fs::path dir = project / ".agents" / "skills" / name;
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement and
    // can be read straight away.
    std::ofstream(dir / "SKILL.md") << "---\nname: " << name << "\ndescription: " << description << "\n---\n"
                                    << body << "\n";
    for (const auto& f : files) {
      // Needed for nested names such as `docs/guide.md`: an `ofstream` does not create directories
      // and would fail without an exception.
      fs::create_directories((dir / f).parent_path());
      std::ofstream(dir / f) << "content of " << f;
    }
  }

  // Unlike the base fixture's `command`, this passes arguments, which skills substitute into their
  // text.
  sm::StepResult skill_command(std::string name, std::string arguments, const sm::Conversation& conversation) {
    auto ctx = context();
    sm::SlashCommand cmd{std::move(name), std::move(arguments)};
    return runtime.block_on(op.handle_command(cmd, session, conversation, ctx));
  }

  // The answers of one run over a turn whose assistant message holds these calls.
  std::vector<Answer> load(std::vector<conversation::ToolRequest> calls) {
    auto step = run(op, {user_text("go"), assistant_requests(std::move(calls))});
    EXPECT_TRUE(step && *step);
    // The expectation above records a failure but does not stop, and gtest's `ASSERT` macros
    // cannot be used in a function that returns a value. This return keeps an empty step from
    // being dereferenced.
    if (!step || !*step) return {};
    auto all = edits(**step);
    // However many calls the turn holds, their answers must arrive in one appended message, and
    // the turn must go on so that the model can read them.
    EXPECT_EQ(all.size(), 1u);
    EXPECT_FALSE((*step)->ends_turn);
    return answers_of(std::get<sm::edit::Append>(all.at(0)).message);
  }

  // The members from here on are declared in the order they need each other: the folder must exist
  // before `canonical` can resolve it, and the operation is built from the config. Destruction
  // runs in reverse, so the folder goes last.
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = fs::canonical(tmp.path());
  fs::path project = root / "project";
  os::MapEnvironment env{{"HOME", (root / "home").string()}, {"TOVAN_PATH_ROOT", (root / "home").string()}};
  std::unique_ptr<config::Config> config = config::Config::for_folder(root / "config", env);
  // The null first argument means no hooks; the hook test below builds operations that have them.
  SkillsOperation op{nullptr, *config};
};

// The tool comes from `pre_steps` and the prompt section from `tool_steps`, so the two are checked
// one after the other.
TEST_F(SkillsOps, OffersTheToolAndListsTheSkills) {
  auto tools = runtime.block_on(op.pre_steps(session));
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->size(), 1u);
  const mcp::Tool& tool = tools->at(0);
  EXPECT_EQ(tool.name, "load_skill");
  // Pins the description by its length, so a change in its wording that alters the length shows up
  // here.
  EXPECT_EQ(tool.description->size(), 203u);
  EXPECT_EQ(tool.input_schema["title"], "LoadSkillParams");
  EXPECT_EQ(tool.input_schema["required"], Json::array({"name"}));
  // `args` may be left out, since only `name` is required, or be sent as an explicit null.
  EXPECT_EQ(tool.input_schema["properties"]["args"]["type"], Json::array({"string", "null"}));

  auto sections = runtime.block_on(op.tool_steps(session, {}));
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 1u);
  EXPECT_EQ(sections->at(0).first, "skills");
  const std::string& text = sections->at(0).second;
  EXPECT_TRUE(text.starts_with("# Skills\n\nYou have these skills at your disposal. Load one when it can help with "
                               "the task or when the user asks for it:\n- "))
      << text;
  // By name: deploy-api before deploy-app before deploy-db.
  const auto api = text.find("\n- deploy-api: Ships the api");
  const auto app = text.find("\n- deploy-app: Ships the app");
  const auto db = text.find("\n- deploy-db: Ships the db");
  ASSERT_NE(api, std::string::npos);
  EXPECT_LT(api, app);
  EXPECT_LT(app, db);

  // A list holding only an agent source has no skill to show, so there is no section at all rather
  // than a heading with nothing below it.
  std::vector<skills::Source> others(1);
  others[0].name = "agent-x";
  others[0].type = skills::SourceType::agent;
  EXPECT_FALSE(skills_prompt_section(others));
}

// Mixes calls that succeed, calls that fail in different ways and one call to another tool, to
// show that a failing call does not keep the rest from being answered.
TEST_F(SkillsOps, AnswersEveryLoadSkillCallOfTheTurnInOneMessage) {
  // Dropping the arguments is not the same as sending an empty object: this call gets "Missing
  // arguments", while c8, which has an object without `name`, gets a missing field error.
  conversation::ToolRequest bare = tool_request("none", "load_skill");
  bare.tool_call->arguments.reset();
  auto answers = load({
      tool_request("c1", "load_skill", {{"name", "deploy-app"}, {"args", "prod"}}),
      tool_request("c2", "load_skill", {{"name", "deploy-app/docs\\guide.md"}}),
      tool_request("c3", "load_skill", {{"name", "deploy-web/x.md"}}),
      tool_request("c4", "load_skill", {{"name", "deploy-app/nope.md"}}),
      tool_request("c5", "load_skill", {{"name", "deploy"}}),
      tool_request("c6", "load_skill", {{"name", "zzz"}}),
      tool_request("c7", "load_skill", {{"name", "deploy-app"}, {"args", 5}}),
      tool_request("c8", "load_skill", {{"args", "x"}}),
      tool_request("c9", "load_skill", {{"name", "deploy-app"}, {"args", "\"open"}}),
      bare,
      tool_request("other", "developer__shell"),
  });
  ASSERT_EQ(answers.size(), 10u);  // the shell call is left to its own operation
  EXPECT_EQ(answers[0].id, "c1");
  EXPECT_FALSE(answers[0].is_error);
  // `$ARGUMENTS` in the skill's body is replaced by the `args` text, here "prod".
  EXPECT_NE(answers[0].text.find("Deploy prod now."), std::string::npos) << answers[0].text;

  EXPECT_EQ(answers[1].id, "c2");
  EXPECT_FALSE(answers[1].is_error) << answers[1].text;
  // The request named the file with a backslash before `guide.md`, yet it resolves to
  // `docs/guide.md`.
  EXPECT_NE(answers[1].text.find("content of docs/guide.md"), std::string::npos) << answers[1].text;

  // "deploy" is part of all four skill names, but the suggestion stops after three, so
  // `deploy-web` is not listed. "zzz" resembles none of them and gets no suggestion.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"c3", "Skill 'deploy-web' has no supporting files."},
      {"c4", "File 'deploy-app/nope.md' not found. Available: docs/guide.md, run.sh"},
      {"c5", "Skill 'deploy' not found. Did you mean: deploy-api, deploy-app, deploy-db?"},
      {"c6", "Skill 'zzz' not found."},
      {"c7", "Invalid arguments: invalid type: integer `5`, expected a string"},
      {"c8", "Invalid arguments: missing field `name`"},
      {"none", "Missing arguments"},
  };
  for (std::size_t i = 0; i < errors.size(); ++i) {
    // The first six errors belong to c3 to c8, found at answers 2 to 7. The seventh belongs to the
    // bare call at answer 9, because c9 at answer 8 is checked separately below.
    const Answer& a = answers[i < 6 ? i + 2 : 9];
    EXPECT_EQ(a.id, errors[i].first);
    EXPECT_EQ(a.text, errors[i].second);
    EXPECT_TRUE(a.is_error);
  }
  EXPECT_EQ(answers[8].id, "c9");
  // The unclosed quote in c9 cannot be split into arguments. Only the start of the message is
  // compared, as the parser's own text follows it.
  EXPECT_TRUE(answers[8].text.starts_with("Failed to parse skill arguments: ")) << answers[8].text;
  // The ten answers were shown as one message, matching the single append.
  EXPECT_EQ(shown().size(), 1u);
}

TEST_F(SkillsOps, DispositionsAndModes) {
  // A turn with only a shell call gives an empty step, and a conversation without messages is an
  // error because it has no kickoff message.
  EXPECT_FALSE(*run(op, {user_text("go"), assistant_requests({tool_request("s", "developer__shell")})}));
  EXPECT_EQ(run(op, {}).error().message(), "state machine conversation has no kickoff message");

  // Marked as waiting for a confirmation that was never asked: declined.
  conversation::ToolRequest waiting = tool_request("w", "load_skill", {{"name", "deploy-app"}});
  waiting.tool_meta = Json{{"tovan.executable", false}};
  auto declined = load({waiting});
  ASSERT_EQ(declined.size(), 1u);
  EXPECT_TRUE(declined[0].text.starts_with("The user has declined to run this tool."));
  EXPECT_TRUE(declined[0].is_error);

  // The mode stays on the session for the rest of the test, so this part has to come last. A call
  // skipped in chat mode is answered without the error flag, unlike the declined one above.
  session.tovan_mode = provider::TovanMode::Chat;
  auto chat = load({tool_request("c", "load_skill", {{"name", "deploy-app"}})});
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_TRUE(chat[0].text.starts_with("Let the user know the tool call was skipped in tovan chat mode."));
  EXPECT_FALSE(chat[0].is_error);
}

TEST_F(SkillsOps, SlashCommands) {
  // The handler takes the command from its own argument; this message is there for its id, which
  // is why the same conversation serves all the commands below.
  const sm::Conversation conversation{user_text("/skills", "k1")};
  auto listing = skill_command("skills", "", conversation);
  ASSERT_TRUE(listing && *listing);
  EXPECT_TRUE((*listing)->ends_turn);
  // Reading takes the messages out of the channel, so they are kept in a variable. The emptiness
  // check further down relies on the channel having been drained here.
  auto messages = shown();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].id, "k1");
  EXPECT_FALSE(messages[0].metadata.agent_visible);
  EXPECT_TRUE(messages[1].as_concat_text().starts_with("**Installed skills ("));
  EXPECT_NE(messages[1].as_concat_text().find("- **deploy-app**: Ships the app\n"), std::string::npos);
  EXPECT_FALSE(messages[1].metadata.agent_visible);
  auto listed = edits(**listing);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(std::get<sm::edit::SetVisibility>(listed[0]).id, "k1");
  // The message shown live and the one added to the conversation have the same id, so they are one
  // message and not two copies.
  EXPECT_EQ(std::get<sm::edit::Append>(listed[1]).message.id, messages[1].id);

  // Letter case does not matter; the prompt goes to the model only.
  auto prompt = skill_command("Deploy-App", "staging", conversation);
  ASSERT_TRUE(prompt && *prompt);
  EXPECT_FALSE((*prompt)->ends_turn);
  auto prompted = edits(**prompt);
  ASSERT_EQ(prompted.size(), 2u);
  // The typed command is hidden from the model and replaced by the expanded skill text, which the
  // model sees and the user does not.
  EXPECT_FALSE(std::get<sm::edit::SetVisibility>(prompted[0]).agent_visible);
  const conversation::Message& m = std::get<sm::edit::Append>(prompted[1]).message;
  EXPECT_EQ(m.role, conversation::Role::User);
  EXPECT_NE(m.as_concat_text().find("Deploy staging now."), std::string::npos);
  EXPECT_FALSE(m.metadata.user_visible);
  EXPECT_TRUE(m.metadata.agent_visible);
  EXPECT_TRUE(shown().empty());

  auto broken = skill_command("deploy-app", "\"open", conversation);
  ASSERT_TRUE(broken && *broken);
  EXPECT_TRUE((*broken)->ends_turn);
  // The reply is read at index 1, the same place it has in the listing above.
  EXPECT_TRUE(shown().at(1).as_concat_text().starts_with("Skill /deploy-app: "));

  auto unknown = skill_command("unknown-name", "", conversation);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  auto no_id = skill_command("skills", "", {user_text("/skills")});
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().message(), "Persisted slash command message has no id");
}

// The first operation has a hook that blocks the call, the second has only recording hooks. The
// spans of both runs are read together at the end.
TEST_F(SkillsOps, PolicyHooksSpansAndPostHooks) {
  HookFolder folder;
  // The command is spliced into the JSON below without quotes around it, so it has to bring its
  // own.
  const std::string record = quoted(folder.recording());
  // The blocking hook reads its input to the end before it prints its decision. It matches only
  // `load_skill`, while the recording hooks have no matcher.
  auto hooks = folder.hooks(R"({"hooks":{
    "PreToolUse":[{"matcher":"load_skill","hooks":[
      {"command":"cat > /dev/null; echo '{\"decision\":\"block\",\"reason\":\"no skills today\"}'"}]}],
    "PostToolUse":[{"hooks":[{"command":)" + record + R"(}]}],
    "PostToolUseFailure":[{"hooks":[{"command":)" + record + R"(}]}]}})");
  SkillsOperation guarded(hooks, *config);
  // Discards spans recorded earlier, so the read at the end sees those of the two runs below.
  tovan::log_capture::LogCapture::get().take_spans();
  auto step = run(guarded, {user_text("go"), assistant_requests({tool_request("c1", "load_skill", {{"name", "deploy-app"}})})});
  ASSERT_TRUE(step && *step);
  const auto denied = edits(**step);
  const conversation::Message& m = std::get<sm::edit::Append>(denied.at(0)).message;
  const auto& r = std::get<conversation::ToolResponse>(m.content.at(0));
  // A denial is an error in place of the result, not a result flagged as a tool error.
  // `answers_of` would skip it, so the response is examined directly here.
  ASSERT_FALSE(r.tool_result);
  EXPECT_EQ(r.tool_result.error().message,
            "Tool call denied by policy hook `guard`: no skills today. Do not retry; this is a policy denial, not a "
            "transient failure.");
  EXPECT_TRUE(folder.payloads().empty());  // a denied call fires no post-tool hook

  // Without a denial: a lookup failure is a tool error on the span and a PostToolUseFailure.
  auto open_hooks = folder.hooks(R"({"hooks":{
    "PostToolUse":[{"hooks":[{"command":)" + record + R"(}]}],
    "PostToolUseFailure":[{"hooks":[{"command":)" + record + R"(}]}]}})");
  SkillsOperation open(open_hooks, *config);
  // Even with message-content capture on, a skill call's span shows no arguments.
  ::setenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT", "true", 1);
  auto answered = run(open, {user_text("go"), assistant_requests({tool_request("c2", "load_skill", {{"name", "zzz"}}),
                                                             tool_request("c3", "load_skill", {{"name", "deploy-db"}})})});
  ::unsetenv("OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT");
  ASSERT_TRUE(answered && *answered);
  auto payloads = folder.payloads();
  ASSERT_EQ(payloads.size(), 2u);
  // The payloads come in the order of the calls: the unknown skill "zzz" fires the failure hook,
  // then `deploy-db` fires the normal one.
  EXPECT_EQ(payloads[0]["event"].get<std::string>() + payloads[1]["event"].get<std::string>(),
            "PostToolUseFailurePostToolUse");
  EXPECT_EQ(payloads[0]["tool_name"], "load_skill");
  // The values are optional so that a span lacking the attribute can be told from one holding an
  // empty text.
  std::map<std::string, std::optional<std::string>> error_types;
  std::map<std::string, std::optional<std::string>> arguments;
  for (auto& span : tovan::log_capture::LogCapture::get().take_spans()) {
    if (span.name != "execute_tool") continue;
    const std::string id = span.field("gen_ai.tool.call.id").value_or("?");
    error_types[id] = span.field("error.type");
    arguments[id] = span.field("gen_ai.tool.call.arguments");
  }
  // `at` throws when there is no entry, so these two checks also prove that c2 and c3 each
  // produced a span. The `[]` lookups below could not show that, as they would insert an empty
  // value.
  EXPECT_EQ(arguments.at("c2"), std::nullopt);
  EXPECT_EQ(arguments.at("c3"), std::nullopt);
  EXPECT_EQ(error_types["c1"], "hook_denied");
  EXPECT_EQ(error_types["c2"], "tool_error");
  EXPECT_EQ(error_types["c3"], std::nullopt);
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
