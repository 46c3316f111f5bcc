/*
 * Runs real shell commands through the runner and the Hooks entry points, using a fresh temporary
 * folder and runtime for each fixture test. Rules are parsed from JSON text, so configuration,
 * execution and verdict are checked together. Commands leave files in the folder to prove that
 * they ran or did not, and captured log lines show failures that no return value reports. The last
 * test needs no process and checks the tool name and argument helpers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <tovan/async/runtime.hpp>
#include <tovan/config/config.hpp>
#include <tovan/hooks/hook_runner.hpp>
#include <tovan/hooks/hooks.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::hooks {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as empty text, so a comparison with expected content still
// fails.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Members are destroyed in reverse order, so the runtime goes before the folder its commands
// worked in.
class HookCommands : public ::testing::Test {
protected:
  void SetUp() override {
    auto f = os::TempFolder::create();
    ASSERT_TRUE(f);
    folder_ = std::make_unique<os::TempFolder>(std::move(*f));
    runtime_ = std::make_unique<async::Runtime>();
  }

  template <class T>
  T run(async::Task<T> task) {
    // Blocks the test thread until the task is done, which lets tests use plain expectations on
    // the result.
    return runtime_->block_on(std::move(task));
  }

  Result<HookCommandOutput> run_command(std::string command, std::chrono::seconds timeout, std::string payload) {
    auto root = folder_->path();
    // run_hook_command takes its path and strings by reference. The lambda's by-value parameters
    // live in its coroutine frame and so stay valid until the command has finished.
    return run([](std::filesystem::path r, std::string c, std::chrono::seconds t,
                  std::string p) -> async::Task<Result<HookCommandOutput>> {
      co_return co_await run_hook_command(r, c, t, p);
    }(root, std::move(command), timeout, std::move(payload)));
  }

  HookRules rules(std::string_view text) {
    auto r = parse_hooks_text(text, folder_->path() / "hooks.json", "guard", folder_->path());
    EXPECT_TRUE(r) << r.error().display_chain();
    // EXPECT does not end the helper, so a parse failure is recorded and the test goes on with no
    // rules.
    return r ? std::move(*r) : HookRules{};
  }

  HookDecision decide(const HookRules& rules, HookEvent event, HookContext context) {
    return run(Hooks::run_tool_call_hooks(rules, event, std::move(context)));
  }

  std::filesystem::path path(std::string_view name) const { return folder_->path() / name; }

  std::unique_ptr<os::TempFolder> folder_;
  std::unique_ptr<async::Runtime> runtime_;
};

TEST_F(HookCommands, CommandReadsThePayloadAndSeesThePluginRoot) {
  const std::string payload = R"({"event":"Stop","session_id":"s"})";
  // `cat` saves the payload, `printf` shows the root through both spellings, and `pwd` reports the
  // working directory on stderr.
  auto out = run_command("cat > '" + path("in").string() +
                             "'; printf '%s|%s' \"$PLUGIN_ROOT\" \"${PLUGIN_ROOT}\"; pwd >&2",
                         30s, payload);
  ASSERT_TRUE(out) << out.error().display_chain();
  EXPECT_EQ(read_file(path("in")), payload);
  // The first half comes from the environment variable, the second from the replaced text.
  EXPECT_EQ(out->stdout_bytes, folder_->path().string() + "|" + folder_->path().string());
  // The command runs in the test's own directory, not in the plugin root.
  EXPECT_EQ(out->stderr_bytes, std::filesystem::current_path().string() + "\n");
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_TRUE(out->payload_delivered);
  EXPECT_EQ(expand_command("a ${PLUGIN_ROOT} b ${PLUGIN_ROOT} $PLUGIN_ROOT", "/r"), "a /r b /r $PLUGIN_ROOT");
}

TEST_F(HookCommands, ExitStatusLargeOutputAndUndeliveredPayload) {
  auto failed = run_command("echo 'bad thing' >&2; exit 3", 30s, "{}");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_EQ(failed->stderr_bytes, "bad thing\n");

  // The shell kills itself, so there is no exit code and the signal shows up as a negative number.
  auto killed = run_command("kill -9 $$", 30s, "{}");
  ASSERT_TRUE(killed);
  EXPECT_LT(killed->exit_code, 0);

  // Far more than a pipe holds, so this finishes only because the output is read while the command
  // runs.
  auto big = run_command("head -c 3000000 /dev/zero", 30s, "{}");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->stdout_bytes.size(), 3000000u);

  // The child ends without reading; a payload larger than the pipe cannot be written.
  auto deaf = run_command("exec 0<&-; exit 0", 30s, std::string(1 << 20, 'x'));
  ASSERT_TRUE(deaf) << deaf.error().display_chain();
  EXPECT_FALSE(deaf->payload_delivered);
  EXPECT_EQ(interpret_hook_output(*deaf).text, "the hook did not receive the request payload");
}

TEST_F(HookCommands, TimeOutKillsTheCommand) {
  auto started = std::chrono::steady_clock::now();
  auto slow = run_command("sleep 20", 1s, "{}");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "hook `sleep 20` timed out after 1s");
  // Well below the 20 seconds of the sleep, with room for a slow machine, so the call cannot have
  // waited for the command to end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // Even `true` has no chance to succeed: a zero limit fails before the start.
  auto zero = run_command("true", 0s, "{}");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "hook `true` timed out after 0ns");

  // The largest duration lies beyond what the clock can represent, which selects the path without
  // a limit.
  auto unlimited = run_command("printf done", std::chrono::seconds::max(), "{}");
  ASSERT_TRUE(unlimited) << unlimited.error().display_chain();
  EXPECT_EQ(unlimited->stdout_bytes, "done");
}

TEST_F(HookCommands, FirstRefusalEndsTheToolCallEvaluation) {
  // The second command would create this file, so its absence proves that the first refusal ended
  // the run.
  auto marker = path("second-ran");
  // The first command drains its input before answering, so the payload is delivered in full.
  auto r = rules(R"({"hooks":{"PreToolUse":[
      {"matcher":"^dev__shell$","hooks":[
         {"command":"cat > /dev/null; echo '{\"decision\":\"block\",\"reason\":\"no shell\"}'"},
         {"command":"touch ')" + marker.string() + R"('"}]}]}})");
  auto context = HookContext::make(HookEvent::PreToolUse, "s").with_tool("dev__shell", Json::object());
  auto d = decide(r, HookEvent::PreToolUse, context);
  ASSERT_TRUE(d.denial);
  EXPECT_EQ(d.denial->reason, "no shell");
  EXPECT_EQ(d.denial->blocked_by, "guard");
  EXPECT_EQ(d.cause, HookCause::PolicyDenial);
  EXPECT_TRUE(d.policy_evaluated);
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Another tool: the matcher selects nothing.
  auto other = decide(r, HookEvent::PreToolUse,
                      HookContext::make(HookEvent::PreToolUse, "s").with_tool("dev__read", std::nullopt));
  // With nothing selected the decision equals the default one: no denial, no cause and no policy
  // evaluated.
  EXPECT_EQ(other, HookDecision{});
}

TEST_F(HookCommands, FailingCommandRefusesOnlyWhenConfiguredTo) {
  log_capture::LogCapture::get().take();
  // The hook reads its input first: one that exits at once may not get the payload at all.
  auto blocking = rules(R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"cat >/dev/null; exit 1","on_failure":"block"}]}]}})");
  auto context = HookContext::make(HookEvent::PreToolUse, "s").with_tool("t", std::nullopt);
  auto d = decide(blocking, HookEvent::PreToolUse, context);
  ASSERT_TRUE(d.denial);
  EXPECT_EQ(d.denial->reason, "the hook exited with status 1 and no usable decision");
  EXPECT_EQ(d.cause, HookCause::HookFailure);
  // A command that exits 1 without a decision has not judged the call, although the call is
  // refused.
  EXPECT_FALSE(d.policy_evaluated);

  // Without `on_failure` a failure does not block. The first command fails by its code, the second
  // by output that holds no decision.
  auto passing = rules(R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"exit 1"},{"command":"echo not-json"}]}]}})");
  auto p = decide(passing, HookEvent::PreToolUse, context);
  EXPECT_FALSE(p.denial);
  EXPECT_EQ(p.cause, HookCause::HookFailure);
  EXPECT_TRUE(p.policy_evaluated);  // the second exited 0
  auto lines = log_capture::LogCapture::get().take();
  auto continuing = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("WARN tovan::hooks Plugin hook failed; continuing without it") != std::string::npos;
  });
  // One warning for each of the two failing commands.
  EXPECT_EQ(continuing, 2);

  // A failed Stop command never refuses.
  auto stop = rules(R"({"hooks":{"Stop":[{"hooks":[{"command":"exit 5"},
      {"command":"cat; echo '{\"decision\":\"block\",\"reason\":\"keep going\"}' >&2; exit 2"}]}]}})");
  auto s = run(Hooks::run_stop_hooks(stop, "s", "done", "/w"));
  ASSERT_TRUE(s.denial);
  // With exit code 2 the stderr text is the reason as it stands; the JSON in it is not
  // interpreted.
  EXPECT_EQ(s.denial->reason, R"({"decision":"block","reason":"keep going"})");
  auto failing_stop = rules(R"({"hooks":{"Stop":[{"hooks":[{"command":"exit 5"}]}]}})");
  EXPECT_FALSE(run(Hooks::run_stop_hooks(failing_stop, "s", "done", "/w")).denial);
}

TEST_F(HookCommands, FiredEventsRunEveryCommandAndIgnoreAnswers) {
  log_capture::LogCapture::get().take();
  auto out = path("seen");
  // The first command tries to refuse in two ways, by its decision and by exit code 2, and the
  // second must run all the same.
  auto r = rules(R"({"hooks":{"UserPromptSubmit":[{"hooks":[
      {"command":"echo '{\"decision\":\"block\"}'; echo short >&2; exit 2"},
      {"command":"cat >> ')" + out.string() + R"('"}]}]}})");
  run(Hooks::emit(r, HookEvent::UserPromptSubmit, HookContext::make(HookEvent::UserPromptSubmit, "s").with_message("hi")));
  // The message is also the matcher text, since with_message fills it when it is unset.
  EXPECT_EQ(read_file(out),
            R"({"event":"UserPromptSubmit","session_id":"s","matcher_context":"hi","message":"hi"})");
  auto lines = log_capture::LogCapture::get().take();
  // Both parts must be in the same line, which ties the exit code and the stderr text to the
  // warning.
  bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("Plugin hook failed") != std::string::npos &&
           l.find("exited with Some(2): short") != std::string::npos;
  });
  EXPECT_TRUE(logged);
}

TEST_F(HookCommands, BannersComeFromSessionStartCommands) {
  // One command for each way to end: a banner, an empty banner, plain text, a banner with a
  // failing exit code, and death by signal. Just the first adds to the result.
  auto r = rules(R"({"hooks":{"SessionStart":[{"hooks":[
      {"command":"echo '{\"banner\":\"Welcome\"}'"},
      {"command":"echo '{\"banner\":\"\"}'"},
      {"command":"echo plain"},
      {"command":"echo '{\"banner\":\"never\"}'; exit 1"},
      {"command":"echo gone >&2; kill -KILL $$"}]}]}})");
  std::atomic<bool> started{false};
  log_capture::LogCapture::get().take();
  // The flag is handed over by reference and is set before the commands are run.
  auto banners = run(Hooks::collect_banners(r, "s", started));
  EXPECT_EQ(banners, std::vector<std::string>{"Welcome"});
  EXPECT_TRUE(started.load());
  // An exit code is told as an optional value; a hook killed by a signal has none.
  auto lines = log_capture::LogCapture::get().take();
  auto logged = [&](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(logged("hook exited with Some(1): ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(logged("hook exited with None: gone")) << ::testing::PrintToString(lines);
}

TEST(ToolHookKind, ByTheLastNamePart) {
  struct Case {
    const char* name;
    ToolHookKind kind;
  };
  // The rows cover a bare name, a prefixed one, two prefixes, a wrong case, a longer word and an
  // empty last part.
  const Case cases[] = {{"shell", ToolHookKind::Shell},       {"dev__shell", ToolHookKind::Shell},
                        {"x__read_file", ToolHookKind::ReadFile}, {"Shell", ToolHookKind::Other},
                        {"dev__shells", ToolHookKind::Other},  {"a__b__write", ToolHookKind::EditFile},
                        {"dev__", ToolHookKind::Other}};
  for (const auto& c : cases) {
    EXPECT_EQ(tool_hook_kind(c.name), c.kind) << c.name;
  }
  EXPECT_EQ(first_text_argument(Json{{"path", ""}, {"file", "a.txt"}}, {"path", "file", "file_path"}),
            "a.txt");
  // A number is not taken as text, and the other names are absent, so nothing is found.
  EXPECT_EQ(first_text_argument(Json{{"path", 3}}, {"path", "file", "file_path"}), std::nullopt);
}

}  // namespace
}  // namespace tovan::hooks
