/*
 * Tests two operations against a temporary root folder: one adds a prompt section about the
 * session's project, the other runs the /doctor command. Project tests write a project file and
 * read back the section built from it. Doctor tests pass a scripted runner to the operation and
 * check where its answer goes: a user-role message becomes a prompt for the model, while an
 * assistant-role message or an error is shown to the user and ends the turn. Both fixtures point
 * the process-wide TOVAN_PATH_ROOT at their folder and unset it afterwards, and the doctor fixture
 * also installs and removes a process-wide execution manager.
 */
#include <tovan/agent_state_machine/execution_manager_slot.hpp>
#include <tovan/agent_state_machine/ops_doctor.hpp>
#include <tovan/agent_state_machine/ops_project.hpp>

#include <cstdlib>
#include <fstream>

#include <tovan/os/temp_file.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/sources/projects.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

namespace fs = std::filesystem;

class ProjectOps : public OpsFixture {
protected:
  ProjectOps() { ::setenv("TOVAN_PATH_ROOT", root.c_str(), 1); }
  ~ProjectOps() override { ::unsetenv("TOVAN_PATH_ROOT"); }

  // Writes a project file at the path the library derives from the slug, so the test does not
  // depend on the folder layout. The stream is a temporary, so the file is flushed and closed by
  // the end of the statement.
  void project(std::string_view slug, std::string_view text) {
    const fs::path p = sources::project_path(slug).value();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::vector<sm::PromptSection> sections() { return runtime.block_on(op.tool_steps(session, {})).value(); }

  os::TempFolder tmp = os::TempFolder::create().value();
  // Initialised from tmp, so it must stay declared after it. fs::canonical also needs the folder
  // to exist already.
  fs::path root = fs::canonical(tmp.path());
  ProjectOperation op;
};

TEST_F(ProjectOps, SectionAboutTheSessionsProject) {
  // No project, a project without a file and an id that is no valid slug all give an empty list,
  // not an error.
  EXPECT_TRUE(sections().empty());
  session.project_id = "gone";
  EXPECT_TRUE(sections().empty());
  session.project_id = "Not A Slug";
  EXPECT_TRUE(sections().empty());

  project("bare", "just notes? no: nothing");
  project("empty", "---\nname: Empty\n---\n");
  project("full", "---\ndescription: The shop\n---\nUse pnpm.\n");
  session.project_id = "empty";
  // The heading uses the slug, not the name from the header: the file says "Empty" and the section
  // says "empty".
  EXPECT_EQ(sections(), (std::vector<sm::PromptSection>{{"project", "# Project: empty"}}));
  session.project_id = "full";
  // Description and body become paragraphs separated by blank lines, and the newline at the end of
  // the file is dropped.
  EXPECT_EQ(sections(), (std::vector<sm::PromptSection>{{"project", "# Project: full\n\nThe shop\n\nUse pnpm."}}));
  session.project_id = "bare";
  // Without a header block the whole file is the body, even though the text contains a colon.
  EXPECT_EQ(sections(), (std::vector<sm::PromptSection>{{"project", "# Project: bare\n\njust notes? no: nothing"}}));
}

class DoctorOps : public OpsFixture {
protected:
  DoctorOps() {
    ::setenv("TOVAN_PATH_ROOT", tmp.path().c_str(), 1);
    agent::AgentConfig defaults;
    // The session database lives inside the temporary folder, so each test starts with its own
    // empty store.
    defaults.sessions =
        std::make_shared<session::SessionManager>(session::SessionStorage::create(tmp.path() / "data").value());
    install_execution_manager(std::make_shared<agent::ExecutionManager>(std::nullopt, std::move(defaults)));
  }
  ~DoctorOps() override {
    // Removes the manager from its process-wide slot while tmp still exists, since members are
    // destroyed after this body.
    install_execution_manager(nullptr);
    ::unsetenv("TOVAN_PATH_ROOT");
  }

  // The command and the context are locals that the coroutine may refer to. block_on returns once
  // it has finished, so they live long enough.
  sm::StepResult doctor(DoctorOperation& op, std::string name, const sm::Conversation& conversation) {
    auto ctx = context();
    sm::SlashCommand cmd{std::move(name), {}};
    return runtime.block_on(op.handle_command(cmd, session, conversation, ctx));
  }

  // Makes a runner that checks what it was called with and returns a fixed answer. The lambda is a
  // coroutine, so the captured answer lives in the closure and not in the coroutine frame: the
  // runner has to outlive the task it returned.
  static DoctorRunner answering(Result<conversation::Message> answer) {
    return [answer](std::shared_ptr<agent::Agent> agent, std::string session_id, DoctorProgress) -> async::Task<Result<conversation::Message>> {
      EXPECT_TRUE(agent);
      EXPECT_EQ(session_id, "session-1");
      co_return answer;
    };
  }

  const sm::Conversation conversation{assistant_text("before"), user_text("/doctor", "k1")};
  os::TempFolder tmp = os::TempFolder::create().value();
};

TEST_F(DoctorOps, ReportGoesToTheModel) {
  DoctorOperation op(answering(conversation::Message::user().with_text("I ran /doctor because something seems off.")));
  auto step = doctor(op, "doctor", conversation);
  ASSERT_TRUE(step && *step) << (step ? "no step" : step.error().message());
  EXPECT_FALSE((*step)->ends_turn);
  auto all = edits(**step);
  ASSERT_EQ(all.size(), 2u);
  // The command is hidden from the model first and the report is appended after it, so the model
  // reads the report in place of "/doctor".
  EXPECT_EQ(std::get<sm::edit::SetVisibility>(all[0]).id, "k1");
  EXPECT_FALSE(std::get<sm::edit::SetVisibility>(all[0]).agent_visible);
  const conversation::Message& prompt = std::get<sm::edit::Append>(all[1]).message;
  EXPECT_EQ(prompt.role, conversation::Role::User);
  EXPECT_FALSE(prompt.metadata.user_visible);
  EXPECT_TRUE(prompt.metadata.agent_visible);
  EXPECT_TRUE(shown().empty());

  EXPECT_FALSE(*doctor(op, "Doctor", conversation));
  // Hiding the command is an edit that names the message by its id, so a command message without
  // one is an error.
  EXPECT_EQ(doctor(op, "doctor", {user_text("/doctor")}).error().message(), "Persisted slash command message has no id");
}

TEST_F(DoctorOps, NoticeOrFailureIsShownToTheUserAndEndsTheTurn) {
  for (Result<conversation::Message> answer : {Result<conversation::Message>(conversation::Message::assistant().with_text("**Tovan Doctor**\n\nnotice")),
                                 Result<conversation::Message>(std::unexpected(Error("config.yaml is read-only")))}) {
    // An error's message is expected word for word, just like the text of a notice.
    const std::string want = answer ? answer->as_concat_text() : answer.error().message();
    DoctorOperation op(answering(answer));
    auto step = doctor(op, "doctor", conversation);
    ASSERT_TRUE(step && *step);
    EXPECT_TRUE((*step)->ends_turn);
    auto messages = shown();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, "k1");
    EXPECT_EQ(messages[1].as_concat_text(), want);
    EXPECT_EQ(messages[1].role, conversation::Role::Assistant);
    EXPECT_FALSE(messages[1].metadata.agent_visible);
    auto all = edits(**step);
    ASSERT_EQ(all.size(), 2u);
    // The stored reply carries the id of the one already shown, so the two count as the same
    // message.
    EXPECT_EQ(std::get<sm::edit::Append>(all[1]).message.id, messages[1].id);
  }
}

TEST_F(DoctorOps, ProgramDoctorWithoutTheDeveloperTools) {
  // The session's agent has no extensions loaded: the doctor's notice.
  DoctorOperation op;
  auto step = doctor(op, "doctor", conversation);
  ASSERT_TRUE(step && *step) << (step ? "no step" : step.error().message());
  EXPECT_TRUE((*step)->ends_turn);
  EXPECT_TRUE(shown().at(1).as_concat_text().starts_with(
      "**Tovan Doctor**\n\n`/doctor` requires the Developer extension, but it is disabled for this session."));

  // Without one installed, the process's own manager serves the session.
  install_execution_manager(nullptr);
  auto process = agent::ExecutionManager::instance();
  ASSERT_TRUE(process) << process.error().message();
  // Compares pointers: the slot has to give back the process's own manager, not a new one like it.
  EXPECT_EQ(execution_manager_instance().value(), *process);
  auto served = doctor(op, "doctor", conversation);
  ASSERT_TRUE(served && *served) << (served ? "no step" : served.error().message());
  // The manager is shared by the whole process and the match is exact, so another test that loads
  // a session into it would break this line.
  EXPECT_THAT((*process)->loaded_session_ids(), ::testing::ElementsAre("session-1"));
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
