// The term sub-commands: scripts, logged lines, the prompt of `term run` and the status line.
#include "command_fixture.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/cli/commands/term.hpp"
#include "tovan/session/trailing_messages.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace ct = commands::term;
using session_record::SessionType;
using tovan::scoped_env::ScopedEnv;

// Each script is built from a fixed session id and program path, then checked at its start, its
// end or at one fragment, so the rest of its text may change freely. The position compared with 0
// means "starts with".
TEST(TermScripts, PlaceholdersAndTheDefaultHandler) {
  const std::string bash = ct::init_script(cli_definition::TermShell::Bash, "S1", "/opt/tovan", false);
  EXPECT_EQ(bash.rfind("export AGENT_SESSION_ID=\"S1\"\nalias @tovan='/opt/tovan term run'\n", 0), 0u);
  EXPECT_NE(bash.find("    ('/opt/tovan' term log \"$1\" &) 2>/dev/null\n"), std::string::npos);
  EXPECT_TRUE(bash.ends_with("    trap 'tovan_preexec \"$BASH_COMMAND\"' DEBUG\nfi"));
  // The first brace in the script must be one followed by a newline. A leftover such as {name}
  // ahead of the function body would be found first by the left search, and the two positions
  // would differ.
  EXPECT_EQ(bash.find('{'), bash.find("{\n"));  // no placeholder left, only the function body

  // The handler is a pure suffix: the script with it must equal the plain script plus this block,
  // so an edit to the shared part needs no change here, while a changed separator or handler does.
  const std::string bash_default = ct::init_script(cli_definition::TermShell::Bash, "S1", "/opt/tovan", true);
  EXPECT_EQ(bash_default, bash + "\n\ncommand_not_found_handle() {\n    echo \"🧭 Command '$1' not found. Asking tovan...\"\n"
                                 "    '/opt/tovan' term run \"$@\"\n    return 0\n}");
  const std::string zsh = ct::init_script(cli_definition::TermShell::Zsh, "S1", "/opt/tovan", true);
  EXPECT_NE(zsh.find("add-zsh-hook preexec tovan_preexec\n\ncommand_not_found_handler() {"), std::string::npos);

  // Shells without a handler print the same script either way.
  for (auto shell : {cli_definition::TermShell::Fish, cli_definition::TermShell::Powershell}) {
    EXPECT_EQ(ct::init_script(shell, "S1", "/b", true), ct::init_script(shell, "S1", "/b", false));
  }
  const std::string nu = ct::init_script(cli_definition::TermShell::Nu, "S1", "/b", false);
  EXPECT_TRUE(nu.ends_with("    )\n}\n"));
  // The plain Nu script already ends with a closing brace and a newline. One more newline gives
  // the blank line expected here before the hook.
  EXPECT_NE(ct::init_script(cli_definition::TermShell::Nu, "S1", "/b", true).find("\n}\n\n$env.config.hooks.command_not_found"),
            std::string::npos);
  EXPECT_EQ(ct::init_script(cli_definition::TermShell::Powershell, "S1", "/b", false).rfind("$env:AGENT_SESSION_ID = \"S1\"\n", 0), 0u);
  // Fish gets the program path bare, while the bash script above wraps it in single quotes.
  EXPECT_NE(ct::init_script(cli_definition::TermShell::Fish, "S1", "/b", false).find("    /b term log \"$argv[1]\" 2>/dev/null &\nend"),
            std::string::npos);
}

// The expected gauges fit a percentage rounded to a whole number, with one filled dot for each
// full 20. 24319 of 128000 rounds to 19 and fills none, 24960 rounds to 20 and fills one, and
// 64000 is 50, which fills two. 127999 rounds up to 100 and fills all five, usage above the limit
// stays at five, and a limit of 0 gives an empty gauge.
TEST(TermStatus, GaugeAndModelLabel) {
  struct Gauge {
    std::uint64_t tokens, limit;
    const char* shown;
  };
  const Gauge gauges[] = {
      {0, 128000, "○○○○○"},      {24319, 128000, "○○○○○"},  // 18.99%
      {24960, 128000, "●○○○○"},  // 19.5% rounds to 20
      {64000, 128000, "●●○○○"},  {127999, 128000, "●●●●●"}, {500000, 128000, "●●●●●"},
      {10, 0, "○○○○○"},
  };
  for (const auto& g : gauges) EXPECT_EQ(ct::context_gauge(g.tokens, g.limit), g.shown) << g.tokens;
  // The label is what follows the last slash, with a leading "tovan-" dropped: "a/b/tovan-fast"
  // becomes "tovan-fast", then "fast". A name that is only the prefix leaves an empty label.
  EXPECT_EQ(ct::model_label("anthropic/claude-x"), "claude-x");
  EXPECT_EQ(ct::model_label("a/b/tovan-fast"), "fast");
  EXPECT_EQ(ct::model_label("tovan-"), "");
  EXPECT_EQ(ct::model_label("?"), "?");
}

class TermCommands : public CommandTest {
protected:
  // The result is returned rather than checked here, so that an ASSERT in the calling test can
  // stop that test. The default handler is left out in every call.
  Result<void> init(std::optional<std::string> name, cli_definition::TermShell shell = cli_definition::TermShell::Bash) {
    return run(ct::print_init_script(manager(), shell, std::move(name), false));
  }
  // Reads the ids back from everything printed so far, in print order, by taking the text between
  // the export's opening quote and the next quote. Scripts that set the variable with other syntax
  // add no entry, so indexes count matching scripts, not calls of init.
  std::vector<std::string> printed_ids() {
    std::vector<std::string> ids;
    const std::string key = "export AGENT_SESSION_ID=\"";
    for (auto at = out().find(key); at != std::string::npos; at = out().find(key, at + 1)) {
      const auto start = at + key.size();
      ids.push_back(out().substr(start, out().find('"', start) - start));
    }
    return ids;
  }
  // Loads the session together with its messages. A failed load is recorded but does not stop the
  // test: the caller gets an empty session, so check its conversation before using it.
  session_record::Session load(const std::string& id) {
    auto s = run(manager().get_session(id, true));
    EXPECT_TRUE(s) << s.error().message;
    return s.value_or(session_record::Session{});
  }
};

// The order of these calls fixes the indexes used below: 0 and 1 are the unnamed sessions, 2 is
// "work", 3 and 4 are the padded name, and 5 is the name of blanks. Adding or moving a call shifts
// them.
TEST_F(TermCommands, InitCreatesOrFindsTheTerminalSession) {
  ASSERT_TRUE(init(std::nullopt));
  ASSERT_TRUE(init(std::nullopt));
  ASSERT_TRUE(init("work"));
  ASSERT_TRUE(init("work", cli_definition::TermShell::Fish));
  ASSERT_TRUE(init("  spaced  "));
  ASSERT_TRUE(init("  spaced  "));
  ASSERT_TRUE(init("   "));
  auto ids = printed_ids();
  ASSERT_EQ(ids.size(), 6u);  // the fish script sets its variable another way
  EXPECT_NE(ids[0], ids[1]);
  // The fish script must carry the id that bash printed for "work", which shows that the second
  // call found the stored session by name, whatever the shell.
  EXPECT_NE(out().find("set -gx AGENT_SESSION_ID \"" + ids[2] + "\""), std::string::npos);
  auto work = load(ids[2]);
  EXPECT_EQ(work.name, "work");
  EXPECT_TRUE(work.user_set_name);
  EXPECT_EQ(work.session_type, SessionType::Terminal);
  EXPECT_EQ(load(ids[0]).name, "Tovan Term Session");
  // The lookup is untrimmed, the stored name trimmed: such a name never matches again.
  EXPECT_NE(ids[3], ids[4]);
  EXPECT_EQ(load(ids[3]).name, "spaced");
  // A name of blanks only leaves the default name, not marked as the user's.
  auto blank = load(ids[5]);
  EXPECT_EQ(blank.name, "Tovan Term Session");
  EXPECT_FALSE(blank.user_set_name);
}

TEST_F(TermCommands, LoggedLinesBecomeTheShellHistoryOfTheNextPrompt) {
  auto s = create("term", SessionType::Terminal);
  {
    // A null value removes the variable for this block only. The logger takes no session argument
    // and depends on the variable, so the block must end before the real id is set for the rest of
    // the test.
    ScopedEnv none("AGENT_SESSION_ID", nullptr);
    auto r = run(ct::log_shell_command(manager(), "ls"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "AGENT_SESSION_ID not set. Initialize terminal integration with `tovan term init <shell>` and reload "
              "your shell first.");
  }
  ScopedEnv id("AGENT_SESSION_ID", s.id);
  // Right after init there is nothing to collect.
  auto plain = run(ct::prepare_prompt(manager(), s.id, {"what", "now?"}));
  ASSERT_TRUE(plain);
  // With no logged lines the words are joined by single spaces and no history block is put in
  // front.
  EXPECT_EQ(*plain, "what now?");

  // This line is logged before the answer, so it must stay out of the history: only what follows
  // the last answer is collected.
  ASSERT_TRUE(run(ct::log_shell_command(manager(), "early")));
  add_text(s.id, conversation::Role::Assistant, "an answer", conversation::now_seconds());
  for (const char* line : {"A", "", "C"}) ASSERT_TRUE(run(ct::log_shell_command(manager(), line)));

  auto stored = load(s.id);
  ASSERT_TRUE(stored.conversation);
  // The five are "early", the answer, "A", the empty line and "C"; an empty command is stored like
  // any other.
  ASSERT_EQ(stored.conversation->size(), 5u);
  const auto& logged = stored.conversation->back();
  // A logged line is shown to the user but kept from the model as a message of its own. It reaches
  // the model only as text inside the next prompt.
  EXPECT_FALSE(logged.metadata.agent_visible);
  EXPECT_TRUE(logged.metadata.user_visible);
  EXPECT_EQ(logged.as_concat_text(), "C");

  auto prompt = run(ct::prepare_prompt(manager(), s.id, {"P"}));
  ASSERT_TRUE(prompt) << prompt.error().message();
  // The empty command shows up as the blank line between A and C.
  EXPECT_EQ(*prompt, "<shell_history>\nA\n\nC\n</shell_history>\n\nP");
  auto after = load(s.id);
  ASSERT_TRUE(after.conversation);
  // Preparing the prompt also takes the three collected lines out of the session, so the next
  // prompt does not repeat them. "early" and the answer remain.
  ASSERT_EQ(after.conversation->size(), 2u);
  EXPECT_EQ(after.conversation->back().as_concat_text(), "an answer");
  // Preparing the prompt also stores the current folder as the session's working folder.
  EXPECT_EQ(after.working_dir, std::filesystem::current_path().string());

  auto unknown = run(ct::prepare_prompt(manager(), "no-such-session", {"P"}));
  EXPECT_FALSE(unknown);
}

// Only the trailing user lines are taken, and only their rows: earlier lines, the answer
// and other sessions stay; rows of a role the conversation skips are neither taken nor
// a boundary.
TEST_F(TermCommands, TakingTheTrailingLinesRemovesExactlyThoseRows) {
  auto s = create("t", SessionType::Terminal);
  auto other = create("o", SessionType::Terminal);
  add_text(s.id, conversation::Role::User, "before", 1700000000);
  add_text(s.id, conversation::Role::Assistant, "answer", 1700000001);
  add_text(s.id, conversation::Role::User, "one", 1700000002);
  // "one" and "two" share a timestamp on purpose: both must be taken, and in the order they were
  // added.
  add_text(s.id, conversation::Role::User, "two", 1700000002);
  // The row is written with plain SQL and timed between "two" and "three". If it counted as a
  // boundary, only "three" would be taken.
  exec("INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp) VALUES ('odd', '" + s.id +
       "', 'system', '[]', 1700000003)");
  add_text(s.id, conversation::Role::User, "three", 1700000004);
  add_text(other.id, conversation::Role::User, "elsewhere", 1700000005);

  auto taken = run(session::take_trailing_user_messages(manager(), s.id));
  ASSERT_TRUE(taken) << taken.error().message;
  std::vector<std::string> texts;
  for (const auto& m : *taken) texts.push_back(m.as_concat_text());
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));

  auto after = load(s.id);
  ASSERT_EQ(after.conversation->size(), 2u);
  EXPECT_EQ(after.conversation->back().as_concat_text(), "answer");
  EXPECT_EQ(load(other.id).conversation->size(), 1u);
  {
    // The row is counted directly in the table, because a loaded conversation leaves it out and
    // could not show whether it was deleted. A failed read gives -1, which cannot pass for the
    // expected 1.
    auto pool = manager().storage()->pool();
    ASSERT_TRUE(pool);
    auto c = (*pool)->acquire();
    ASSERT_TRUE(c);
    auto count = (*c)->prepare("SELECT COUNT(*) FROM messages WHERE message_id = 'odd'");
    ASSERT_TRUE(count);
    EXPECT_EQ((*count)->scalar<std::int64_t>().value_or(-1), 1);
  }
  // Nothing left to take: nothing removed.
  auto again = run(session::take_trailing_user_messages(manager(), s.id));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(load(s.id).conversation->size(), 2u);
}

TEST_F(TermCommands, StatusLine) {
  {
    // Without a session id the command succeeds and prints nothing, not even an empty gauge.
    ScopedEnv none("AGENT_SESSION_ID", nullptr);
    ASSERT_TRUE(run(ct::print_session_status(manager())));
    EXPECT_EQ(out(), "");
  }
  // Both settings are cleared so that values from the developer's own environment cannot reach the
  // status line. The "?" expected at the end depends on it.
  ScopedEnv no_model("TOVAN_MODEL", nullptr);
  ScopedEnv no_provider("TOVAN_PROVIDER", nullptr);
  auto s = create("t", SessionType::Terminal);
  provider::ModelConfig model;
  model.model_name = "org/tovan-big";
  ASSERT_TRUE(run(manager().update_session(s.id).provider_name("openai").model_config(model).apply()));
  // The token total is written straight to the table, since no turn runs here. 64000 is half of
  // the 128000 default and all of a 64000 limit, so the gauge tells which limit was used.
  exec("UPDATE sessions SET total_tokens = 64000 WHERE id = '" + s.id + "'");
  ScopedEnv id("AGENT_SESSION_ID", s.id);
  struct Case {
    const char* limit;
    std::string shown;
  };
  const Case cases[] = {
      {"128000", "●●○○○ big\n"},
      {"64000", "●●●●● big\n"},
      {"0", "●●○○○ big\n"},  // 0 falls back to 128000
      {"many", "●●○○○ big\n"},
  };
  for (const auto& c : cases) {
    ScopedEnv limit("TOVAN_CONTEXT_LIMIT", c.limit);
    // The captured output keeps growing across calls, so each check looks only at what was added
    // after this point.
    const auto at = out().size();
    ASSERT_TRUE(run(ct::print_session_status(manager())));
    EXPECT_EQ(out().substr(at), c.shown) << c.limit;
  }
  // Without a stored provider the setting is not read.
  exec("UPDATE sessions SET provider_name = NULL WHERE id = '" + s.id + "'");
  // If this limit were read, the gauge would be full. Two dots show the 128000 default at work,
  // while the model label still comes from the session.
  ScopedEnv limit("TOVAN_CONTEXT_LIMIT", "64000");
  auto at = out().size();
  ASSERT_TRUE(run(ct::print_session_status(manager())));
  EXPECT_EQ(out().substr(at), "●●○○○ big\n");

  // An unknown session: nothing counted, the configured model or "?".
  ScopedEnv gone("AGENT_SESSION_ID", "missing");
  at = out().size();
  ASSERT_TRUE(run(ct::print_session_status(manager())));
  EXPECT_EQ(out().substr(at), "○○○○○ ?\n");
}

// The whole road through the program: init, a logged line, and a prompt answered by a
// provider that carries the logged line in front of the prompt.
using TermProgram = ProgramTest;

TEST_F(TermProgram, RunSendsTheLoggedLinesWithThePrompt) {
  const std::string id = term_session_id();
  ASSERT_FALSE(id.empty());

  auto logged = tovan({"term", "log", "ls -la"}, {{"AGENT_SESSION_ID", id}});
  ASSERT_EQ(logged.status.code, 0) << logged.stderr_text;
  EXPECT_EQ(logged.stdout_text, "");

  // The model listing may be asked first; every completion answers the same.
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    return loopback::Reply::sse_data(
        {R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":"All fine."},"finish_reason":null}]})",
         R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
         "[DONE]"});
  });
  const auto env = openai_env(server.url(), {{"AGENT_SESSION_ID", id}});
  auto ran = tovan({"term", "run", "what", "now?"}, env);
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  EXPECT_NE(ran.stdout_text.find("All fine."), std::string::npos) << ran.stdout_text;
  std::string sent;
  // A later completion request overwrites an earlier one, so the check below sees the body of the
  // last.
  for (const auto& r : server.requests()) {
    if (r.target.find("/chat/completions") != std::string::npos) sent = r.body;
  }
  // The body is JSON text, where a newline is written as a backslash and an n, hence the doubled
  // backslashes.
  EXPECT_NE(sent.find("<shell_history>\\nls -la\\n</shell_history>\\n\\nwhat now?"),
            std::string::npos)
      << sent;

  auto unset = tovan({"term", "run", "hi"});
  EXPECT_EQ(unset.status.code, 1);
  EXPECT_EQ(unset.stderr_text.rfind("Error: AGENT_SESSION_ID not set.\n\nInitialize terminal integration", 0), 0u);
}

// Lines logged while `term run` collects the earlier ones are sent by this run or the
// next one; none is removed unsent.
TEST_F(TermProgram, LinesLoggedDuringARunAreNeverLost) {
  const std::string id = term_session_id();
  ASSERT_FALSE(id.empty());

  loopback::Server server;
  server.handle([](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    return loopback::Reply::sse_data(
        {R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":null}]})",
         R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
         "[DONE]"});
  });
  const auto env = openai_env(server.url(), {{"AGENT_SESSION_ID", id}});
  constexpr int kLines = 40;
  std::atomic<bool> logging{true};
  // From here to the join, only EXPECT may be used on the main thread: an ASSERT would return
  // early and destroy a thread that is still joinable, which ends the whole test program.
  std::thread logger([&] {
    for (int i = 0; i < kLines; ++i) {
      auto logged = tovan({"term", "log", "line-" + std::to_string(i)}, {{"AGENT_SESSION_ID", id}});
      EXPECT_EQ(logged.status.code, 0) << logged.stderr_text;
    }
    logging = false;
  });
  int runs = 0;
  // Runs follow one another for as long as lines are being logged, so their number varies with the
  // machine and is used only in the failure message.
  while (logging) {
    auto ran = tovan({"term", "run", "next"}, env);
    EXPECT_EQ(ran.status.code, 0) << ran.stderr_text;
    ++runs;
  }
  logger.join();
  // One more run after the logger has finished picks up lines that came in after the previous run
  // had collected its own.
  auto last = tovan({"term", "run", "last"}, env);
  ASSERT_EQ(last.status.code, 0) << last.stderr_text;

  // Each line is in one of the prompts the runs stored, or, logged while a turn was under
  // way and so before its answer, still stored on its own.
  auto storage = session::SessionStorage::create(root() / "data");
  ASSERT_TRUE(storage);
  auto stored = (*storage)->get_session(id, true);
  ASSERT_TRUE(stored);
  std::string users;
  for (const auto& m : stored->conversation.value_or(std::vector<conversation::Message>{})) {
    // The added newlines let a line stored as a message of its own match the same pattern as a
    // line inside a history block.
    if (m.role == conversation::Role::User) users += "\n" + m.as_concat_text() + "\n";
  }
  for (int i = 0; i < kLines; ++i) {
    // The newlines on both sides keep "line-1" from matching inside "line-10".
    const std::string line = "\nline-" + std::to_string(i) + "\n";
    const auto at = users.find(line);
    EXPECT_NE(at, std::string::npos) << line << " lost after " << runs << " runs";
    if (at != std::string::npos) {
      // The second search starts one character on, not after the whole match, because two adjacent
      // copies would share the newline between them.
      EXPECT_EQ(users.find(line, at + 1), std::string::npos) << line << " twice";
    }
  }
}

// Ctrl+C while the provider stalls ends the run at once. A background request still
// under way (the session's name is asked for too) is stopped with it, instead of the
// exit waiting out the runtime's grace for it.
TEST_F(TermProgram, AnInterruptEndsARunAgainstAStalledProviderAtOnce) {
  const std::string id = term_session_id();
  ASSERT_FALSE(id.empty());
  auto logged = tovan({"term", "log", "make"}, {{"AGENT_SESSION_ID", id}});
  ASSERT_EQ(logged.status.code, 0) << logged.stderr_text;

  loopback::Server server;
  server.handle([](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    return loopback::Reply::hang();
  });
  // Counts the completion requests received so far, leaving the model listing out; each comparison
  // adds 0 or 1.
  auto completions = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target.find("/chat/completions") != std::string::npos;
    return n;
  };
  // The program is spawned directly because the test needs its handle while it still runs, to
  // signal it and time its end.
  os::SpawnOptions options;
  options.argv = {tovan::program_under_test::path(), "term", "run", "why?"};
  options.working_folder = root();
  options.set = {{"TOVAN_PATH_ROOT", root().string()}, {"AGENT_SESSION_ID", id},   {"TOVAN_PROVIDER", "openai"},
                 {"TOVAN_MODEL", "gpt-4o"},            {"OPENAI_API_KEY", "sk-test"}, {"OPENAI_HOST", server.url()}};
  program_under_test::clean_environment(options, root());
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Null;
  options.stderr_mode = os::Stdio::Null;
  auto child = os::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // The turn's request and the naming request both wait on the stalled provider.
  for (int i = 0; i < 400 && completions() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The loop above waits up to 400 times 50 ms, about 20 seconds. Signalling before both requests
  // are pending would not exercise the stop of the background one.
  ASSERT_EQ(completions(), 2u);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(child->kill_group(SIGINT));
  auto status = child->wait();
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(status);
  // An exit code of 1 means the program handled the interrupt and exited by itself, rather than
  // being killed by the signal.
  EXPECT_EQ(status->code, 1) << status->describe();
  program_under_test::expect_no_crash(*status, "");
  // Well under the five-second grace the exit used to wait for the naming request.
  EXPECT_LT(took, std::chrono::seconds(4));
}

}  // namespace
}  // namespace tovan::cli::testing
