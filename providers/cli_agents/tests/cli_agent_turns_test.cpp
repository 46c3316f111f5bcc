// Turns on the provider objects against small sh fakes of the agents' programs: later
// turns of one provider, and what an abandoned turn leaves behind.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "tovan/async/task.hpp"
#include "tovan/cli_agents/codex_provider.hpp"
#include "tovan/cli_agents/cursor_agent_provider.hpp"
#include "tovan/cli_agents/gemini_cli_provider.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli_agents {
namespace {

using conversation::Message;
using loopback::run_task;

// Gone, or dead and waiting for whoever adopted it to reap it.
bool ended(int pid) {
  if (::kill(pid, 0) != 0) return true;
  const auto stat = [&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AgentTurns : public ::testing::Test {
protected:
  AgentTurns() : dir_(*os::TempFolder::create()) {}

  // A fake that records its arguments (one a line) and its input for each run, then runs `body`.
  AgentCommand fake(const std::string& body) {
    const auto script = dir_.path() / "agent";
    std::ofstream(script) << "#!/bin/sh\nn=$(ls " << dir_.path().string() << " | grep -c '^args')\n"
                          << "printf '%s\\n' \"$@\" > " << dir_.path().string() << "/args$n\n"
                          << "cat > " << dir_.path().string() << "/stdin$n\n"
                          << "echo $$ > " << dir_.path().string() << "/pid\n"
                          << body;
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return AgentCommand{script, {}, {}};
  }
  std::string recorded(const std::string& name) { return read_text(dir_.path() / name); }

  provider::ModelConfig model(std::string name) {
    provider::ModelConfig c;
    c.model_name = std::move(name);
    return c;
  }

  os::TempFolder dir_;
};

async::Task<std::expected<std::string, provider::ProviderError>> answer(provider::Provider& p,
                                                                          provider::ModelConfig config,
                                                                          std::string system, std::string user) {
  std::vector<Message> messages;
  messages.push_back(Message::user().with_text(std::move(user)));
  std::vector<provider::ToolDefinition> tools;
  TOVAN_CO_TRY(auto done, co_await p.complete(config, std::move(system), std::move(messages), std::move(tools)));
  co_return done.message.as_concat_text();
}

TEST_F(AgentTurns, GeminiResumesItsOwnSessionWithTheLastUserTextAlone) {
  GeminiCliProvider p(fake(R"(echo '{"type":"init","session_id":"g-7"}'
echo '{"type":"message","role":"assistant","content":"Hi"}'
echo '{"type":"result","stats":{"input_tokens":100,"output_tokens":20,"total_tokens":120}}'
)"));
  auto first = run_task(answer(p, model("gemini-2.5-pro"), "Sys\n\n# Extensions\nx", "one"));
  ASSERT_TRUE(first) << first.error().details;
  EXPECT_EQ(*first, "Hi");
  EXPECT_EQ(recorded("args0"), "-m\ngemini-2.5-pro\n--output-format\nstream-json\n--yolo\n");
  EXPECT_EQ(recorded("stdin0"), "Sys\n\none");
  EXPECT_EQ(p.cli_session_id(), "g-7");
  auto second = run_task(answer(p, model("gemini-2.5-pro"), "Sys", "two"));
  ASSERT_TRUE(second) << second.error().details;
  EXPECT_EQ(recorded("args1"), "-m\ngemini-2.5-pro\n-r\ng-7\n--output-format\nstream-json\n--yolo\n");
  EXPECT_EQ(recorded("stdin1"), "two");
}

TEST_F(AgentTurns, CursorModelsComeFromTheProgramElseTheKnownList) {
  CursorAgentProvider p(fake(R"([ "$1" = models ] && exit 1
[ "$1" = --list-models ] && echo 'composer-2-fast - quick'
)"));
  auto listed = run_task(p.fetch_supported_models());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{"auto", "composer-2-fast"}));
  EXPECT_EQ(recorded("args0"), "models\n");
  EXPECT_EQ(recorded("args1"), "--list-models\n");
  CursorAgentProvider missing(AgentCommand{dir_.path() / "no-such-agent", {}, {}});
  auto fallback = run_task(missing.fetch_supported_models());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, (std::vector<std::string>{"auto", "composer-2", "composer-2-fast", "composer-2.5", "composer-2.5-fast"}));
}

// A program that is gone by the time of the turn: each kind's own spawn text.
TEST_F(AgentTurns, AProgramThatCannotStartIsTheSpawnError) {
  const auto gone = dir_.path() / "gone";
  GeminiCliProvider gemini(AgentCommand{gone, {}, {}});
  CodexProvider codex(CodexSettings{AgentCommand{gone, {}, {}}, {}, false, {}, dir_.path() / "images"});
  CursorAgentProvider cursor(AgentCommand{gone, {}, {}});
  struct Case {
    provider::Provider* p;
    std::string starts;
    std::string ends;
  };
  const Case cases[] = {
      {&gemini, "Failed to spawn Gemini CLI command '" + gone.string() + "': ",
       ". Make sure the Gemini CLI is installed and available in the configured search paths."},
      {&codex, "Failed to spawn Codex CLI command '\"" + gone.string() + "\"': ",
       ". Make sure the Codex CLI is installed (npm i -g @openai/codex) and available in the configured search paths."},
      {&cursor, "Failed to spawn cursor-agent CLI command '" + gone.string() + "': ",
       "or set CURSOR_AGENT_COMMAND in your config to the correct path."},
  };
  for (const auto& c : cases) {
    auto r = run_task(answer(*c.p, model("m"), "", "hi"));
    ASSERT_FALSE(r) << c.p->get_name();
    EXPECT_TRUE(r.error().details.starts_with(c.starts)) << r.error().details;
    EXPECT_TRUE(r.error().details.ends_with(c.ends)) << r.error().details;
  }
}

// A stalled agent: giving up on the turn kills the agent's whole process group at once.
TEST_F(AgentTurns, AnAbandonedTurnLeavesNoAgentRunning) {
  using namespace boost::asio::experimental::awaitable_operators;
  const std::string stall = "sleep 300 &\necho $! > " + dir_.path().string() + "/grandchild.new\nmv " +
                            dir_.path().string() + "/grandchild.new " + dir_.path().string() + "/grandchild\nwait\n";
  GeminiCliProvider gemini(fake(stall));
  CodexSettings codex_settings{fake(stall), {}, false, {}, dir_.path() / "images"};
  CodexProvider codex(codex_settings);
  CursorAgentProvider cursor(fake(stall));
  for (provider::Provider* p : std::initializer_list<provider::Provider*>{&gemini, &codex, &cursor}) {
    std::filesystem::remove(dir_.path() / "grandchild");
    auto abandoned = run_task([](provider::Provider& p, provider::ModelConfig c,
                                 std::filesystem::path marker) -> async::Task<bool> {
      // Given up on once the agent is plainly stuck: its helper is running.
      auto stuck = [](std::filesystem::path marker) -> async::Task<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
          timer.expires_after(std::chrono::milliseconds(20));
          co_await timer.async_wait(boost::asio::use_awaitable);
        }
      };
      auto r = co_await (answer(p, c, "", "hi") || stuck(marker));
      co_return r.index() == 1;
    }(*p, model("m"), dir_.path() / "grandchild"));
    EXPECT_TRUE(abandoned) << p->get_name();
    const auto pid = std::stoi(recorded("pid"));
    const auto grandchild = std::stoi(recorded("grandchild"));
    // The group was killed and reaped when the turn let go of it.
    EXPECT_TRUE(ended(pid)) << p->get_name();
    for (int i = 0; i < 50 && !ended(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(ended(grandchild)) << p->get_name();
  }
}

}  // namespace
}  // namespace tovan::cli_agents
