/*
 * The small streams that answer a command are pulled to their end here, without an agent, and
 * their events compared in order. A real session store in a temporary folder backs the cases where
 * the history is read back. The tests run pull_all on the runtime, which gathers events and an
 * error item and then pulls once more to see that an ended stream stays ended.
 */
#include "tovan/agent/command_reply_streams.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "tovan/async/runtime.hpp"
#include "tovan/session/session_storage.hpp"

namespace tovan::agent {
namespace {

struct Pulled {
  std::vector<reply_stream::AgentEvent> events;
  std::optional<std::string> error;
  bool pulled_after_end_is_end = false;
};

async::Task<Pulled> pull_all(reply_stream::ReplyStream stream) {
  Pulled out;
  // Two layers are unpacked: an empty optional is the end of the stream, while a filled one holds
  // either an event or an error. After an error the loop goes on, so events that wrongly followed
  // it would show up in the counts.
  while (auto item = co_await stream.next()) {
    if (!*item) {
      out.error = item->error().message();
      continue;
    }
    out.events.push_back(std::move(**item));
  }
  auto again = co_await stream.next();
  out.pulled_after_end_is_end = !again.has_value();
  co_return out;
}

conversation::Message text_message(bool user, std::string text) {
  return (user ? conversation::Message::user() : conversation::Message::assistant()).with_text(std::move(text));
}

std::string text_of(const reply_stream::AgentEvent& e) {
  const conversation::Message* m = reply_stream::message_of(e);
  // Events without a message get a placeholder, so a wrong event kind fails the text comparison
  // instead of dereferencing null.
  return m ? m->as_concat_text() : "<not a message>";
}

class CommandReplyStreamsTest : public ::testing::Test {
protected:
  // The process id and the test name keep tests that run at the same time in separate folders.
  CommandReplyStreamsTest()
      : folder(std::filesystem::temp_directory_path() /
               ("tovan-command-streams-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    storage = session::SessionStorage::create(folder).value();
    sessions = std::make_shared<session::SessionManager>(storage);
  }
  // Members are destroyed after this body, so the runtime is stopped by hand before the folder it
  // may still be using is removed. The error code overload keeps a failed removal from throwing
  // out of the destructor.
  ~CommandReplyStreamsTest() override {
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  std::string stored_session_with(std::vector<conversation::Message> messages) {
    auto s = runtime.block_on(sessions->create_session(folder, "s", session_record::SessionType::User,
                                                       provider::TovanMode::Auto));
    EXPECT_TRUE(s.has_value());
    // Each add is waited for before the next, so the stored order is that of the vector.
    for (auto& m : messages) {
      EXPECT_TRUE(runtime.block_on(sessions->add_message(s->id, std::move(m))).has_value());
    }
    return s->id;
  }

  std::filesystem::path folder;
  async::Runtime runtime;
  std::shared_ptr<session::SessionStorage> storage;
  std::shared_ptr<session::SessionManager> sessions;
};

// The session id does not exist, yet no error comes: with the last argument false the stream has
// no need of the store.
TEST_F(CommandReplyStreamsTest, CommandWithoutHistoryChangeYieldsTwoMessages) {
  auto got = runtime.block_on(pull_all(command_reply_stream(runtime.executor(), text_message(true, "/prompts"),
                                                            text_message(false, "none"), "no-such-session", sessions,
                                                            false)));
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(text_of(got.events[0]), "/prompts");
  EXPECT_EQ(text_of(got.events[1]), "none");
  EXPECT_FALSE(got.error);
  EXPECT_TRUE(got.pulled_after_end_is_end);
}

TEST_F(CommandReplyStreamsTest, RewrittenHistoryIsReadBackAfterTheTwoMessages) {
  // Both messages are stored beforehand, as the stream does not store them itself. Were it to add
  // them, the history read back would hold four instead of two.
  const auto id = stored_session_with({text_message(true, "/compact"), text_message(false, "Compacted")});
  auto got = runtime.block_on(pull_all(command_reply_stream(runtime.executor(), text_message(true, "/compact"),
                                                            text_message(false, "Compacted"), id, sessions, true)));
  ASSERT_EQ(got.events.size(), 3u);
  const auto* replaced = std::get_if<reply_stream::HistoryReplaced>(&got.events[2]);
  ASSERT_NE(replaced, nullptr);
  ASSERT_EQ(replaced->messages.size(), 2u);
  EXPECT_EQ(replaced->messages[1].as_concat_text(), "Compacted");
  EXPECT_FALSE(got.error);
}

TEST_F(CommandReplyStreamsTest, AVanishedSessionEndsWithTheFetchError) {
  auto got = runtime.block_on(pull_all(command_reply_stream(runtime.executor(), text_message(true, "/clear"),
                                                            text_message(false, "Cleared"), "gone", sessions, true)));
  // The two messages still arrive before the failed read, so the user sees the command's answer
  // even when the history cannot follow.
  EXPECT_EQ(got.events.size(), 2u);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_TRUE(got.error->starts_with("Failed to fetch updated session: ")) << *got.error;
  EXPECT_TRUE(got.pulled_after_end_is_end);
}

TEST_F(CommandReplyStreamsTest, SingleAndQueuedStreams) {
  auto single = runtime.block_on(pull_all(single_message_stream(runtime.executor(), text_message(false, "oops"))));
  ASSERT_EQ(single.events.size(), 1u);
  EXPECT_EQ(text_of(single.events[0]), "oops");
  EXPECT_TRUE(single.pulled_after_end_is_end);

  std::vector<reply_stream::AgentEvent> queued{reply_stream::MessageEvent{text_message(true, "a")}, reply_stream::HistoryReplaced{},
                                 reply_stream::MessageEvent{text_message(false, "b")}};
  auto got = runtime.block_on(
      pull_all(queued_events_stream(runtime.executor(), std::move(queued), text_message(false, "refused"))));
  // Three queued events and the final message make four, with the final one last. An empty queue,
  // as further down, still yields that final message.
  ASSERT_EQ(got.events.size(), 4u);
  EXPECT_EQ(text_of(got.events[0]), "a");
  EXPECT_TRUE(std::holds_alternative<reply_stream::HistoryReplaced>(got.events[1]));
  EXPECT_EQ(text_of(got.events[3]), "refused");

  auto only_final = runtime.block_on(pull_all(queued_events_stream(runtime.executor(), {}, text_message(false, "x"))));
  ASSERT_EQ(only_final.events.size(), 1u);
  EXPECT_EQ(text_of(only_final.events[0]), "x");
}

}  // namespace
}  // namespace tovan::agent
