#pragma once
// A state-machine step against a real SQLite session store in a temporary folder: the
// store, a runtime to run coroutines on, the reply's event channel and the prices of one
// custom provider ("p", model "m": 3.0 in, 15.0 out per million tokens).

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include <tovan/async/runtime.hpp>
#include <tovan/canonical_cost/canonical_cost.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine/machine.hpp>

#include "store_fixture.hpp"

namespace tovan::state_machine::testing {

namespace conv = tovan::conversation;

// The configuration folder of this process moves under a private temporary root, where
// the custom provider file with the test prices lives.
inline std::filesystem::path test_root() {
  return std::filesystem::temp_directory_path() / fmt::format("tovan-sm-session-test-{}", ::getpid());
}

struct RemoveTestRoot : ::testing::Environment {
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(test_root(), ec);
  }
};

[[maybe_unused]] inline auto* const remove_test_root = ::testing::AddGlobalTestEnvironment(new RemoveTestRoot);

inline void use_test_prices() {
  static const bool done = [] {
    auto base = test_root();
    std::filesystem::create_directories(base);
    ::setenv("TOVAN_PATH_ROOT", base.c_str(), 1);
    auto path = provider_registry::custom_provider_file_path("p").value();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"name":"p","engine":"openai","display_name":"P","base_url":"u","models":[)"
                           R"({"name":"m","context_limit":1000,"input_token_cost":0.000003,"output_token_cost":0.000015},)"
                           R"({"name":"half","context_limit":1000,"input_token_cost":0.000003}]})";
    return true;
  }();
  (void)done;
}

class StepTest : public tovan::session::testing::StoreTest {
public:
  void SetUp() override {
    StoreTest::SetUp();
    use_test_prices();
    manager = std::make_shared<tovan::session::SessionManager>(open_store());
    session_id = make_session().id;
    auto [tx, rx] = async::make_channel<StreamItem>(256);
    sender = std::move(tx);
    receiver = std::move(rx);
  }

  void set_provider(std::optional<std::string> name) {
    auto update = manager->update_session(session_id).provider_name(std::move(name));
    ASSERT_TRUE(runtime.block_on(std::move(update).apply()));
  }

  tovan::session_record::Session load() {
    auto s = runtime.block_on(manager->get_session(session_id, true));
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : tovan::session_record::Session{};
  }

  void add(Message m) { ASSERT_TRUE(runtime.block_on(manager->add_message(session_id, std::move(m)))); }

  StepContext context() const { return StepContext(sender, cancel.token()); }

  // The events sent so far.
  std::vector<reply_stream::AgentEvent> events() {
    std::vector<reply_stream::AgentEvent> out;
    while (auto item = receiver.try_receive()) {
      EXPECT_TRUE(*item);
      if (*item) {
        out.push_back(std::move(**item));
      }
    }
    return out;
  }

  static Message assistant(std::string text) { return Message::assistant().with_text(std::move(text)); }
  static Message user(std::string text) { return Message::user().with_text(std::move(text)); }

  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  std::shared_ptr<tovan::session::SessionManager> manager;
  std::string session_id;
  async::CancellationSource cancel;
  async::Sender<StreamItem> sender;
  async::Receiver<StreamItem> receiver;
};

}  // namespace tovan::state_machine::testing
