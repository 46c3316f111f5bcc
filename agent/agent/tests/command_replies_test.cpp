/*
 * Whole replies are run against an agent whose command handler is a scripted lambda, one test for
 * each way a command can end: answered, failed or turned into a prompt. Every test looks at the
 * same places: the texts shown in the stream, the messages left in the session store and the
 * number of requests that reached the scripted provider. Together these tell whether the model was
 * asked and who may see what was kept.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

class CommandReplies : public AgentFixture {
protected:
  // "/fail" fails, "/expand" becomes a prompt, any other "/..." or the compact phrase
  // answers by itself; everything else is no command.
  std::shared_ptr<Agent> make_commanding_agent() {
    AgentOptions options;
    // The result carries the outcome: an error is a failed command, a user message is a prompt for
    // the model, an assistant message is the finished answer, and an empty optional means the text
    // was no command.
    options.commands = [](std::string text, std::string) -> async::Task<Result<std::optional<conversation::Message>>> {
      if (text == "/fail") {
        co_return std::unexpected(Error("unknown command /fail"));
      }
      if (text == "/expand") {
        co_return std::optional<conversation::Message>(conversation::Message::user().with_text("Expanded prompt"));
      }
      // A slash counts anywhere in the text, so the padded "  /compact  " is answered too. Both
      // spellings of "please" are answered as well, which leaves the history event as the one
      // difference between those two cases.
      if (text.find('/') != std::string::npos || text.starts_with("Please") || text.starts_with("please")) {
        co_return std::optional<conversation::Message>(conversation::Message::assistant().with_text("Command done."));
      }
      co_return std::optional<conversation::Message>();
    };
    return make_agent(std::move(options));
  }

  static std::size_t history_events(const ReplyRun& run) {
    return static_cast<std::size_t>(std::count_if(run.events.begin(), run.events.end(), [](const reply_stream::AgentEvent& e) {
      return std::holds_alternative<reply_stream::HistoryReplaced>(e);
    }));
  }
};

TEST_F(CommandReplies, AnsweredCommandsAreStoredForTheUserOnly) {
  auto agent = make_commanding_agent();
  struct Case {
    std::string text;
    bool history_changed;
  };
  // The phrase is matched with its capital: "Please compact this conversation" brings a history
  // event, the lower-case line is answered without one.
  for (const auto& c : {Case{"  /compact  ", true}, Case{"/clear", true}, Case{"/summarize", true},
                        Case{"Please compact this conversation", true},
                        Case{"please compact this conversation", false}, Case{"/help", false}}) {
    SCOPED_TRACE(c.text);
    auto id = new_session();
    auto run = reply(agent, {.id = id}, c.text);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.error) << run.error->message();
    EXPECT_THAT(shown_texts(run), ElementsAre(c.text, "Command done."));
    for (const auto& event : run.events) {
      if (const auto* shown = std::get_if<reply_stream::MessageEvent>(&event)) EXPECT_FALSE(shown->failure);
    }
    auto messages = stored(id);
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) {
      EXPECT_TRUE(m.metadata.user_visible);
      EXPECT_FALSE(m.metadata.agent_visible);
    }
    ASSERT_EQ(history_events(run), c.history_changed ? 1u : 0u);
    // Reading the last event with std::get also pins the order, since it throws if anything
    // follows the history. The two messages are the typed line and its answer.
    if (c.history_changed) {
      // The history shown afterwards is the one read back from the store.
      EXPECT_EQ(std::get<reply_stream::HistoryReplaced>(run.events.back()).messages.size(), 2u);
    }
  }
  // No answer was queued for the provider, and the count spans all six cases.
  EXPECT_EQ(provider->request_count(), 0u);
}

TEST_F(CommandReplies, FailedCommandIsShownOnceAndNotStored) {
  auto agent = make_commanding_agent();
  auto id = new_session();
  auto run = reply(agent, {.id = id}, "/fail");
  // The entry itself succeeds and the stream has no error item: a failed command arrives as an
  // ordinary message event that carries the failure text.
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.error);
  EXPECT_THAT(shown_texts(run), ElementsAre("unknown command /fail"));
  // Marked as a failure, for a run without a terminal to end on.
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(std::get<reply_stream::MessageEvent>(run.events[0]).failure, "unknown command /fail");
  EXPECT_TRUE(stored(id).empty());
  EXPECT_EQ(provider->request_count(), 0u);
}

TEST_F(CommandReplies, PromptCommandSendsTheExpansionToTheModelAndKeepsTheLineForTheUser) {
  auto agent = make_commanding_agent();
  auto id = new_session();
  // The answer has to be queued before the reply starts, because the model is asked while the
  // reply runs.
  provider->push_text("Answered.");
  auto run = reply(agent, {.id = id}, "/expand");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_THAT(shown_texts(run), ElementsAre("Answered."));

  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> sent;
  for (const auto& m : requests[0].messages) {
    if (m.role == conversation::Role::User) {
      sent.push_back(m.as_concat_text());
    }
  }
  // The hidden turn context rides in the same user message.
  EXPECT_THAT(sent, ElementsAre(::testing::StartsWith("Expanded prompt\n<turn-context>")));

  auto messages = stored(id);
  // Only the first two messages are pinned, as the model's turn may add more after them. The typed
  // line comes first, and the two have opposite visibility, so the user sees "/expand" and the
  // model sees the expansion.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0].as_concat_text(), "/expand");
  EXPECT_FALSE(messages[0].metadata.agent_visible);
  EXPECT_TRUE(messages[0].metadata.user_visible);
  EXPECT_EQ(messages[1].as_concat_text(), "Expanded prompt");
  EXPECT_TRUE(messages[1].metadata.agent_visible);
  EXPECT_FALSE(messages[1].metadata.user_visible);
}

}  // namespace
}  // namespace tovan::agent::testing
