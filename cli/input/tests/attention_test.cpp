/*
 * Checks the terminal bell and the offer to open a top-up link, with console output captured in
 * strings and the question and the browser scripted. Each test installs its captured console
 * before calling the code, because both the output stream and the terminal flag come from there.
 * The set passed to offer_top_up_link stands for one turn and carries what was already offered
 * from call to call.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <tovan/config/config.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/terminal_prompts.hpp>

#include "tovan/input/attention.hpp"

namespace tovan::input {
namespace {

using conversation::Json;
using conversation::MessageContent;
using conversation::SystemNotificationContent;
using conversation::SystemNotificationType;

// The console holds pointers to this object's own streams. The object must therefore outlive every
// use of that console, and must not be moved, since the pointers would still lead to the source.
struct Captured {
  explicit Captured(bool tty) {
    console = output::process_console();
    console.out = &out;
    console.err = &err;
    console.out_is_tty = tty;
  }
  std::ostringstream out;
  std::ostringstream err;
  output::Console console;
};

TEST(RingBell, OnlyWhenEnabledAndOnATerminal) {
  auto folder = os::TempFolder::create().value();
  struct Case {
    const char* setting;
    bool tty;
    std::string written;
  };
  // The null setting leaves the variable out of the environment, so the last case shows that the
  // bell is off by default. "true" without a terminal shows that the setting alone is not enough.
  const Case cases[] = {{"true", true, "\a"}, {"true", false, ""}, {"false", true, ""}, {nullptr, true, ""}};
  for (const auto& c : cases) {
    os::MapEnvironment env;
    if (c.setting) env.set("TOVAN_CLI_BELL", c.setting);
    auto config = config::Config::for_folder(folder.path(), env);
    Captured captured(c.tty);
    // Declared after captured, so it is destroyed first, while the streams still exist.
    output::ScopedConsole scoped(captured.console);
    ring_bell(*config);
    // Streaming a null char pointer is undefined, so the unset case prints a word instead.
    EXPECT_EQ(captured.out.str(), c.written) << (c.setting ? c.setting : "unset") << " tty=" << c.tty;
  }
}

// Answers the yes/no question from a script and counts the questions.
class ScriptedPrompts final : public output::TerminalPrompts {
public:
  bool answer = true;
  int asked = 0;
  std::string question;
  std::expected<bool, output::PromptError> confirm(std::string_view q, bool default_yes) override {
    ++asked;
    question = q;
    // Checked on each question: the offer has to pass no as the default answer.
    EXPECT_FALSE(default_yes);
    return answer;
  }
  std::expected<std::size_t, output::PromptError> select(std::string_view, const std::vector<output::ChoiceEntry>&,
                                                         std::size_t) override {
    // There is no scripted choice for a list question, so it comes back as interrupted.
    return std::unexpected(output::PromptError{.interrupted = true, .message = {}});
  }
  std::expected<std::vector<std::size_t>, output::PromptError> multi_select(
      std::string_view, const std::vector<output::ChoiceEntry>&) override {
    return std::unexpected(output::PromptError{.interrupted = true, .message = {}});
  }
};

// Puts a text part before the notification, so the code under test has to look past the first
// item. An empty optional gives a notification without data.
std::vector<MessageContent> credits(std::optional<Json> data) {
  return {conversation::TextContent{.text = "out of credits"},
          SystemNotificationContent{.notification_type = SystemNotificationType::CreditsExhausted,
                                    .msg = "credits",
                                    .data = std::move(data)}};
}

// Four calls lead to three questions: a is asked, its repeat in the same turn is skipped, b is new
// to the turn, and a is asked again because next_turn starts empty.
TEST(TopUpOffer, OncePerAddressAndTurn) {
  Captured captured(true);
  output::ScopedConsole scoped(captured.console);
  ScriptedPrompts prompts;
  std::vector<std::string> opened;
  TopUpServices services{.prompts = &prompts, .open_browser = [&](const std::string& url) {
                           opened.push_back(url);
                           return true;
                         }};

  std::set<std::string> turn;
  const auto a = credits(Json{{"top_up_url", "https://pay/a"}});
  offer_top_up_link(a, true, turn, services);
  offer_top_up_link(a, true, turn, services);
  offer_top_up_link(credits(Json{{"top_up_url", "https://pay/b"}}), true, turn, services);
  std::set<std::string> next_turn;
  offer_top_up_link(a, true, next_turn, services);

  EXPECT_EQ(prompts.asked, 3);
  EXPECT_EQ(prompts.question, "Open the top-up URL in your browser?");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://pay/a", "https://pay/b", "https://pay/a"}));
}

// Each call lacks one condition: the address is missing, is not a string, has no data around it,
// the second argument is false, or the output is no terminal. The set must stay empty too, so a
// skipped offer does not record its address as offered.
TEST(TopUpOffer, NothingToOffer) {
  ScriptedPrompts prompts;
  TopUpServices services{.prompts = &prompts, .open_browser = [](const std::string&) { return true; }};
  std::set<std::string> turn;
  {
    Captured captured(true);
    output::ScopedConsole scoped(captured.console);
    offer_top_up_link(credits(Json{{"other", 1}}), true, turn, services);
    offer_top_up_link(credits(Json{{"top_up_url", 5}}), true, turn, services);
    offer_top_up_link(credits(std::nullopt), true, turn, services);
    offer_top_up_link(credits(Json{{"top_up_url", "https://pay"}}), false, turn, services);
  }
  {
    Captured captured(false);
    output::ScopedConsole scoped(captured.console);
    offer_top_up_link(credits(Json{{"top_up_url", "https://pay"}}), true, turn, services);
  }
  EXPECT_EQ(prompts.asked, 0);
  EXPECT_TRUE(turn.empty());
}

TEST(TopUpOffer, DeclinedOrFailedBrowser) {
  Captured captured(true);
  output::ScopedConsole scoped(captured.console);
  ScriptedPrompts prompts;
  int opens = 0;
  TopUpServices services{.prompts = &prompts, .open_browser = [&](const std::string&) {
                           ++opens;
                           return false;
                         }};
  // One set serves all three steps, so each step needs a new address; a repeated one would be
  // skipped without a question.
  std::set<std::string> turn;
  prompts.answer = false;
  offer_top_up_link(credits(Json{{"top_up_url", "https://pay/no"}}), true, turn, services);
  EXPECT_EQ(opens, 0);
  // Declining prints nothing; the hint to visit the URL belongs to a yes followed by a failed
  // open.
  EXPECT_EQ(captured.out.str(), "");

  prompts.answer = true;
  offer_top_up_link(credits(Json{{"top_up_url", "https://pay/yes"}}), true, turn, services);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(captured.out.str(), "Could not open browser automatically. Visit the URL above.\n");

  // The session's own notice printer takes the line when it is given.
  std::vector<std::string> notices;
  services.notice = [&](std::string_view text) { notices.emplace_back(text); };
  offer_top_up_link(credits(Json{{"top_up_url", "https://pay/again"}}), true, turn, services);
  // The notice gets the text without the line break that the console version ends with.
  EXPECT_EQ(notices, std::vector<std::string>{"Could not open browser automatically. Visit the URL above."});
}

}  // namespace
}  // namespace tovan::input
