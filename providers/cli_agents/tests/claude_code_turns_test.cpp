// The claude-code provider against a stand-in claude program (fake_claude.sh): the command
// line per approval mode, the one process kept across turns, the permission hand-over,
// and a process that dies mid-turn.
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/async/task.hpp"
#include "tovan/cli_agents/claude_code_provider.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include "tovan/os/temp_file.hpp"

namespace tovan::cli_agents {
namespace {

using conversation::Message;
using provider::Json;
using provider::TovanMode;

// A file that does not exist reads as an empty string, so a missing record shows up as a failed
// comparison and not as an exception.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A newline at the end adds no empty line, so "a\nb\n" gives two entries, while empty lines in the
// middle are kept. If the last line has no newline, the oversized length passed to substr is cut
// to what is left.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

provider::ModelConfig model(std::string name) {
  provider::ModelConfig c;
  c.model_name = std::move(name);
  return c;
}

class ClaudeCodeTurns : public ::testing::Test {
protected:
  ClaudeCodeTurns() : dir_(*os::TempFolder::create()) { ::setenv("FAKE_RECORD", dir_.path().c_str(), 1); }
  ~ClaudeCodeTurns() override { ::unsetenv("FAKE_RECORD"); }

  // Runs one task on the test's own context, which outlives the providers' processes; the
  // process's standard error stays open, so the context never runs out of work by itself.
  template <class T>
  T run_task(async::Task<T> task) {
    // Stays empty if the task throws as well as if it runs out of time, so the exception below
    // covers both cases.
    std::optional<T> out;
    boost::asio::co_spawn(ctx_, std::move(task), [&](std::exception_ptr e, T value) {
      if (!e) out.emplace(std::move(value));
      ctx_.stop();
    });
    // The stop() of the task before leaves the context stopped; without a restart, the second
    // run_task of a test would return at once.
    ctx_.restart();
    // The limit turns a hanging process into a failed test.
    ctx_.run_for(std::chrono::seconds(30));
    if (!out) throw std::runtime_error("task did not finish in time");
    return std::move(*out);
  }

  std::unique_ptr<ClaudeCodeProvider> provider(TovanMode mode, bool with_mcp = false,
                                               std::filesystem::path program = TOVAN_SOURCE_DIR
                                               "/providers/cli_agents/tests/fake_claude.sh") {
    ClaudeCodeSettings s;
    // The fixed text returned by the last member is the session_id that the expected user lines
    // contain.
    s.command = AgentCommand{std::move(program), {}, [] { return std::string("session-9"); }};
    s.state_folder = dir_.path() / "state";
    // The mode is captured by value because the provider keeps this function after the helper has
    // returned.
    s.configured_mode = [mode] { return mode; };
    if (with_mcp) s.mcp_config = *os::TempFile::create(dir_.path(), "mcp-config-", ".json");
    return std::make_unique<ClaudeCodeProvider>(std::move(s));
  }
  std::string recorded(const char* what) const { return read_file(dir_.path() / what); }

  // The argument list with the system-prompt file's name made fixed.
  std::string arguments() const {
    auto args = lines_of(recorded("args"));
    // Temporary file names differ from run to run, so the value after either option is replaced.
    // Comparing i + 1 with the size keeps args[i + 1] in range and also works for an empty list,
    // where size() - 1 would wrap.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--system-prompt-file") args[i + 1] = "<prompt>";
      if (args[i] == "--mcp-config") args[i + 1] = "<mcp>";
    }
    std::string out;
    // Each argument is followed by a space, which is why the expected strings end in one.
    for (const auto& a : args) out += a + " ";
    return out;
  }

  os::TempFolder dir_;
  boost::asio::io_context ctx_;
};

// Sends two user messages and a system prompt with an extension section, so the tests can check
// that just the newest message goes out and that the section is cut off. The provider is passed by
// reference and has to live until run_task returns.
async::Task<provider::ProviderResult<provider::CompletedMessage>> turn(provider::Provider& p, std::string name,
                                                                          std::string user) {
  std::vector<Message> messages;
  messages.push_back(Message::user().with_text("earlier"));
  messages.push_back(Message::user().with_text(std::move(user)));
  std::vector<provider::ToolDefinition> tools;
  co_return co_await p.complete(model(std::move(name)), "System\n\n# Extensions\nx",
                                std::move(messages), std::move(tools));
}

// Approve and SmartApprove route permission questions over stdio and send an initialize request
// before the user line. Auto skips permissions, and Chat has neither option. The one case with an
// MCP file also expects the strict option next to it.
TEST_F(ClaudeCodeTurns, TheCommandLineFollowsTheApprovalMode) {
  const std::string base =
      "--input-format stream-json --output-format stream-json --verbose ";
  struct Case {
    TovanMode mode;
    bool mcp;
    std::string args;
    bool initialize;
  };
  const Case cases[] = {
      {TovanMode::Auto, false,
       base + "--include-partial-messages --system-prompt-file <prompt> --model m1 --dangerously-skip-permissions ", false},
      {TovanMode::Approve, true,
       base + "--mcp-config <mcp> --strict-mcp-config --include-partial-messages --system-prompt-file <prompt> --model m1 "
              "--permission-prompt-tool stdio ",
       true},
      {TovanMode::SmartApprove, false,
       base + "--include-partial-messages --system-prompt-file <prompt> --model m1 --permission-prompt-tool stdio ", true},
      {TovanMode::Chat, false, base + "--include-partial-messages --system-prompt-file <prompt> --model m1 ", false},
  };
  for (const auto& c : cases) {
    // Removes the record of the case before, so that its lines can't be counted in this one.
    std::filesystem::remove(dir_.path() / "input");
    auto p = provider(c.mode, c.mcp);
    auto done = run_task(turn(*p, "m1", "hello"));
    ASSERT_TRUE(done) << done.error().details;
    EXPECT_EQ(arguments(), c.args);
    const auto input = lines_of(recorded("input"));
    // Two lines are expected when an initialize request comes first, otherwise the user line
    // alone.
    ASSERT_EQ(input.size(), c.initialize ? 2u : 1u) << recorded("input");
    if (c.initialize) {
      EXPECT_EQ(input[0], R"({"type":"control_request","request_id":"req_0","request":{"subtype":"initialize"}})");
    }
    // The whole line is compared, which also shows that the message "earlier" was not sent.
    EXPECT_EQ(input.back(),
              R"({"type":"user","session_id":"session-9","message":{"role":"user","content":[{"type":"text","text":"Human: hello"}]}})");
    // Matters when the tests themselves run in an environment that has this variable: it must not
    // be passed on to the program.
    EXPECT_EQ(recorded("env").find("CLAUDECODE="), std::string::npos);
  }
}

// One process serves every turn: only the user line goes out, and a new model is switched to.
TEST_F(ClaudeCodeTurns, LaterTurnsReuseTheProcessAndSwitchTheModel) {
  auto p = provider(TovanMode::Auto);
  auto first = run_task(turn(*p, "m1", "one"));
  ASSERT_TRUE(first) << first.error().details;
  EXPECT_EQ(first->message.as_concat_text(), "Claude says hi");
  // The third number is the sum of the first two: 15 + 7 = 22.
  EXPECT_EQ(first->usage.usage, (conversation::Usage{15, 7, 22, 5, std::nullopt}));
  // Kept for comparison after the second turn; the same id then means that no new process was
  // started.
  const auto pid = recorded("pid");
  // The prompt file holds the system prompt without its extension section.
  std::string prompt_file;
  // One provider has run a turn in this folder, so a single file is expected and the order of the
  // listing doesn't matter.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "state" / "claude-code")) {
    prompt_file = e.path().string();
  }
  EXPECT_EQ(read_file(prompt_file), "System");
  // The mask leaves the nine permission bits and the three special ones; of these, just read and
  // write for the owner may be set, which is mode 0600.
  EXPECT_EQ(std::filesystem::status(prompt_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto second = run_task(turn(*p, "m2", "two"));
  ASSERT_TRUE(second) << second.error().details;
  EXPECT_EQ(recorded("pid"), pid);
  const auto input = lines_of(recorded("input"));
  // The lines are the first user message, the model switch and the second user message. The switch
  // has the id req_0 because Auto mode sends no initialize request that would have used that
  // number.
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(input[1], R"({"type":"control_request","request_id":"req_0","request":{"subtype":"set_model","model":"m2"}})");
  EXPECT_NE(input[2].find("Human: two"), std::string::npos);
  // Destroying the provider has to remove its prompt file.
  p.reset();
  EXPECT_FALSE(std::filesystem::exists(prompt_file));
}

TEST_F(ClaudeCodeTurns, ThePermissionDecisionGoesBackToTheProcess) {
  struct Case {
    conversation::Permission permission;
    std::string answer;
    bool ran;
  };
  const Case cases[] = {
      {conversation::Permission::AllowOnce,
       R"({"type":"control_response","response":{"subtype":"success","request_id":"perm-1","response":{"behavior":"allow","updatedInput":{"command":"ls"},"toolUseID":"tu-1"}}})",
       true},
      {conversation::Permission::DenyOnce,
       R"({"type":"control_response","response":{"subtype":"success","request_id":"perm-1","response":{"behavior":"deny","message":"User denied the tool call"}}})",
       false},
  };
  for (const auto& c : cases) {
    // Both records are cleared, since a "tool" file left by the allowed case would make the denied
    // case fail.
    std::filesystem::remove(dir_.path() / "input");
    std::filesystem::remove(dir_.path() / "tool");
    auto p = provider(TovanMode::Approve);
    // The provider and the permission are parameters, not captures: parameters are kept in the
    // coroutine itself, while captures live only as long as the lambda object.
    auto outcome = run_task([](ClaudeCodeProvider& p, conversation::Permission permission) -> async::Task<std::string> {
      std::vector<Message> messages;
      messages.push_back(Message::user().with_text("use the tool"));
      std::vector<provider::ToolDefinition> tools;
      auto stream = co_await p.stream(model("m1"), "", std::move(messages), std::move(tools));
      if (!stream) co_return "stream failed: " + stream.error().details;
      // The first item has to be the question. The stream stays open from here on and is read
      // further once the answer has been given.
      auto first = co_await (*stream)->next();
      if (!first || !*first || !(*first)->message) co_return "no confirmation";
      const auto& item = (*first)->message->content.at(0);
      const auto* action = std::get_if<conversation::ActionRequired>(&item);
      if (!action) co_return "not an action";
      const auto& asked = std::get<conversation::ToolConfirmation>(action->data);
      std::string seen = asked.id + " " + asked.tool_name + " " + provider::compact(asked.arguments);
      // An unknown id must be refused without using up the waiting question, which the next call
      // then answers. A second answer to the same id must be refused as well.
      if (co_await p.answer_permission_request("unknown", {})) co_return "unknown id taken";
      if (!co_await p.answer_permission_request("perm-1", {conversation::ConfirmationOrigin::Tool, permission})) {
        co_return "not waiting";
      }
      if (co_await p.answer_permission_request("perm-1", {})) co_return "answered twice";
      std::string text;
      std::optional<std::string> first_id;
      bool other_id = false;
      while (auto item = co_await (*stream)->next()) {
        if (!*item) co_return "error: " + item->error().details;
        if ((*item)->message) {
          text += (*item)->message->as_concat_text();
          // The text after the decision must belong to a new message, so its id has to differ from
          // the question's id and have 36 characters, the length of a UUID in text form. The last
          // message read decides the flag.
          other_id = (*item)->message->id && *(*item)->message->id != asked.id && (*item)->message->id->size() == 36;
        }
      }
      co_return seen + " | " + text + (other_id ? " | new id" : "");
    }(*p, c.permission));
    EXPECT_EQ(outcome, R"(perm-1 Bash {"command":"ls"} | after the answer | new id)");
    const auto input = lines_of(recorded("input"));
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(input.back(), c.answer);
    EXPECT_EQ(std::filesystem::exists(dir_.path() / "tool"), c.ran);
  }
}

// A turn given up while its question waits: the next turn refuses the question, reads the
// rest of the old answer away, and then gets its own.
TEST_F(ClaudeCodeTurns, AnAbandonedQuestionIsRefusedAndItsAnswerDrained) {
  auto p = provider(TovanMode::Approve);
  // The stream is a local of this coroutine and is destroyed when it returns, which leaves the
  // question unanswered while the process lives on in the provider.
  auto asked = run_task([](ClaudeCodeProvider& p) -> async::Task<bool> {
    std::vector<Message> messages;
    messages.push_back(Message::user().with_text("use the tool"));
    std::vector<provider::ToolDefinition> tools;
    auto stream = co_await p.stream(model("m1"), "", std::move(messages), std::move(tools));
    if (!stream) co_return false;
    auto first = co_await (*stream)->next();
    co_return first && *first && (*first)->message;
  }(*p));
  ASSERT_TRUE(asked);
  auto next = run_task(turn(*p, "m1", "hello"));
  ASSERT_TRUE(next) << next.error().details;
  // This is the reply to "hello". Had the rest of the old answer not been read away, its text
  // would turn up here.
  EXPECT_EQ(next->message.as_concat_text(), "Claude says hi");
  const auto input = lines_of(recorded("input"));
  // The four lines are the initialize request, the first user message, the refusal of the old
  // question and the new user message.
  ASSERT_EQ(input.size(), 4u) << recorded("input");
  EXPECT_EQ(input[2],
            R"({"type":"control_response","response":{"subtype":"success","request_id":"perm-1","response":{"behavior":"deny","message":"Stream cancelled"}}})");
  EXPECT_NE(input[3].find("Human: hello"), std::string::npos);
  // The refusal has settled the question, so a late answer finds nothing waiting.
  EXPECT_FALSE(run_task(p->answer_permission_request("perm-1", {})));
}

// The listing runs a process of its own with the bare stream-json options.
TEST_F(ClaudeCodeTurns, ModelsAreAskedOfTheProgram) {
  // The provider has an MCP file, yet the arguments compared below must not mention it.
  auto p = provider(TovanMode::Auto, true);
  auto models = run_task(p->fetch_supported_models());
  ASSERT_TRUE(models) << models.error().details;
  EXPECT_EQ(*models, (std::vector<std::string>{"default", "opus"}));
  // The raw record is compared here because this command line has no temporary file names to
  // replace.
  EXPECT_EQ(recorded("args"), "--input-format\nstream-json\n--output-format\nstream-json\n--verbose\n");
  EXPECT_EQ(recorded("input"), R"({"type":"control_request","request_id":"model_list","request":{"subtype":"initialize"}})"
                               "\n");
  const auto pid = std::stoi(recorded("pid"));
  // Signal 0 sends nothing and just checks whether the process exists. A failure shows that the
  // listing process has ended and has been waited for, since an unreaped one would still be found.
  EXPECT_NE(::kill(pid, 0), 0);

  // A program that can't be started must give an error, not an empty list.
  auto missing = provider(TovanMode::Auto, false, dir_.path() / "no-such-claude");
  auto refused = run_task(missing->fetch_supported_models());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().details.starts_with("Failed to spawn CLI for model listing: ")) << refused.error().details;
}

TEST_F(ClaudeCodeTurns, BadProcesses) {
  // A process that dies mid-turn cut the answer off; every later turn of that provider fails
  // too, and is not worth asking again.
  auto p = provider(TovanMode::Auto);
  auto died = run_task(turn(*p, "m1", "die now"));
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error(), provider::stream_ended_early());
  // An ordinary message is used here, so the failure comes from the dead process and not from the
  // text; the provider does not start another one.
  auto again = run_task(turn(*p, "m1", "hello"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), provider::ProviderError::request_failed("Claude CLI process terminated unexpectedly"));
  // This provider's prompt file is in the same state folder, so it has to be gone before the check
  // below that the folder is empty.
  p.reset();

  // A program that cannot start leaves no prompt file behind.
  auto missing = provider(TovanMode::Auto, false, dir_.path() / "no-such-claude");
  auto refused = run_task(turn(*missing, "m1", "hello"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().details.starts_with("Failed to spawn Claude CLI command '" +
                                                  (dir_.path() / "no-such-claude").string() + "': "))
      << refused.error().details;
  EXPECT_TRUE(refused.error().details.ends_with(".")) << refused.error().details;
  // The folder must exist, or is_empty would throw.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "state" / "claude-code"));

  // The first approval mode is kept; another is refused.
  auto modes = provider(TovanMode::Auto);
  // Although the configured mode is Auto, the first update to Chat is accepted and fixes the mode.
  // Repeating it is fine, but going back to Auto is refused.
  EXPECT_TRUE(run_task(modes->update_mode(TovanMode::Chat)));
  EXPECT_TRUE(run_task(modes->update_mode(TovanMode::Chat)));
  auto changed = run_task(modes->update_mode(TovanMode::Auto));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().details, "Mode change not supported: session is chat, requested auto");
}

}  // namespace
}  // namespace tovan::cli_agents
