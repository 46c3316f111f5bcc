// A reply through the installed state machine, end to end: the real operations over a
// real session store, with a scripted model.

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent_state_machine/build_operations.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent::state_machine {
namespace {

// Checks both sides of one exchange: what the reply stream yields and what the session store holds
// afterwards.
TEST(StateMachineReply, AnswersAndStoresTheModelsReply) {
  auto folder = os::TempFolder::create().value();
  ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
  // Created after the environment change, since setenv must not race with worker threads that read
  // the environment.
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  auto storage = session::SessionStorage::create(folder.path() / "data").value();
  auto sessions = std::make_shared<session::SessionManager>(storage);
  auto provider = std::make_shared<provider_testing::ScriptedProvider>();
  // One scripted answer for the single model request that the last check expects.
  provider->push_text("hello from the model");
  install_state_machine();
  auto agent = Agent::create({.sessions = sessions, .session_naming_disabled = true});
  auto id = runtime.block_on(sessions->create_session(folder.path(), "t", session::SessionType::User,
                                                      provider::TovanMode::Auto))
                .value()
                .id;
  ASSERT_TRUE(runtime.block_on(agent->update_provider(provider, provider::ModelConfig::for_model("scripted-model"), id)));

  struct Run {
    std::vector<std::string> texts;
    std::optional<Error> error;
  };
  // Agent and session id are parameters instead of captures because a coroutine copies its
  // parameters into its frame, while captures stay in the lambda object.
  auto run = runtime.block_on([](std::shared_ptr<Agent> a, std::string session) -> async::Task<Result<Run>> {
    SessionConfig config{.id = session};
    auto message = conversation::Message::user().with_text("hi");
    auto stream = co_await a->reply(std::move(message), std::move(config), {}, true);
    if (!stream) {
      co_return std::unexpected(stream.error());
    }
    Run out;
    while (true) {
      auto item = co_await stream->next();
      // An empty item marks the end of the stream.
      if (!item) {
        break;
      }
      // An error item does not stop the loop: the stream is drained, the last error is kept, and
      // the test fails on it below.
      if (!*item) {
        out.error = item->error();
        continue;
      }
      if (const auto* m = message_of(**item)) {
        out.texts.push_back(m->as_concat_text());
      }
    }
    co_return out;
  }(agent, id));
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_FALSE(run->error) << run->error->message();
  // Contains, not equality, so other messages in the stream do not break the test.
  EXPECT_THAT(run->texts, ::testing::Contains("hello from the model"));
  auto stored = runtime.block_on(sessions->get_session(id, true)).value().conversation.value();
  // At least two messages are needed for front and back to be different ones: the user's prompt
  // and the model's reply.
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(stored.front().as_concat_text(), "hi");
  EXPECT_EQ(stored.back().as_concat_text(), "hello from the model");
  EXPECT_EQ(provider->request_count(), 1u);
}

}  // namespace
}  // namespace tovan::agent::state_machine
