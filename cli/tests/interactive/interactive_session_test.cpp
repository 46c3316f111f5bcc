// The interactive session of the built program, driven through tmux against a loopback
// server that speaks the OpenAI wire format.
#include <deque>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "../commands/program_fixture.hpp"
#include "tmux_driver.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using namespace std::chrono_literals;

std::string text_chunk(const std::string& text) {
  return R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":")" +
         text + R"("},"finish_reason":null}]})";
}
const std::string kStop =
    R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";

loopback::Reply answer(const std::string& text) { return loopback::Reply::sse_data({text_chunk(text), kStop, "[DONE]"}); }

loopback::Reply shell_call(const std::string& command) {
  return loopback::Reply::sse_data(
      {R"({"id":"c2","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"developer__shell","arguments":"{\"command\":\")" +
           command + R"(\"}"}}]},"finish_reason":null}]})",
       R"({"id":"c2","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})",
       "[DONE]"});
}

class InteractiveSession : public ProgramTest {
protected:
  InteractiveSession() {
    std::filesystem::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n"
           "extensions:\n  developer: {enabled: true, type: builtin, name: developer, timeout: 300}\n";
    // Completions take the scripted replies in order; the model listing and anything
    // unscripted get a plain answer.
    server_.handle([this](const loopback::RecordedRequest& r) {
      if (r.target.find("/chat/completions") == std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      std::lock_guard guard(lock_);
      if (script_.empty()) return answer("unscripted");
      auto next = std::move(script_.front());
      script_.pop_front();
      return next;
    });
  }

  void script(loopback::Reply reply) {
    std::lock_guard guard(lock_);
    script_.push_back(std::move(reply));
  }

  // The body of the n-th completion request.
  std::string completion_body(std::size_t n) {
    for (const auto& r : server_.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos && n-- == 0) return r.body;
    }
    return {};
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e{{"TOVAN_PATH_ROOT", root().string()},
                                         {"NO_COLOR", "1"},
                                         {"OPENAI_API_KEY", "sk-test"},
                                         {"OPENAI_HOST", server_.url()},
                                         {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                         {"HOME", root().string()}};
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  std::size_t completions() {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target.find("/chat/completions") != std::string::npos;
    return n;
  }

  // Waits for the text, failing the test with the screen when it does not show.
  static void expect_shown(TmuxDriver& term, const std::string& text, std::size_t times = 1) {
    EXPECT_TRUE(term.wait_for(text, times)) << "missing \"" << text << "\" on:\n" << term.screen();
  }

  // Waits for the n-th prompt before typing: a line typed ahead reaches the terminal while
  // it still turns Enter into a line feed, which the editor reads as Ctrl+J.
  static void at_prompt(TmuxDriver& term, std::size_t n) {
    expect_shown(term, "\n> ", n);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  std::mutex lock_;
  std::deque<loopback::Reply> script_;
  loopback::Server server_;
};

TEST_F(InteractiveSession, AnswersATypedLineAndClosesOnTwoInterrupts) {
  script(answer("All fine."));
  TmuxDriver term(root(), {}, env());
  expect_shown(term, "tovan is ready");
  expect_shown(term, "Enter to send \xC2\xB7 Ctrl+J newline");
  at_prompt(term, 1);
  term.line("how are things?");
  expect_shown(term, "All fine.");
  expect_shown(term, "\xE2\x8F\xB1");
  EXPECT_NE(completion_body(0).find("how are things?"), std::string::npos);

  // Ctrl+C on an empty line arms the exit; a second one ends the session.
  at_prompt(term, 2);
  term.key("C-c");
  expect_shown(term, "Press Ctrl+C again to exit, or type new instructions to continue");
  term.key("C-c");
  ASSERT_TRUE(term.wait_for_exit()) << term.screen();
  const std::string last_screen = term.screen();
  std::smatch closed;
  static const std::regex pattern("\xE2\x97\x8F session closed \xC2\xB7 (\\S+)");
  std::regex_search(last_screen, closed, pattern);
  ASSERT_FALSE(closed.empty()) << last_screen;
  // The id shown is the stored session the turn went to.
  auto listed = tovan({"session", "list", "--format", "json"});
  EXPECT_NE(listed.stdout_text.find("\"" + closed[1].str() + "\""), std::string::npos) << listed.stdout_text;
}

TEST_F(InteractiveSession, RunInteractiveSendsItsTextFirstAndStaysAtThePrompt) {
  script(answer("First answer."));
  script(answer("Second answer."));
  TmuxDriver term(root(), {"run", "-t", "first question", "--interactive"}, env());
  expect_shown(term, "First answer.");
  at_prompt(term, 1);
  EXPECT_NE(completion_body(0).find("first question"), std::string::npos);
  term.line("and then?");
  expect_shown(term, "Second answer.");
  EXPECT_EQ(completions(), 2u);
  at_prompt(term, 2);
  term.key("C-c");
  term.key("C-c");
  EXPECT_TRUE(term.wait_for_exit()) << term.screen();
}

TEST_F(InteractiveSession, SlashCommandsOfThePromptAreCarriedOutWithoutTheModel) {
  TmuxDriver term(root(), {}, env());
  expect_shown(term, "tovan is ready");
  at_prompt(term, 1);
  term.line("/t");
  expect_shown(term, "Switching to Light theme");
  at_prompt(term, 2);
  term.line("/mode foo");
  expect_shown(term, "Invalid mode 'foo'. Mode must be one of: auto, approve, smart_approve, chat");
  at_prompt(term, 3);
  term.line("/mode chat");
  expect_shown(term, "Tovan mode set to 'chat'");
  at_prompt(term, 4);
  term.line("/clear");
  expect_shown(term, "Chat context cleared.");
  // The agent answers its own commands.
  at_prompt(term, 5);
  term.line("/status");
  expect_shown(term, "Session status");
  expect_shown(term, "Provider: openai");
  // The first Tab completes the common part, the second lists the candidates.
  at_prompt(term, 6);
  term.type("/mo");
  term.key("Tab");
  term.key("Tab");
  expect_shown(term, "/model");
  EXPECT_TRUE(term.wait_for("/mode ")) << term.screen();
  term.key("C-u");
  term.line("/exit");
  ASSERT_TRUE(term.wait_for_exit()) << term.screen();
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
  TmuxDriver term(root(), {}, env({{"TOVAN_MODE", "approve"}}));
  expect_shown(term, "tovan is ready");
  at_prompt(term, 1);
  term.line("run something");
  expect_shown(term, "Tovan would like to call the above tool, do you allow?");
  // Cancel is the last of Allow, Always Allow, Deny and Cancel.
  for (int i = 0; i < 3; ++i) term.key("Down");
  term.key("Enter");
  expect_shown(term, "Tool call cancelled. Returning to chat...");
  at_prompt(term, 2);

  // Ctrl+C while the reply stalls ends the turn and the prompt says so.
  term.line("and now?");
  for (int i = 0; i < 200 && completions() < 2; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(completions(), 2u) << term.screen();
  term.key("C-c");
  expect_shown(term, "Yes \xE2\x80\x94 what would you like me to do?");
  expect_shown(term, "Interrupted, what should tovan work on instead?");

  at_prompt(term, 3);
  term.paste("first line\nsecond line\nthird line");
  expect_shown(term, "[Pasted 3 lines #1]");
  term.key("C-u");
  term.line("/exit");
  EXPECT_TRUE(term.wait_for_exit()) << term.screen();
}

TEST_F(InteractiveSession, ResumingAForkLeavesTheSourceSessionAsItWas) {
  script(answer("first answer"));
  script(answer("second answer"));
  {
    TmuxDriver term(root(), {}, env());
    expect_shown(term, "tovan is ready");
    at_prompt(term, 1);
    term.line("hello");
    expect_shown(term, "first answer");
    expect_shown(term, "\xE2\x8F\xB1");  // the turn has ended
    at_prompt(term, 2);
    term.line("/exit");
    ASSERT_TRUE(term.wait_for_exit()) << term.screen();
  }
  const auto before = tovan({"session", "list", "--format", "json"}).stdout_text;
  {
    TmuxDriver term(root(), {"session", "--resume", "--fork"}, env());
    expect_shown(term, "tovan is ready");
    at_prompt(term, 1);
    term.line("more");
    expect_shown(term, "second answer");
    expect_shown(term, "\xE2\x8F\xB1");
    at_prompt(term, 2);
    term.line("/exit");
    ASSERT_TRUE(term.wait_for_exit()) << term.screen();
  }
  const auto after = tovan({"session", "list", "--format", "json"}).stdout_text;
  // Two sessions now; the first keeps its two messages while the copy has four.
  static const std::regex count("\"message_count\":(\\d+)");
  std::vector<std::string> counts;
  for (std::sregex_iterator it(after.begin(), after.end(), count), end; it != end; ++it) counts.push_back((*it)[1]);
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<std::string>{"2", "4"})) << before << "\n---\n" << after;
}

}  // namespace
}  // namespace tovan::cli::testing
