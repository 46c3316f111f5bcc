// A reply through the installed state machine, end to end: the real operations over a
// real session store, with a scripted model.

#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent_state_machine/build_operations.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// What is left of a reply once its stream has been read to the end. There is one text per message
// event, in order, and only the last error item is kept.
struct ReplyOutcome {
  std::vector<std::string> texts;
  std::vector<std::string> failures;  // the texts of the error items shown
  std::optional<Error> error;
};

class StateMachineReply : public ::testing::Test {
protected:
  // The members below are built before this body runs, so the variable is set after the agent
  // exists but before any session is made or reply is started.
  StateMachineReply() {
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    install_state_machine();
  }

  // A fresh session with the scripted model installed for it.
  std::string new_session() {
    auto id = runtime.block_on(sessions->create_session(folder.path(), "t", session_record::SessionType::User,
                                                        provider::TovanMode::Auto))
                  .value()
                  .id;
    // The model is installed per session id, so each new session needs this call. All sessions of
    // a test share one scripted provider, hence one queue of answers and one request count.
    EXPECT_TRUE(runtime.block_on(agent->update_provider(provider, provider::ModelConfig::for_model("scripted-model"), id)));
    return id;
  }

  // The two levels of failure are kept apart: the outer Result fails when the reply could not
  // start, while an error met in the running stream lands in ReplyOutcome::error. Tests therefore
  // check run before run->error.
  Result<ReplyOutcome> reply(const std::string& session, std::string text, async::CancellationToken cancel = {}) {
    // The lambda captures nothing and takes its inputs by value, because a coroutine's parameters
    // live in its frame while captures would live in the closure object.
    return runtime.block_on([](std::shared_ptr<agent::Agent> a, std::string id, std::string text,
                               async::CancellationToken cancel) -> async::Task<Result<ReplyOutcome>> {
      agent::SessionConfig config{.id = id};
      auto message = conversation::Message::user().with_text(std::move(text));
      TOVAN_CO_TRY(auto stream, co_await a->reply(std::move(message), std::move(config), std::move(cancel), true));
      ReplyOutcome out;
      while (true) {
        auto item = co_await stream.next();
        if (!item) {
          break;
        }
        // An error item does not stop the loop. Reading goes on until the stream reports its end,
        // and a later error would replace this one.
        if (!*item) {
          out.error = item->error();
          continue;
        }
        if (const auto* m = reply_stream::message_of(**item)) {
          out.texts.push_back(m->as_concat_text());
          // A failure can also arrive as content inside an ordinary message. It is collected apart
          // from the text, so a test can tell it from an error item.
          for (const auto& c : m->content) {
            if (const auto* e = std::get_if<conversation::ErrorContent>(&c)) out.failures.push_back(e->message);
          }
        }
      }
      co_return out;
    }(agent, session, std::move(text), std::move(cancel)));
  }

  std::vector<conversation::Message> stored(const std::string& id) {
    return runtime.block_on(sessions->get_session(id, true)).value().conversation.value();
  }

  // Members are destroyed in reverse order: the agent goes first, while the runtime still exists,
  // and the folder goes last, after the session store that was created inside it.
  os::TempFolder folder = os::TempFolder::create().value();
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  std::shared_ptr<session::SessionManager> sessions =
      std::make_shared<session::SessionManager>(session::SessionStorage::create(folder.path() / "data").value());
  std::shared_ptr<provider_testing::ScriptedProvider> provider = std::make_shared<provider_testing::ScriptedProvider>();
  // The tests count requests and script one answer for each expected call, so session naming is
  // kept out of the run.
  std::shared_ptr<agent::Agent> agent = agent::Agent::create({.sessions = sessions, .session_naming_disabled = true});
};

TEST_F(StateMachineReply, AnswersAndStoresTheModelsReply) {
  provider->push_text("hello from the model");
  auto id = new_session();
  auto run = reply(id, "hi");
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_FALSE(run->error) << run->error->message();
  // Contains rather than an exact list, because the stream may show other messages besides the
  // model's text.
  EXPECT_THAT(run->texts, Contains("hello from the model"));
  auto messages = stored(id);
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages.front().as_concat_text(), "hi");
  EXPECT_EQ(messages.back().as_concat_text(), "hello from the model");
  EXPECT_EQ(provider->request_count(), 1u);
}

// A request the provider refuses outright (as an HTTP status before any stream) is
// answered with the provider's failure, and the session takes the next prompt.
TEST_F(StateMachineReply, ARefusedRequestIsAnsweredAndTheNextPromptGoesOn) {
  // Order matters in the script: a second try of the refused request within the first turn would
  // take "answered" and leave nothing for the next prompt.
  provider->set_skip_stream_retry(true);
  provider->push_refusal(provider::ProviderError::request_failed("bad request"));
  provider->push_text("answered");
  auto id = new_session();
  auto refused = reply(id, "q");
  // The refusal does not make the reply itself fail. The stream starts, and the provider's failure
  // is read from an error content in one of its messages.
  ASSERT_TRUE(refused) << refused.error().message();
  ASSERT_EQ(refused->failures.size(), 1u);
  EXPECT_THAT(refused->failures[0], HasSubstr("bad request"));
  auto again = reply(id, "again");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_THAT(again->texts, Contains("answered"));
  // Two answers were scripted and none is left, so each prompt used up one.
  EXPECT_EQ(provider->answers_left(), 0u);
}

// A provider that took the request and then stalls holds the turn only until the user
// cancels, and nothing of its answer is shown or stored; a slow answer is only late.
TEST_F(StateMachineReply, AStalledProviderIsLeftWhenTheTurnIsCancelled) {
  // No delay is given here, so the item stays held. The push further down passes 100 ms, and its
  // item does arrive.
  provider->push_held({provider_testing::text_item("too late")}, 0);
  auto id = new_session();
  async::CancellationSource cancel;
  // reply() blocks the test's thread, so the cancel has to come from another one. That thread
  // first waits until the provider has counted a request, which makes sure that a call already
  // under way is cancelled.
  std::thread user([&] {
    while (provider->request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The extra pause gives the turn time to settle into waiting for the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.cancel();
  });
  auto run = reply(id, "wait", cancel.token());
  user.join();
  // Cancelling ends the stream early but is not reported as a failure to start.
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_THAT(run->texts, Not(Contains("too late")));
  EXPECT_EQ(provider->request_count(), 1u);
  for (const auto& m : stored(id)) {
    EXPECT_NE(m.as_concat_text(), "too late");
  }

  // The counterpart without a cancel: the answer is held for 100 ms and must still be shown, so
  // slowness alone does not end a turn.
  provider->push_held({provider_testing::text_item("slow answer")}, 0, std::chrono::milliseconds(100));
  auto slow = reply(new_session(), "wait");
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_FALSE(slow->error) << slow->error->message();
  EXPECT_THAT(slow->texts, Contains("slow answer"));
}

}  // namespace
}  // namespace tovan::agent_state_machine
