// The prompt's model switch and conversation resets through the built program at a real
// terminal: /model, /clear, /new and /compact.
#include <regex>

#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

// The values of one numeric or null field across the listed sessions, in listing order.
std::vector<std::string> field_values(const std::string& json, const std::string& field) {
  std::vector<std::string> values;
  const std::regex pattern("\"" + field + "\":(null|-?\\d+)");
  for (std::sregex_iterator it(json.begin(), json.end(), pattern), end; it != end; ++it) values.push_back((*it)[1]);
  return values;
}

TEST_F(InteractiveSession, ModelShowsRefusesAndSwitchesTheSessionModel) {
  script(text_answer("From the small model."));
  auto term = start({});
  struct Case {
    std::string typed;
    std::string shown;
  };
  const Case cases[] = {
      {"/model", "Current session model: 'gpt-4o' (provider 'openai')"},
      {"/model gpt-4o", "Session already using model 'gpt-4o' for provider 'openai'"},
      {"/model --provider", "Provider name is required after '--provider'."},
      {"/model --provider nope", "Unknown provider 'nope'. Use tab-completion to see available providers."},
      {"/model gpt-4o mini", "Unexpected arguments after model name."},
      {"/model gpt-4o-mini", "Session model switched from 'gpt-4o' to 'gpt-4o-mini' for provider 'openai'"},
  };
  std::size_t prompt = 1;
  for (const auto& c : cases) {
    at_prompt(*term, prompt++);
    term->line(c.typed);
    expect_shown(*term, c.shown);
  }
  EXPECT_EQ(completions(), 0u);
  at_prompt(*term, prompt++);
  term->line("which model?");
  expect_shown(*term, "From the small model.");
  EXPECT_NE(completion_body(0).find("\"model\":\"gpt-4o-mini\""), std::string::npos) << completion_body(0);
  ASSERT_TRUE(exit_at(*term, prompt)) << term->scrollback();
  // The switch belongs to the session, not to the configuration.
  std::ifstream file(root() / "config" / "config.yaml");
  const std::string saved((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(saved.find("TOVAN_MODEL: gpt-4o\n"), std::string::npos) << saved;
}

// The prompt's own /clear and the agent's (reached by a /clear with words after it) both
// empty the conversation and start the current token counts again; the lifetime count
// stays. The agent's runs on both reply paths.
TEST_F(InteractiveSession, ClearingStartsTheTokenCountsAgain) {
  struct Case {
    std::string typed;
    std::string answer;
    std::string state_machine;
  };
  const Case cases[] = {
      {"/clear", "Chat context cleared.", "false"},
      {"/clear now", "Conversation cleared", "false"},
      {"/clear now", "Conversation cleared", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed + " state machine " + c.state_machine);
    script(answer_with_usage("Counted.", 400, 100));
    script(text_answer("After the clear."));
    const std::size_t before = completions();
    auto term = start({}, {{"TOVAN_CONTEXT_LIMIT", "1000"}, {"TOVAN_STATE_MACHINE", c.state_machine}});
    at_prompt(*term, 1);
    term->line("count this");
    expect_shown(*term, "Counted.");
    expect_shown(*term, "50% 500/1k");
    at_prompt(*term, 2);
    term->line(c.typed);
    expect_shown(*term, c.answer);
    // Once before the first prompt, once after the clear.
    expect_shown(*term, "0% 0/1k", 2);
    EXPECT_EQ(completions(), before + 1);
    at_prompt(*term, 3);
    term->line("start over");
    expect_shown(*term, "After the clear.");
    // The model sees nothing from before the clear.
    const std::string body = completion_body(before + 1);
    EXPECT_EQ(body.find("count this"), std::string::npos) << body;
    EXPECT_NE(body.find("start over"), std::string::npos) << body;
    ASSERT_TRUE(exit_at(*term, 4)) << term->scrollback();
  }
}

TEST_F(InteractiveSession, ClearedCountsAreStored) {
  script(answer_with_usage("Counted.", 400, 100));
  auto term = start({});
  at_prompt(*term, 1);
  term->line("count this");
  expect_shown(*term, "Counted.");
  at_prompt(*term, 2);
  term->line("/clear now");
  expect_shown(*term, "Conversation cleared");
  ASSERT_TRUE(exit_at(*term, 3)) << term->scrollback();
  const std::string listed = tovan({"session", "list", "--format", "json"}).stdout_text;
  EXPECT_NE(listed.find(R"("usage":{"input_tokens":0,"output_tokens":0,"total_tokens":0,)"
                        R"("cache_read_input_tokens":null,"cache_write_input_tokens":null})"),
            std::string::npos)
      << listed;
  EXPECT_NE(listed.find(R"("accumulated_usage":{"input_tokens":400,"output_tokens":100,"total_tokens":500,)"),
            std::string::npos)
      << listed;
}

TEST_F(InteractiveSession, NewStartsAStoredSessionThatTheNextTurnGoesTo) {
  script(text_answer("Old answer."));
  script(text_answer("New answer."));
  auto term = start({});
  at_prompt(*term, 1);
  term->line("in the old session");
  expect_shown(*term, "Old answer.");
  at_prompt(*term, 2);
  term->line("/new");
  expect_shown(*term, "Restarting extensions for the new session...");
  expect_shown(*term, "Started a new session \xC2\xB7 ");
  const std::string shown = term->scrollback();
  std::smatch started;
  ASSERT_TRUE(std::regex_search(shown, started, std::regex("Started a new session \xC2\xB7 (\\S+)"))) << shown;
  const std::string new_id = started[1];
  at_prompt(*term, 3);
  term->line("in the new session");
  expect_shown(*term, "New answer.");
  // The new session's turn starts without the old conversation, and the developer tools
  // came back for it.
  const std::string body = completion_body(1);
  EXPECT_EQ(body.find("in the old session"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("name":"shell")"), std::string::npos) << body;
  ASSERT_TRUE(exit_at(*term, 4)) << term->scrollback();
  EXPECT_NE(term->scrollback().find("session closed \xC2\xB7 " + new_id), std::string::npos) << term->scrollback();
  // Two stored sessions of two messages each; the old one is as it was.
  const std::string listed = tovan({"session", "list", "--format", "json"}).stdout_text;
  EXPECT_EQ(field_values(listed, "message_count"), (std::vector<std::string>{"2", "2"})) << listed;
  EXPECT_NE(listed.find("\"" + new_id + "\""), std::string::npos) << listed;
}

TEST_F(InteractiveSession, CompactAsksFirstAndCondensesOnYes) {
  script(text_answer("First answer."));
  script(text_answer("A short summary of the talk."));
  script(text_answer("Answer after the summary."));
  auto term = start({});
  at_prompt(*term, 1);
  term->line("tell me something long");
  expect_shown(*term, "First answer.");

  // Escape is no.
  at_prompt(*term, 2);
  term->line("/compact");
  expect_shown(*term, "Are you sure you want to compact this conversation? This will condense the message history.");
  term->key("Escape");
  expect_shown(*term, "Compaction cancelled.");
  EXPECT_EQ(completions(), 1u);

  // Enter takes the default, yes: the agent summarises with the model.
  at_prompt(*term, 3);
  term->line("/compact");
  expect_shown(*term, "Are you sure you want to compact this conversation? This will condense the message history.", 2);
  term->key("Enter");
  expect_shown(*term, "Compaction complete");
  ASSERT_TRUE(wait_for_completions(2)) << term->scrollback();
  EXPECT_NE(completion_body(1).find("tell me something long"), std::string::npos);

  at_prompt(*term, 4);
  term->line("and now?");
  expect_shown(*term, "Answer after the summary.");
  const std::string body = completion_body(2);
  EXPECT_NE(body.find("A short summary of the talk."), std::string::npos) << body;
  EXPECT_EQ(body.find("First answer."), std::string::npos) << body;
  ASSERT_TRUE(exit_at(*term, 5)) << term->scrollback();
}

}  // namespace
}  // namespace tovan::cli::testing
