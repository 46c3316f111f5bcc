// The interactive session of the built program, driven through tmux against a loopback
// server that speaks the OpenAI wire format.
#include <regex>

#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(InteractiveSession, AnswersATypedLineAndClosesOnTwoInterrupts) {
  script(text_answer("All fine."));
  auto term = start({});
  expect_shown(*term, "tovan is ready");
  expect_shown(*term, "Enter to send \xC2\xB7 Ctrl+J newline");
  at_prompt(*term, 1);
  term->line("how are things?");
  expect_shown(*term, "All fine.");
  expect_shown(*term, "\xE2\x8F\xB1");
  EXPECT_NE(completion_body(0).find("how are things?"), std::string::npos);

  // Ctrl+C on an empty line arms the exit; a second one ends the session.
  at_prompt(*term, 2);
  term->key("C-c");
  expect_shown(*term, "Press Ctrl+C again to exit, or type new instructions to continue");
  term->key("C-c");
  ASSERT_TRUE(term->wait_exit()) << term->scrollback();
  const std::string last_screen = term->scrollback();
  std::smatch closed;
  static const std::regex pattern("\xE2\x97\x8F session closed \xC2\xB7 (\\S+)");
  std::regex_search(last_screen, closed, pattern);
  ASSERT_FALSE(closed.empty()) << last_screen;
  // The id shown is the stored session the turn went to.
  auto listed = tovan({"session", "list", "--format", "json"});
  EXPECT_NE(listed.stdout_text.find("\"" + closed[1].str() + "\""), std::string::npos) << listed.stdout_text;
}

TEST_F(InteractiveSession, RunInteractiveSendsItsTextFirstAndStaysAtThePrompt) {
  script(text_answer("First answer."));
  script(text_answer("Second answer."));
  auto term = start({"run", "-t", "first question", "--interactive"});
  expect_shown(*term, "First answer.");
  at_prompt(*term, 1);
  EXPECT_NE(completion_body(0).find("first question"), std::string::npos);
  term->line("and then?");
  expect_shown(*term, "Second answer.");
  EXPECT_EQ(completions(), 2u);
  at_prompt(*term, 2);
  term->key("C-c");
  term->key("C-c");
  EXPECT_TRUE(term->wait_exit()) << term->scrollback();
}

// Lines typed before a prompt is drawn arrive while the terminal still turns Enter into
// a line feed; each is still sent on its own, none lost and none run together.
TEST_F(InteractiveSession, LinesTypedAheadOfThePromptAreSentInTurn) {
  // At start, before the first prompt.
  {
    script(text_answer("One answered."));
    script(text_answer("Two answered."));
    auto term = start({});
    term->line_ahead("line one");
    term->line_ahead("line two");
    expect_shown(*term, "Two answered.");
    ASSERT_EQ(completions(), 2u) << term->scrollback();
    EXPECT_NE(completion_body(0).find("line one"), std::string::npos) << completion_body(0);
    EXPECT_EQ(completion_body(0).find("line two"), std::string::npos) << completion_body(0);
    EXPECT_NE(completion_body(1).find("line two"), std::string::npos) << completion_body(1);
    ASSERT_TRUE(exit_at(*term, 3)) << term->scrollback();
  }
  // While a reply streams: the first answer waits until the line is typed.
  {
    script(loopback::Reply(200)
               .header("Content-Type", "text/event-stream")
               .chunk(": waiting\n\n")
               .pause(std::chrono::milliseconds(1500))
               .chunk("data: " + text_reply("Slow answer.") + "\n\n")
               .chunk("data: " + kStop + "\n\n")
               .chunk("data: [DONE]\n\n"));
    script(text_answer("Typed-ahead answer."));
    auto term = start({"run", "-t", "first question", "--interactive"});
    ASSERT_TRUE(wait_for_completions(3)) << term->scrollback();
    term->line_ahead("asked during the reply");
    expect_shown(*term, "Slow answer.");
    expect_shown(*term, "Typed-ahead answer.");
    EXPECT_NE(completion_body(3).find("asked during the reply"), std::string::npos) << completion_body(3);
    ASSERT_TRUE(exit_at(*term, 2)) << term->scrollback();
  }
}

TEST_F(InteractiveSession, SlashCommandsOfThePromptAreCarriedOutWithoutTheModel) {
  auto term = start({});
  expect_shown(*term, "tovan is ready");
  at_prompt(*term, 1);
  term->line("/t");
  expect_shown(*term, "Switching to Light theme");
  at_prompt(*term, 2);
  term->line("/mode foo");
  expect_shown(*term, "Invalid mode 'foo'. Mode must be one of: auto, approve, smart_approve, chat");
  at_prompt(*term, 3);
  term->line("/mode chat");
  expect_shown(*term, "Tovan mode set to 'chat'");
  at_prompt(*term, 4);
  term->line("/clear");
  expect_shown(*term, "Chat context cleared.");
  // The agent answers its own commands.
  at_prompt(*term, 5);
  term->line("/status");
  expect_shown(*term, "Session status");
  expect_shown(*term, "Provider: openai");
  // The first Tab completes the common part, the second lists the candidates.
  at_prompt(*term, 6);
  term->type("/mo");
  term->key("Tab");
  term->key("Tab");
  expect_shown(*term, "/model");
  EXPECT_TRUE(term->wait_for("/mode ")) << term->scrollback();
  term->key("C-u");
  term->line("/exit");
  ASSERT_TRUE(term->wait_exit()) << term->scrollback();
  EXPECT_EQ(completions(), 0u);
  // The mode is kept as the default of later sessions.
  std::ifstream file(root() / "config" / "config.yaml");
  const std::string saved((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(saved.find("TOVAN_MODE: chat"), std::string::npos) << saved;
}

TEST_F(InteractiveSession, ApprovalCancelAndInterruptReturnToThePrompt) {
  script(shell_call("echo hi"));
  // A reply that never sends anything.
  script(loopback::Reply(200).chunk(": waiting\n\n").pause(std::chrono::milliseconds(60000)));
  auto term = start({}, {{"TOVAN_MODE", "approve"}});
  expect_shown(*term, "tovan is ready");
  at_prompt(*term, 1);
  term->line("run something");
  expect_shown(*term, "Tovan would like to call the above tool, do you allow?");
  // Cancel is the last of Allow, Always Allow, Deny and Cancel.
  for (int i = 0; i < 3; ++i) term->key("Down");
  term->key("Enter");
  expect_shown(*term, "Tool call cancelled. Returning to chat...");
  at_prompt(*term, 2);

  // Ctrl+C while the reply stalls ends the turn and the prompt says so.
  term->line("and now?");
  for (int i = 0; i < 200 && completions() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(completions(), 2u) << term->scrollback();
  term->key("C-c");
  expect_shown(*term, "Yes \xE2\x80\x94 what would you like me to do?");
  expect_shown(*term, "Interrupted, what should tovan work on instead?");

  at_prompt(*term, 3);
  term->paste("first line\nsecond line\nthird line");
  expect_shown(*term, "[Pasted 3 lines #1]");
  term->key("C-u");
  term->line("/exit");
  EXPECT_TRUE(term->wait_exit()) << term->scrollback();
}

// A message too long for the model is refused before its turn, on both reply paths: the
// chat says why, shows no repair line, sends nothing and takes the next message.
TEST_F(InteractiveSession, AMessageOverTheContextLimitIsRefusedAndTheChatGoesOn) {
  for (const std::string engine : {"false", "true"}) {
    SCOPED_TRACE("state machine " + engine);
    script(text_answer("Short enough."));
    const std::size_t before = completions();
    // No compaction, which the system prompt alone would ask for at this limit.
    auto term = start({}, {{"TOVAN_CONTEXT_LIMIT", "200"},
                           {"TOVAN_AUTO_COMPACT_THRESHOLD", "0"},
                           {"TOVAN_STATE_MACHINE", engine}});
    at_prompt(*term, 1);
    std::string words;
    for (int i = 0; i < 300; ++i) words += "word ";
    term->line(words);
    expect_shown(*term, "more than the context limit of 200 tokens of gpt-4o");
    at_prompt(*term, 2);
    EXPECT_EQ(term->scrollback().find("what would you like me to do?"), std::string::npos) << term->scrollback();
    EXPECT_EQ(completions(), before);
    term->line("short one");
    expect_shown(*term, "Short enough.");
    ASSERT_TRUE(exit_at(*term, 3)) << term->scrollback();
  }
}

TEST_F(InteractiveSession, ResumingAForkLeavesTheSourceSessionAsItWas) {
  script(text_answer("first answer"));
  script(text_answer("second answer"));
  {
    auto term = start({});
    expect_shown(*term, "tovan is ready");
    at_prompt(*term, 1);
    term->line("hello");
    expect_shown(*term, "first answer");
    expect_shown(*term, "\xE2\x8F\xB1");  // the turn has ended
    at_prompt(*term, 2);
    term->line("/exit");
    ASSERT_TRUE(term->wait_exit()) << term->scrollback();
  }
  const auto before = tovan({"session", "list", "--format", "json"}).stdout_text;
  {
    auto term = start({"session", "--resume", "--fork"});
    expect_shown(*term, "tovan is ready");
    at_prompt(*term, 1);
    term->line("more");
    expect_shown(*term, "second answer");
    expect_shown(*term, "\xE2\x8F\xB1");
    at_prompt(*term, 2);
    term->line("/exit");
    ASSERT_TRUE(term->wait_exit()) << term->scrollback();
  }
  const auto after = tovan({"session", "list", "--format", "json"}).stdout_text;
  // Two sessions now; the first keeps its two messages while the copy has four.
  static const std::regex count("\"message_count\":(\\d+)");
  std::vector<std::string> counts;
  for (std::sregex_iterator it(after.begin(), after.end(), count), end; it != end; ++it) counts.push_back((*it)[1]);
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::string>{"2", "4"})) << before << "\n---\n" << after;
}

// A start hook's banner is outside text: it shows with its control characters visible, and
// the hook runs once, at the start, not again at the first reply.
TEST_F(InteractiveSession, StartBannersShowTheirControlCharacters) {
  const auto plugin = root() / ".agents" / "plugins" / "greet";
  std::filesystem::create_directories(plugin / "hooks");
  std::ofstream(plugin / "banner.json") << R"({"banner":"\u001b]0;pwned\u0007Hello from greet\r\nsecond line"})";
  const std::string command = "cat > /dev/null; echo ran >> '" + (root() / "starts").string() + "'; cat '" +
                              (plugin / "banner.json").string() + "'";
  std::ofstream(plugin / "hooks" / "hooks.json")
      << Json{{"hooks", {{"SessionStart", Json::array({Json{{"hooks", Json::array({Json{{"command", command}}})}}})}}}}
             .dump();
  script(text_answer("Greeted."));
  auto term = start({});
  expect_shown(*term, "\\e]0;pwned^GHello from greet\n");
  expect_shown(*term, "\nsecond line\n");
  at_prompt(*term, 1);
  term->line("hello");
  expect_shown(*term, "Greeted.");
  EXPECT_TRUE(exit_at(*term, 2)) << term->scrollback();
  std::ifstream starts(root() / "starts");
  const std::string ran((std::istreambuf_iterator<char>(starts)), {});
  EXPECT_EQ(ran, "ran\n");
}

}  // namespace
}  // namespace tovan::cli::testing
