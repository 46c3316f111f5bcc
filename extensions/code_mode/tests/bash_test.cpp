/*
 * Tests shell commands over the virtual SDK files of a RuntimeInstance. The fixture registers
 * three tools in two namespaces, and its bash() helper runs a command through run_code_execution,
 * the same path that handles time-outs and cancellation. The cases check output and exit codes,
 * that writes last for one call only, and how shell errors are reported.
 */
#include <tovan/code_mode/bash.hpp>

#include <tovan/async/runtime.hpp>

#include <gtest/gtest.h>

namespace tovan::code_mode {
namespace {

using namespace std::chrono_literals;

class BashTest : public ::testing::Test {
protected:
  BashTest() {
    // The second description line must not show up in the README, which takes the first line only.
    EXPECT_TRUE(instance.register_function({"shell", "developer", "Run a command\nmore",
        Json::parse(R"({"type":"object","properties":{"command":{"type":"string"}},"required":["command"]})"),
        std::nullopt}));
    // An empty object schema means no input, so tree() and search() are declared without a
    // parameter.
    EXPECT_TRUE(instance.register_function({"tree", "developer", std::nullopt, Json::object(), std::nullopt}));
    EXPECT_TRUE(instance.register_function({"search", "web", "Search the web", Json::object(), std::nullopt}));
  }

  // A command that fails still gives a report, so the expectation on it only catches a run that
  // was stopped or broke down. The exit code -99 then makes the caller's own checks fail too.
  CommandReport bash(const std::string& command, const RuntimeInstance* on = nullptr) {
    async::CancellationSource call;
    auto report = runtime.block_on(run_code_execution<CommandReport>(
        bash_operation(on ? *on : instance, command), 30s, call.token(), call.child()));
    EXPECT_TRUE(report) << report.error();
    return report ? *report : CommandReport{"", "", -99};
  }

  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 4}};
  RuntimeInstance instance;
};

TEST_F(BashTest, CommandsOverTheSdkFiles) {
  struct Case {
    const char* command;
    const char* stdout_text;
    std::int64_t exit_code;
  };
  const Case cases[] = {
      {"ls", "Developer\nREADME.md\nWeb\n", 0},
      {"pwd", "/sdk\n", 0},
      {"ls Developer", "shell.d.ts\ntree.d.ts\n", 0},
      {"find . -name '*.d.ts' | sort", "./Developer/shell.d.ts\n./Developer/tree.d.ts\n./Web/search.d.ts\n", 0},
      {"find /sdk -type d", "/sdk\n/sdk/Developer\n/sdk/Web\n", 0},
      {"grep -l 'input: ShellInput' -r .", "./Developer/shell.d.ts\n", 0},
      {"grep -c '^##' README.md", "2\n", 0},
      {"grep -i 'SEARCH THE' README.md", "Web/search.d.ts  # search the web\n", 0},
      {"cat Developer/*.d.ts | grep -E 'function (shell|tree)' | wc -l", "2\n", 0},
      {"cat README.md | head -n 1", "# TypeScript SDK\n", 0},
      {"tail -n 2 README.md", "Web/search.d.ts  # search the web\n\n", 0},
      {"cd Developer && ls *.d.ts", "shell.d.ts\ntree.d.ts\n", 0},
      {"grep nothing-here README.md", "", 1},
      {"cat missing.txt || echo fallback", "fallback\n", 0},
      {"echo \"quoted \\\"double\\\" and \\\\ back\"", "quoted \"double\" and \\ back\n", 0},
      {"echo 'line one\nline two'", "line one\nline two\n", 0},
      {"echo a; echo b | tr a-z A-Z", "a\nB\n", 0},
      {"ls Web | sed 's/search/find/'", "find.d.ts\n", 0},
      {"find . -name '*.d.ts' -path '*Dev*' | sort", "./Developer/shell.d.ts\n./Developer/tree.d.ts\n", 0},
      {"find . ! -name '*.d.ts' -type f", "./README.md\n", 0},
      {"ls -1 Web", "search.d.ts\n", 0},
      {"grep -n 'export async' Web/search.d.ts", "4:export async function search(): Promise<any>\n", 0},
      {"echo x > /sdk/Web", "", 1},
      {"curl http://example.com", "", 127},
      {"false", "", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto report = bash(c.command);
    EXPECT_EQ(report.stdout_text, c.stdout_text) << report.stderr_text;
    EXPECT_EQ(report.exit_code, c.exit_code);
  }
  // The table shows stderr only when a case fails, so the wording of one message is checked here.
  EXPECT_EQ(bash("cat nope").stderr_text, "cat: nope: No such file or directory\n");
}

// Files written or removed in one call are seen by later commands of that call, but the next call
// starts again from the instance's own files.
TEST_F(BashTest, WritesNeverOutliveTheCall) {
  auto wrote = bash("echo secret > note.txt && cat note.txt");
  EXPECT_EQ(wrote.stdout_text, "secret\n");
  auto later = bash("cat note.txt");
  EXPECT_EQ(later.exit_code, 1);
  EXPECT_FALSE(instance.sdk_files().contains("/sdk/note.txt"));
  // The README is gone for the ls in the same call and back in the next one.
  EXPECT_EQ(bash("rm README.md; ls").stdout_text, "Developer\nWeb\n");
  EXPECT_EQ(bash("ls").stdout_text, "Developer\nREADME.md\nWeb\n");
}

// The files are built when a function is registered, so an instance without any lacks even the
// README.
TEST_F(BashTest, EmptyInstanceHasNoFiles) {
  RuntimeInstance empty;
  auto report = bash("ls", &empty);
  EXPECT_EQ(report.stdout_text, "");
  EXPECT_EQ(bash("cat /sdk/README.md", &empty).exit_code, 1);
}

// The unclosed quote ends in a normal report with exit code 2, not in an error from the run.
TEST_F(BashTest, ShellSyntaxErrorsAreReportsNotFailures) {
  auto report = bash("echo 'unterminated");
  EXPECT_EQ(report.exit_code, 2);
  EXPECT_NE(report.stderr_text.find("unexpected EOF"), std::string::npos);
}

// No newline is added after stderr, and a negative exit code is printed as it is.
TEST(CommandReportText, FormatsTheAnswer) {
  EXPECT_EQ(format_command_report({"", "", 0}), "Exit Code: 0\n\n# STDOUT\n\n\n# STDERR\n");
  EXPECT_EQ(format_command_report({"out", "err", -3}), "Exit Code: -3\n\n# STDOUT\nout\n\n# STDERR\nerr");
}

}  // namespace
}  // namespace tovan::code_mode
