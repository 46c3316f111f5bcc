/*
 * Runs real commands through run_shell_command and checks the text shown to the caller, the
 * structured content beside it and the files kept for long output. The fixture supplies a working
 * folder, an output store and a runtime, and removes any shell override from the environment.
 * Tests cover normal exits, refusals, time limits, cancellation and processes that outlive the
 * command. Display names and the cutting of long text are also tested directly, without a command.
 */
#include "tovan/developer/shell.hpp"

#include <gtest/gtest.h>

#include <tovan/scoped_env/scoped_env.hpp>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <tovan/async/runtime.hpp>

namespace tovan::developer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string shell_text(const mcp::CallToolResult& r, std::size_t i = 0) {
  return r.content.at(i).at("text").get<std::string>();
}

std::string read_back(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

using ::tovan::scoped_env::ScopedEnv;

class Shell : public ::testing::Test {
protected:
  // Runs the command to completion on the calling thread. Without a timeout argument the
  // configured default applies, and a call that names no folder runs in the temporary one.
  mcp::CallToolResult run(std::string command, std::optional<std::uint64_t> timeout = std::nullopt,
                          ShellCall call = {}) {
    if (!call.working_dir) call.working_dir = tmp.path();
    return runtime.block_on(run_shell_command({std::move(command), timeout}, std::move(call), store));
  }
  // Unsets the variable for the length of the test, so a shell chosen in the surrounding
  // environment cannot change the results.
  ScopedEnv shell{"TOVAN_SHELL", std::nullopt};
  os::TempFolder tmp = os::TempFolder::create().value();
  ShellOutputStore store{os::TempFolder::create().value()};
  async::Runtime runtime;
};

TEST(ShellDisplayName, IsTheLowerCasedStem) {
  // Where no usable stem is left the name falls back to cmd: an empty string, a path ending in a
  // slash, "..", and a stem that is not valid UTF-8. A leading dot does not start an extension, so
  // .profile stays whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/bin/sh", "sh"},       {"C:/x/PowerShell.EXE", "powershell"}, {"bash", "bash"}, {"CMD.EXE", "cmd"},
      {"", "cmd"},             {"/usr/bin/", "cmd"},                  {"..", "cmd"},    {".profile", ".profile"},
      {"pwsh.exe", "pwsh"},    {"/x/\xff.exe", "cmd"}};
  for (const auto& [program, name] : cases) EXPECT_EQ(shell_display_name(program), name) << program;
}

TEST_F(Shell, SuccessSplitsStreamsAndKeepsArrivalOrder) {
  // The pauses keep the lines in order across two separate pipes. The text block then shows them
  // interleaved, while the structured content holds each stream apart and without its final line
  // feed.
  auto r = run("echo one; sleep 0.05; echo two >&2; sleep 0.05; echo three");
  EXPECT_FALSE(r.is_error.value_or(true)) << shell_text(r);
  EXPECT_EQ(shell_text(r), "one\ntwo\nthree");
  EXPECT_EQ(r.content.size(), 1u);
  EXPECT_EQ(*r.structured_content, (Json{{"stdout", "one\nthree"}, {"stderr", "two"}, {"exit_code", 0}}));
}

TEST_F(Shell, NoOutputAndExitCodes) {
  auto quiet = run("true");
  EXPECT_EQ(shell_text(quiet), "(no output)");
  EXPECT_FALSE(quiet.is_error.value_or(true));
  EXPECT_EQ(*quiet.structured_content, (Json{{"stdout", ""}, {"stderr", ""}, {"exit_code", 0}}));

  auto failed = run("echo out; exit 3");
  EXPECT_TRUE(failed.is_error.value_or(false));
  // A non-zero exit marks the result as an error, but the output stays, followed by an empty line
  // and the code.
  EXPECT_EQ(shell_text(failed), "out\n\nCommand exited with code 3");
  EXPECT_EQ(failed.structured_content->at("exit_code"), 3);
}

TEST_F(Shell, CommandIsDataAndSessionAndFolderReachTheChild) {
  ShellCall call;
  call.session_id = "sess-1";
  fs::create_directory(tmp.path() / "w d");
  call.working_dir = tmp.path() / "w d";
  // The inner quotes and $HOME come back literally, so the command reaches the shell as a single
  // argument with no further expansion. The folder name with a space shows the same for the
  // working directory.
  auto r = run("printf '%s|%s|' \"$AGENT_SESSION_ID\" \"$(basename \"$PWD\")\"; echo '\"quoted\" $HOME'", {}, call);
  EXPECT_EQ(shell_text(r), "sess-1|w d|\"quoted\" $HOME");

  ScopedEnv inherited("AGENT_SESSION_ID", "from-parent");
  // The form ${NAME-word} yields the word only if the variable is unset, not if it is empty. The
  // result therefore shows that a call without a session removes the inherited value.
  auto none = run("echo \"[${AGENT_SESSION_ID-unset}]\"");
  EXPECT_EQ(shell_text(none), "[unset]");
}

TEST_F(Shell, RefusalsAndSpawnFailures) {
  for (const char* blank : {"", "   ", " \n \t "}) EXPECT_EQ(shell_text(run(blank)), "Command cannot be empty.");
  auto blank = run("  ");
  EXPECT_TRUE(blank.is_error.value_or(false));
  // Nothing was run, so there is no exit_code key, and the refusal is repeated as stderr.
  EXPECT_EQ(*blank.structured_content, (Json{{"stdout", ""}, {"stderr", "Command cannot be empty."}}));

  ShellCall call;
  call.working_dir = tmp.path() / "missing";
  auto no_folder = run("echo hi", {}, call);
  EXPECT_TRUE(shell_text(no_folder).starts_with("Failed to spawn shell command: ")) << shell_text(no_folder);

  {
    // An empty program is of the cmd kind: newlines are refused, then it cannot start.
    ScopedEnv empty("TOVAN_SHELL", "");
    auto multi = run("echo a\necho b");
    EXPECT_TRUE(shell_text(multi).starts_with("cmd.exe silently truncates commands at newlines \u2014 only"));
    // The size is in bytes, and the dash in the message takes three of them in UTF-8.
    EXPECT_EQ(shell_text(multi).size(), 194u);
    EXPECT_TRUE(shell_text(run("echo a")).starts_with("Failed to spawn shell command: "));
  }
  // Under a POSIX shell several lines run.
  EXPECT_EQ(shell_text(run("echo a\necho b")), "a\nb");
}

TEST_F(Shell, TimeOutAndCancellationEndTheWholeGroup) {
  auto started = std::chrono::steady_clock::now();
  // Two sleeps run, one in the background, and both inherit the output pipes. Ending only the
  // shell would leave them holding the pipes for 30 seconds, which the bound of 10 seconds below
  // would catch.
  auto timed = run("echo before; sleep 30 & sleep 30; echo after", 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(timed.is_error.value_or(false));
  EXPECT_EQ(shell_text(timed), "before\n\nCommand timed out after 1 seconds");
  // A command that timed out reports timed_out in place of an exit code.
  EXPECT_EQ(*timed.structured_content, (Json{{"stdout", "before"}, {"stderr", ""}, {"timed_out", true}}));

  async::CancellationSource source;
  ShellCall call;
  call.cancel = source.token();
  // Cancels from another thread, since run blocks this one. The jthread is declared after the
  // source it refers to, so it is joined before the source is destroyed.
  auto canceller = std::jthread([&] {
    std::this_thread::sleep_for(300ms);
    source.cancel();
  });
  started = std::chrono::steady_clock::now();
  // A limit of 0 does not end the command at once: it prints its line and runs until the token is
  // cancelled after about 300 ms.
  auto cancelled = run("echo go; sleep 30", 0, call);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(cancelled.is_error.value_or(false));
  EXPECT_EQ(shell_text(cancelled), "go");
  // Cancellation adds neither a note to the text nor a timed_out or exit_code key; only the error
  // flag sets it apart.
  EXPECT_EQ(*cancelled.structured_content, (Json{{"stdout", "go"}, {"stderr", ""}}));
}

TEST_F(Shell, TimeOutFallsBackToTheConfiguredValue) {
  ScopedEnv configured("TOVAN_DEFAULT_EXTENSION_TIMEOUT", "1");
  // No timeout is passed, so the limit of 1 second comes from the variable set above.
  auto timed = run("sleep 20");
  EXPECT_EQ(shell_text(timed), "(no output)\n\nCommand timed out after 1 seconds");
  // A huge limit does not overflow the deadline.
  EXPECT_EQ(shell_text(run("echo ok", UINT64_MAX)), "ok");
}

TEST_F(Shell, ABackgroundedProcessHoldingThePipesIsCutAfterTheDrainLimit) {
  auto started = std::chrono::steady_clock::now();
  // The shell exits at once, but the background process keeps its copy of stdout open for 5
  // seconds.
  auto r = run("echo start; (sleep 5; echo late) &");
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the pipes get some time to drain after the exit, the upper one that
  // the late line is not waited for.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 4s);
  EXPECT_EQ(shell_text(r),
            "start\n\nOutput may be incomplete because stream draining timed out after process exit.");
  EXPECT_EQ(r.structured_content->at("output_truncated"), true);
  EXPECT_FALSE(r.is_error.value_or(true)) << "the command itself succeeded";
}

TEST_F(Shell, LongOutputIsCutToATailAndSaved) {
  auto r = run("seq 1 2001");
  EXPECT_FALSE(r.is_error.value_or(true));
  std::string tail;
  // The tail is the last 50 lines: 1952 to 2001 inclusive.
  for (int i = 1952; i <= 2001; ++i) tail += (i == 1952 ? "" : "\n") + std::to_string(i);
  EXPECT_EQ(shell_text(r), tail);
  EXPECT_EQ(r.structured_content->at("stdout"), tail);
  ASSERT_EQ(r.content.size(), 2u);
  const std::string notes = shell_text(r, 1);
  const std::string out_path = (store.folder() / "stdout-0").string();
  const std::string all_path = (store.folder() / "output-0").string();
  // There are two notes because stdout and the combined output are cut and saved separately, here
  // with the same content. Stderr was empty, so it has neither note nor file.
  EXPECT_EQ(notes, "[Output exceeded 2000 line limit (2001 lines total). Full output saved to " + out_path +
                       ". Read it with shell commands like `head -n 200`, `grep`, or `sed -n '101,200p'` up to 2000 "
                       "lines at a time.]\n"
                       "[Output exceeded 2000 line limit (2001 lines total). Full output saved to " + all_path +
                       ". Read it with shell commands like `head -n 200`, `grep`, or `sed -n '101,200p'` up to 2000 "
                       "lines at a time.]");
  std::string all;
  for (int i = 1; i <= 2001; ++i) all += (i == 1 ? "" : "\n") + std::to_string(i);
  EXPECT_EQ(read_back(store.folder() / "stdout-0"), all);
  EXPECT_EQ(read_back(store.folder() / "output-0"), all);
  EXPECT_FALSE(fs::exists(store.folder() / "stderr-0"));
}

TEST(RenderOutput, ByteLimitKeepsATailOnACharacterBoundary) {
  os::TempFolder folder = os::TempFolder::create().value();
  std::string line;
  while (line.size() < 60000) line += "\xc3\xa9";  // two-byte characters
  // The text has no line feed, so only the byte limit can apply. Of 60000 bytes the last 10000 are
  // kept, and 0xC3, the lead byte of the two-byte character, shows that the tail begins with a
  // whole one.
  auto r = render_output(line, "stdout-1", folder.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->notice, "Output exceeded 50000 byte limit (60000 bytes total).");
  EXPECT_EQ(r->text.size(), 10000u);
  EXPECT_EQ(static_cast<unsigned char>(r->text[0]), 0xC3);

  std::string odd = "x" + line;  // the cut now falls inside a character
  r = render_output(odd, "stdout-1", folder.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text.size(), 10000u);
  EXPECT_EQ(static_cast<unsigned char>(r->text[0]), 0xC3);
  // The same name was used before, so this also shows that the older file is replaced, and that
  // the saved copy is the full text and not the tail.
  EXPECT_EQ(read_back(folder.path() / "stdout-1"), odd);

  auto small = render_output("a\nb", "x", folder.path());
  ASSERT_TRUE(small);
  EXPECT_EQ(small->text, "a\nb");
  // Output within the limits is returned unchanged and no file is written.
  EXPECT_FALSE(small->saved_path);

  // If the full text cannot be saved the call fails, instead of returning a tail whose remainder
  // is lost.
  auto unwritable = render_output(line, "x", folder.path() / "missing");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("Failed to write output buffer: "));
}

TEST_F(Shell, SlotsCycleThroughEight) {
  // Each run prints one line more than the limit, so it takes a slot, and its number is put before
  // each line to tell the runs apart.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(run("seq 1 2001 | sed 's/^/" + std::to_string(i) + "-/'").content.size(), 2u);
  // The ninth run, number 8, wraps round to slot 0 and overwrites run 0, while slot 7 still holds
  // run 7.
  EXPECT_EQ(read_back(store.folder() / "stdout-0").substr(0, 4), "8-1\n");
  EXPECT_EQ(read_back(store.folder() / "stdout-7").substr(0, 4), "7-1\n");
}

}  // namespace
}  // namespace tovan::developer
