/*
 * Covers how a build picks its session id and what it does when a session belongs to another
 * folder, using a real session store and real folders on disk. The current directory of the
 * process is shared state here: the fixture enters its own folder at the start, the code under
 * test may move the process again, and the destructor returns to where it began. Questions go to a
 * scripted prompt that replies with a preset answer and records what was asked.
 */
#include "tovan/session_builder/session_selection.hpp"

#include <gtest/gtest.h>

#include <tovan/output/terminal_prompts.hpp>

#include "builder_test_support.hpp"

namespace tovan::session_builder {
namespace {

namespace fs = std::filesystem;

// Only yes-or-no questions are expected. The selection methods mark the test as failed, but since
// that does not stop the code under test, they must still return an error.
class ScriptedPrompts final : public output::TerminalPrompts {
public:
  // Yes unless a test sets something else; an error value imitates a question that could not be
  // answered.
  std::expected<bool, output::PromptError> answer = true;
  std::vector<std::pair<std::string, bool>> asked;  // question, default

  std::expected<bool, output::PromptError> confirm(std::string_view question, bool default_yes) override {
    asked.emplace_back(std::string(question), default_yes);
    return answer;
  }
  std::expected<std::size_t, output::PromptError> select(std::string_view, const std::vector<output::ChoiceEntry>&,
                                                         std::size_t) override {
    ADD_FAILURE() << "no choice is asked here";
    return std::unexpected(output::PromptError{});
  }
  std::expected<std::vector<std::size_t>, output::PromptError> multi_select(
      std::string_view, const std::vector<output::ChoiceEntry>&) override {
    ADD_FAILURE() << "no choice is asked here";
    return std::unexpected(output::PromptError{});
  }
};

class SessionSelection : public testing::BuilderFixture {
protected:
  SessionSelection() { fs::current_path(folder.path()); }
  // This body runs before the inherited members are destroyed, so the process has left the folder
  // by the time the fixture lets go of it.
  ~SessionSelection() override { fs::current_path(start); }

  // Chat is passed as the mode so that the tests can recognise it in the sessions created here.
  BuildResult<std::string> resolve(const SessionBuildOptions& options) {
    return runtime.block_on(resolve_session_id(options, *sessions, provider::TovanMode::Chat));
  }
  BuildResult<void> check(const std::string& id, bool interactive) {
    return runtime.block_on(check_working_directory(*sessions, id, interactive, prompts));
  }

  // Member initialisers run before the constructor body, so this captures the directory before the
  // fixture changes it.
  fs::path start = fs::current_path();
  ScriptedPrompts prompts;
};

TEST_F(SessionSelection, NoSessionCreatesAHiddenSessionHereWhateverElseIsGiven) {
  SessionBuildOptions options;
  // Sets three conflicting wishes at once: no session, resume and a valid id. The first must win,
  // and the id returned must be a new one.
  options.run_behavior.no_session = true;
  options.run_behavior.resume = true;
  options.session_id = create_session(folder.path());
  auto id = resolve(options);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_NE(*id, *options.session_id);
  auto made = runtime.block_on(sessions->get_session(*id, false)).value();
  EXPECT_EQ(made.session_type, session_record::SessionType::Hidden);
  EXPECT_EQ(made.name, "CLI Session");
  EXPECT_EQ(made.tovan_mode, provider::TovanMode::Chat);
  EXPECT_EQ(fs::path(made.working_dir), fs::current_path());
}

TEST_F(SessionSelection, ANewSessionIsAUserSessionHereWithTheNameAsGiven) {
  struct Case {
    NewSession fresh;
    std::string name;
    bool user_set;
  };
  // A name is trimmed, so "  Named  " is stored as Named and counts as set by the user. Three
  // blanks leave nothing after trimming: the text is kept as it was, but the name does not count
  // as set by the user.
  const Case cases[] = {
      {{}, "CLI Session", false},
      {{.name = "  Named  ", .user_named = true}, "Named", true},
      {{.name = "   ", .user_named = true}, "   ", false},
  };
  for (const auto& c : cases) {
    SessionBuildOptions options;
    options.new_session = c.fresh;
    auto id = resolve(options);
    ASSERT_TRUE(id) << id.error().message;
    auto made = runtime.block_on(sessions->get_session(*id, false)).value();
    EXPECT_EQ(made.name, c.name);
    EXPECT_EQ(made.user_set_name, c.user_set) << c.name;
    EXPECT_EQ(made.session_type, session_record::SessionType::User);
    EXPECT_EQ(made.tovan_mode, provider::TovanMode::Chat);
    EXPECT_EQ(fs::path(made.working_dir), fs::current_path());
  }
  // A given session is used as it is.
  SessionBuildOptions given;
  // This id is not in the store. Without resume it is returned without a lookup, and it also takes
  // precedence over the request for a new session.
  given.session_id = "given";
  given.new_session = NewSession{};
  EXPECT_EQ(resolve(given), "given");
}

TEST_F(SessionSelection, ResumePicksTheGivenOrTheLatestUserSession) {
  SessionBuildOptions options;
  options.run_behavior.resume = true;
  // Hidden and scheduled sessions exist but do not qualify, so there is still nothing to resume.
  create_session(folder.path(), session_record::SessionType::Hidden);
  create_session(folder.path(), session_record::SessionType::Scheduled);
  auto none = resolve(options);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Cannot resume - no previous sessions found");

  const std::string older = create_session(folder.path());
  const std::string newer = create_session(folder.path());
  // With no id given, the session created last is chosen.
  EXPECT_EQ(resolve(options), newer);

  options.session_id = older;
  EXPECT_EQ(resolve(options), older);
  // Unlike a plain given id, one that is to be resumed must exist in the store.
  options.session_id = "20200101_1";
  auto missing = resolve(options);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Cannot resume session 20200101_1 - no such session exists");

  SessionBuildOptions fresh;
  fresh.session_id = "given";
  EXPECT_EQ(resolve(fresh), "given");
}

TEST_F(SessionSelection, TheSameFolderWithATrailingSeparatorIsNoChange) {
  const std::string id = create_session(folder.path().string() + "/");
  // Interactive, so if the trailing separator were taken for a difference, a question would be
  // recorded.
  EXPECT_TRUE(check(id, true));
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(out.str() + err.str(), "");
}

TEST_F(SessionSelection, AnotherFolderIsReportedOrOfferedBack) {
  const fs::path original = folder.path() / "original";
  fs::create_directories(original);
  const fs::path here = folder.path() / "here";
  fs::create_directories(here);
  fs::current_path(here);
  const std::string id = create_session(original);

  // A run that is not interactive gets a warning instead of a question and stays where it is.
  ASSERT_TRUE(check(id, false));
  EXPECT_TRUE(prompts.asked.empty());
  EXPECT_EQ(err.str(), "Warning: Working directory differs from session (current: " + here.string() +
                           ", session: " + original.string() + "). Staying in current directory.\n");

  // Declining is not an error: the check succeeds and the directory is unchanged.
  prompts.answer = false;
  ASSERT_TRUE(check(id, true));
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].first, "WARNING: The original working directory of this session was set to " +
                                        original.string() + ". Your current directory is " + here.string() +
                                        ". Do you want to switch back to the original working directory?");
  // The question offers yes as its default, which means switching back.
  EXPECT_TRUE(prompts.asked[0].second);
  EXPECT_EQ(fs::current_path(), here);

  prompts.answer = true;
  ASSERT_TRUE(check(id, true));
  EXPECT_EQ(fs::current_path(), original);
  EXPECT_EQ(out.str(), "");
}

TEST_F(SessionSelection, AGoneFolderOrAFailedQuestionIsReported) {
  // Recorded as the session's folder but not created on disk.
  const fs::path gone = folder.path() / "gone";
  const std::string id = create_session(gone);
  // The scripted answer is yes, but the move is impossible. This is reported on standard output
  // and the check still succeeds, leaving the process in its folder.
  ASSERT_TRUE(check(id, true));
  EXPECT_EQ(fs::current_path(), folder.path());
  EXPECT_EQ(out.str(), "\n  error: Cannot switch to original working directory - " + gone.string() +
                           " no longer exists\n\n");

  // The folder is still missing, yet the failed question is what comes back, so asking happens
  // before the folder is tried. Unlike a missing folder, this ends the check with an error.
  prompts.answer = std::unexpected(output::PromptError{true, "Interrupted"});
  auto failed = check(id, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to get user input: Interrupted");

  // The record is read in runs that are not interactive too. Only the start of the message is
  // compared, as the rest comes from the lookup.
  auto unknown = check("20200101_9", false);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("Failed to read session metadata: ")) << unknown.error().message;
}

}  // namespace
}  // namespace tovan::session_builder
