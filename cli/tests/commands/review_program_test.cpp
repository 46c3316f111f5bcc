// `tovan review` through the built program, in git repositories the tests make: the
// children are copies of the program, answered by a loopback provider.
#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>

#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The text goes through the JSON writer because an answer is itself often JSON: its quotes and
// newlines must be escaped to sit inside the content string. The null finish_reason says that more
// is to come.
std::string reply_chunk(std::string_view text) {
  return R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":)" +
         json::write(Json(std::string(text))) + R"(},"finish_reason":null}]})";
}
// Closes the answer: an empty delta whose finish_reason is "stop", sent after the text chunk and
// before [DONE].
const char* const kReviewStop =
    R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";

// Each test builds a history in repo_, sets answer_ (and pause_ if timing matters), then calls
// review(), which blocks until the program ends. The program and its children talk to the loopback
// server, whose handler picks an answer from the request body; prompts() reads the same bodies
// back afterwards.
class ReviewProgram : public ProgramTest {
protected:
  // The folders come first because git runs inside repo_ with its HOME set to the home folder. The
  // branch is named so that it does not depend on git's default.
  ReviewProgram() : repo_(root() / "repo") {
    fs::create_directories(repo_);
    fs::create_directories(root() / "home");
    fs::create_directories(root() / "tmp");
    git({"init", "-q", "-b", "main"});
    server.handle([this](const loopback::RecordedRequest& r) {
      // Model lists are answered before the lock and leave no mark in arrivals_, so the arrival
      // times count only the other requests.
      if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      // Children ask in parallel. The one lock covers both arrivals_ and the call of answer_, so a
      // test's lambda needs no locking of its own.
      std::lock_guard lock(mutex_);
      arrivals_.push_back(Clock::now());
      if (pause_.count() > 0) return with_pause(r.body);
      return loopback::Reply::sse_data({reply_chunk(answer_(r.body)), kReviewStop, "[DONE]"});
    });
  }

  // Sends the same three payloads as the quick path, but frames them by hand as server-sent
  // events, each a data line ended by a blank line, so that the reply can carry the pause.
  loopback::Reply with_pause(const std::string& body) {
    loopback::Reply reply(200);
    reply.header("Content-Type", "text/event-stream").pause(pause_);
    for (const auto& payload : {reply_chunk(answer_(body)), std::string(kReviewStop), std::string("[DONE]")}) {
      reply.chunk("data: " + payload + "\n\n");
    }
    return reply;
  }

  void git(std::vector<std::string> args) {
    os::SpawnOptions o;
    // A commit needs an identity, so one is given on the command line; the HOME and
    // GIT_CONFIG_NOSYSTEM set below keep the machine's own git settings from changing the results.
    o.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@example.com"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_folder = repo_;
    o.set = {{"HOME", (root() / "home").string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    auto out = os::run_process(o);
    ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_text : "git did not start");
  }

  // Replaces the whole file if it exists. Binary mode keeps newlines exactly as given, which the
  // diffs compared in the tests depend on.
  void write(const fs::path& relative, std::string_view text) {
    fs::create_directories((repo_ / relative).parent_path());
    std::ofstream(repo_ / relative, std::ios::binary) << text;
  }

  // Sets the baseline: what a test writes after this call is the change under review.
  void commit_all() {
    git({"add", "-A"});
    git({"commit", "-q", "-m", "start"});
  }

  // The program run inside `folder` (the repository unless given).
  os::ProcessOutput review(std::vector<std::string> args, std::optional<fs::path> folder = std::nullopt) {
    os::SpawnOptions options;
    options.argv = {tovan::program_under_test::path(), "review"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_folder = folder.value_or(repo_);
    // Home, temporary folder and the program's own root all lie under the test's folder, so
    // per-user checks are found only if the test put them there. NO_COLOR keeps the output plain
    // enough to compare whole.
    options.set = openai_env(server.url(), {{"TOVAN_PATH_ROOT", root().string()},
                                            {"HOME", (root() / "home").string()},
                                            {"TMPDIR", (root() / "tmp").string()},
                                            {"GIT_CONFIG_NOSYSTEM", "1"},
                                            {"NO_COLOR", "1"}});
    program_under_test::clean_environment(options, root() / "home");
    auto out = os::run_process(options);
    // This function returns a value, and GoogleTest's ASSERT macros need a void one, so a failed
    // start is recorded here and an empty output is handed back.
    EXPECT_TRUE(out.has_value());
    if (!out) return os::ProcessOutput{};
    program_under_test::expect_no_crash(out->status, out->stderr_text);
    return *out;
  }

  // Returns the raw request bodies, which are JSON: a newline inside a prompt shows up as a
  // backslash and an n, and the searches in the tests are written that way. The list covers the
  // whole test, so its size adds up over several review() calls.
  std::vector<std::string> prompts() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos) out.push_back(r.body);
    }
    return out;
  }

  fs::path repo_;
  loopback::Server server;
  std::mutex mutex_;
  // When each chat request reached the handler; guarded by mutex_.
  std::vector<Clock::time_point> arrivals_;
  // Zero means the answer is sent at once.
  std::chrono::milliseconds pause_{0};
  // Maps a request body to the model's answer text. The default is a valid answer with no
  // findings.
  std::function<std::string(const std::string&)> answer_ = [](const std::string&) {
    return std::string(R"({"findings":[]})");
  };
};

TEST_F(ReviewProgram, RefusesOutsideARepositoryAndAnUnknownSeverity) {
  fs::create_directories(root() / "plain");
  // The severity is wrong here too, yet the error is about the repository: that is checked first.
  auto outside = review({"--severity", "info"}, root() / "plain");
  EXPECT_EQ(outside.status.code, 1);
  EXPECT_TRUE(outside.stderr_text.starts_with("Error: not inside a git repository\n")) << outside.stderr_text;
  EXPECT_NE(outside.stderr_text.find("Caused by:"), std::string::npos) << outside.stderr_text;
  EXPECT_NE(outside.stderr_text.find("git rev-parse --show-toplevel failed: "), std::string::npos);

  write("a.txt", "one\n");
  commit_all();
  // The option is stricter than the findings are: severity_rank takes "info" from a model as Low,
  // but on the command line it is an error.
  auto severity = review({"--severity", "info"});
  EXPECT_EQ(severity.status.code, 1);
  EXPECT_EQ(severity.stderr_text, "Error: unknown severity 'info' (expected one of: low, medium, high, critical)\n");
  EXPECT_TRUE(prompts().empty());
}

TEST_F(ReviewProgram, ACleanTreeHasNothingToReview) {
  write("a.txt", "one\n");
  commit_all();
  // The notice goes to stderr in all three modes, so a reader of stdout gets an empty list of
  // findings.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--dry-run"}, {"--summary-only"}}) {
    auto out = review(args);
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    EXPECT_EQ(out.stderr_text, "tovan review: no changes to review\n");
    EXPECT_EQ(out.stdout_text, "");
  }
  EXPECT_TRUE(prompts().empty());
}

TEST_F(ReviewProgram, TheMainPassReviewsEachChangedFileInAChildOfItsOwn) {
  write("a.txt", "one\n");
  commit_all();
  write("a.txt", "one\ntwo\n");
  write("new.txt", "hello\nworld");  // untracked, reviewed as a new file
  // Lies beside the repository, so its text could reach a prompt only through the link made next.
  std::ofstream(root() / "secret.txt") << "outside the repository\n";
  fs::create_symlink("../secret.txt", repo_ / "link");  // shown as a link, never followed
  // The prompts are told apart by their Path line. The first answer wraps its JSON in prose and
  // names no path; the last one is rated low so that the default severity threshold hides it.
  answer_ = [](const std::string& body) -> std::string {
    if (body.find("Path: `a.txt`") != std::string::npos) {
      return R"(Here you go: {"findings":[{"severity":"high","line_start":2,"line_end":2,"summary":"two is wrong"}]})";
    }
    if (body.find("Path: `link`") != std::string::npos) return R"({"findings":[]})";
    return R"({"findings":[{"severity":"low","path":"new.txt","summary":"nit"}]})";
  };
  auto out = review({});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  // Only the high finding is printed. The model gave no path, so the program filled in that of the
  // file the child was reviewing, and it marked the finding as coming from the main pass.
  EXPECT_EQ(out.stdout_text,
            R"({"severity":"high","path":"a.txt","line_start":2,"line_end":2,"summary":"two is wrong","check":"main"})"
            "\n");
  EXPECT_NE(out.stderr_text.find("tovan review: no checks or REVIEW.md rules discovered\n"), std::string::npos);
  EXPECT_NE(out.stderr_text.find("tovan review: main pass on 'a.txt' completed: 1 finding(s)\n"), std::string::npos);
  // The count in brackets is taken before the severity filter: two findings came in, one was below
  // Medium, one was emitted.
  EXPECT_NE(out.stderr_text.find("tovan review: orchestrator emitted 1 finding(s) from 0 check(s) (main: ran, 2 "
                                 "finding(s); 1 hidden below severity=Medium)\n"),
            std::string::npos)
      << out.stderr_text;
  const auto bodies = prompts();
  // One prompt each for a.txt, new.txt and link.
  ASSERT_EQ(bodies.size(), 3u);
  for (const auto& body : bodies) EXPECT_EQ(body.find("outside the repository"), std::string::npos);
  const auto link = std::find_if(bodies.begin(), bodies.end(),
                                 [](const std::string& b) { return b.find("Path: `link`") != std::string::npos; });
  ASSERT_NE(link, bodies.end());
  // Mode 120000 is git's mode for a symbolic link, and the content shown is the link's target, not
  // the text of the file it points to. The raw string keeps the JSON escapes as they stand in the
  // body.
  EXPECT_NE(link->find(R"(new file mode 120000\n--- /dev/null\n+++ b/link\n@@ -0,0 +1,1 @@\n+../secret.txt\n\\ No newline)"),
            std::string::npos)
      << *link;
  const auto untracked = std::find_if(bodies.begin(), bodies.end(),
                                      [](const std::string& b) { return b.find("Path: `new.txt`") != std::string::npos; });
  ASSERT_NE(untracked, bodies.end());
  // The file has two lines and no final newline, hence +1,2 in the hunk header and the marker at
  // the end, as git itself would write them.
  EXPECT_NE(untracked->find(R"(new file mode 100644\n--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1,2 @@\n+hello\n+world\n\\ No newline at end of file)"),
            std::string::npos)
      << *untracked;
  EXPECT_EQ(untracked->find("one\\n+two"), std::string::npos) << "a file's prompt holds only its own section";
}

TEST_F(ReviewProgram, ChecksRunBesideTheMainPassAndReportInCheckOrder) {
  write("a.txt", "one\n");
  // This check sets its name and default severity; the next one has no name key and takes its name
  // from the file, words.md.
  write(".agents/checks/style.md", "---\nname: style\nseverity-default: high\n---\nLook at style.\n");
  write(".agents/checks/words.md", "---\ndescription: words\n---\nLook at words.\n");
  commit_all();
  write("a.txt", "one\ntwo\n");
  // The style answer is fenced, has braces inside a string and gives no severity. The words answer
  // holds no JSON at all, to make that one check fail.
  answer_ = [](const std::string& body) -> std::string {
    if (body.find("Check name: style") != std::string::npos) {
      return "```json\n{\"findings\":[{\"path\":\"a.txt\",\"summary\":\"style {x}\"}]}\n```";
    }
    if (body.find("Check name: words") != std::string::npos) return "no JSON here";
    return R"({"findings":[{"severity":"critical","summary":"main one"}]})";
  };
  auto out = review({});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_NE(out.stderr_text.find("tovan review: discovered 2 check(s):\n  - style (scope: <root>)\n  - words (scope: "
                                 "<root>)\n"),
            std::string::npos)
      << out.stderr_text;
  // A check that fails is reported on stderr and the others go on; the exit code above is still 0.
  EXPECT_NE(out.stderr_text.find("tovan review: check 'words' failed: parse check JSON: no JSON here\n"),
            std::string::npos)
      << out.stderr_text;
  // The failed check still counts among the two; the two findings are one from the main pass and
  // one from style.
  EXPECT_NE(out.stderr_text.find("tovan review: orchestrator emitted 2 finding(s) from 2 check(s) (main: ran, 1 "
                                 "finding(s))\n"),
            std::string::npos)
      << out.stderr_text;
  // The main pass comes first whatever order the children finish in. The style finding is high
  // because of the check's severity-default, as the answer named none.
  EXPECT_EQ(out.stdout_text,
            R"({"severity":"critical","path":"a.txt","line_start":0,"line_end":0,"summary":"main one","check":"main"})"
            "\n"
            R"({"severity":"high","path":"a.txt","line_start":0,"line_end":0,"summary":"style {x}","check":"style"})"
            "\n");
  // One main prompt for the single changed file plus one for each of the two checks; the filtered
  // run below adds just one more, which makes four.
  EXPECT_EQ(prompts().size(), 3u);

  // The filter keeps one check; with --checks-only the main pass is skipped.
  auto only = review({"--checks-only", "--check-filter", "style"});
  ASSERT_EQ(only.status.code, 0) << only.stderr_text;
  EXPECT_NE(only.stderr_text.find("tovan review: orchestrator emitted 1 finding(s) from 1 check(s) (main: skipped, 0 "
                                  "finding(s))\n"),
            std::string::npos)
      << only.stderr_text;
  EXPECT_EQ(prompts().size(), 4u);
}

// Check names and file contents come from the repository, so they reach the terminal
// with their control characters visible.
TEST_F(ReviewProgram, RepositoryTextsShowTheirControlCharacters) {
  write("a.txt", "one\n");
  // With no name key the check is named after its file, so the escape byte in the file name ends
  // up in the list of checks. ESC [2J would clear a terminal.
  write(".agents/checks/a\x1b[2Jb.md", "---\ndescription: sly\n---\nLook.\n");
  commit_all();
  write("a.txt", "one\ntwo\x1b[2J\n");
  auto out = review({"--dry-run"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  // The escape byte is printed as a backslash and an e, and the rest of the text is kept. Both
  // streams are then searched for a raw one, since the check list goes to stderr and the diff to
  // stdout.
  EXPECT_NE(out.stderr_text.find("  - a\\e[2Jb (scope: <root>)\n"), std::string::npos) << out.stderr_text;
  EXPECT_EQ(out.stderr_text.find('\x1b'), std::string::npos) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("+two\\e[2J\n"), std::string::npos) << out.stdout_text;
  EXPECT_EQ(out.stdout_text.find('\x1b'), std::string::npos) << out.stdout_text;
}

TEST_F(ReviewProgram, RuleFilesAndPerUserChecksAreDiscoveredAndBrokenUserChecksSkipped) {
  write("src/api/a.txt", "one\n");
  // A REVIEW.md becomes a check of its own, named repo-rules: plus the folder that holds .agents,
  // and scoped to that folder.
  write("src/api/.agents/REVIEW.md", "Never log tokens.\n");
  write(".agents/checks/style.md", "---\nname: style\n---\nLook at style.\n");
  commit_all();
  write("src/api/a.txt", "one\ntwo\n");
  const fs::path user = root() / "home/.config/tovan/checks";
  fs::create_directories(user);
  // Three per-user cases: one that cannot be parsed, one whose name clashes with the repository's
  // style, and one that is simply added.
  std::ofstream(user / "broken.md") << "no frontmatter\n";
  std::ofstream(user / "mine.md") << "---\nname: style\n---\nMine.\n";
  std::ofstream(user / "own.md") << "---\nname: own\n---\nOwn.\n";
  answer_ = [](const std::string& body) -> std::string {
    if (body.find("Never log tokens.") != std::string::npos) return R"({"findings":[{"summary":"token logged"}]})";
    return R"({"findings":[]})";
  };
  auto out = review({"--checks-only"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  // The program prints the resolved path, which differs from the one built here when the temporary
  // folder is reached through a link.
  const std::string broken = (fs::canonical(user) / "broken.md").string();
  EXPECT_NE(out.stderr_text.find("tovan review: skipping " + broken + ": check " + broken +
                                 ": missing frontmatter (must start with ---)\n"),
            std::string::npos)
      << out.stderr_text;
  // The repository's style beats the per-user one of the same name.
  EXPECT_NE(out.stderr_text.find("tovan review: discovered 3 check(s):\n  - own (scope: <root>)\n  - "
                                 "repo-rules:src/api (scope: src/api)\n  - style (scope: <root>)\n"),
            std::string::npos)
      << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("\"summary\":\"token logged\",\"check\":\"repo-rules:src/api\""), std::string::npos)
      << out.stdout_text;
  bool saw_root_style = false;
  // The list above shows only names, so the prompts are searched to prove which of the two style
  // checks was really sent.
  for (const auto& p : prompts()) {
    saw_root_style |= p.find("Look at style.") != std::string::npos;
    EXPECT_EQ(p.find("Mine."), std::string::npos);
  }
  EXPECT_TRUE(saw_root_style);

  // A repository check whose name is not its file name stops the review.
  write(".agents/checks/typo.md", "---\nname: typ\n---\nx\n");
  // Unlike the broken per-user file, which was skipped with a message, a fault in the repository's
  // own checks ends the run with an error.
  auto bad = review({"--checks-only"});
  EXPECT_NE(bad.status.code, 0);
  EXPECT_NE(bad.stderr_text.find("name 'typ' must match filename 'typo'"), std::string::npos) << bad.stderr_text;
}

// An untracked file is shown as a new file, unless it is larger than a prompt may be.
TEST_F(ReviewProgram, AnUntrackedFileOverThePromptLimitIsLeftOut) {
  write("a.txt", "one\n");
  commit_all();
  write("new.txt", "fresh\n");
  { std::ofstream(repo_ / "huge.log"); }
  // 128 * 1024 * 1024 is 134217728 bytes, and the extra one puts the file just over the limit. The
  // stream above is closed by its own block before the file is resized.
  fs::resize_file(repo_ / "huge.log", 128u * 1024 * 1024 + 1);  // sparse: costs the disk nothing
  auto out = review({"--dry-run"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("diff --git a/new.txt b/new.txt\nnew file mode 100644\n"), std::string::npos);
  EXPECT_EQ(out.stdout_text.find("huge.log"), std::string::npos);
  // Guards against the content getting in without its name: the output stays below 1 MiB.
  EXPECT_LT(out.stdout_text.size(), 1u << 20);
}

TEST_F(ReviewProgram, ADryRunPrintsThePromptAndStartsNoChild) {
  write("a.txt", "one\n");
  write(".agents/checks/style.md", "---\nname: style\n---\nLook at style.\n");
  commit_all();
  write("a.txt", "one\ntwo\n");
  auto out = review({"--dry-run"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_TRUE(out.stdout_text.starts_with("You are reviewing a code change for **correctness bugs**"));
  EXPECT_NE(out.stdout_text.find("## Diff\n\n```diff\ndiff --git a/a.txt b/a.txt\n"), std::string::npos);
  // The check table belongs to the single prompt of --no-orchestrate, tested below; here each
  // check would get a child of its own.
  EXPECT_EQ(out.stdout_text.find("## Checks\n\nDispatch"), std::string::npos) << "no check table when orchestrated";
  EXPECT_TRUE(out.stdout_text.ends_with("+two\n```\n\n\n# orchestrator: 1 check(s) would run as parallel subprocesses\n"
                                        "# orchestrator: main pass would fan out one subprocess per touched file\n"))
      << out.stdout_text;

  // The instructions are trimmed and put ahead of the review prompt under their own heading.
  auto single = review({"--dry-run", "--no-orchestrate", "--instructions", "  be brief  "});
  ASSERT_EQ(single.status.code, 0) << single.stderr_text;
  EXPECT_TRUE(single.stdout_text.starts_with("## Reviewer instructions\n\nbe brief\n\nYou are reviewing"));
  EXPECT_NE(single.stdout_text.find("| style | <root> | <agent default> | 25 | * |  |  |\n"), std::string::npos)
      << single.stdout_text;
  // Without orchestration the output ends with the diff, and the two orchestrator lines are
  // absent.
  EXPECT_TRUE(single.stdout_text.ends_with("+two\n```\n\n")) << single.stdout_text;
  EXPECT_TRUE(prompts().empty());
}

// A key the check does not know may come any number of times; a known one only once.
TEST_F(ReviewProgram, RepeatedFrontmatterKeys) {
  write("a.txt", "one\n");
  // The unknown key owner comes twice, around a known one, and the check still loads.
  write(".agents/checks/style.md", "---\nowner: a\nname: style\nowner: b\n---\nLook at style.\n");
  commit_all();
  write("a.txt", "one\ntwo\n");
  auto out = review({"--dry-run", "--no-orchestrate"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("| style | <root> | <agent default> | 25 | * |  |  |\n"), std::string::npos)
      << out.stdout_text;

  // The second name has the same value and is not next to the first, and it is still refused: the
  // repetition itself is the error.
  write(".agents/checks/style.md", "---\nname: style\nturn-limit: 3\nname: style\n---\nLook at style.\n");
  auto twice = review({"--dry-run", "--no-orchestrate"});
  EXPECT_NE(twice.status.code, 0);
  EXPECT_NE(twice.stderr_text.find(": invalid frontmatter YAML\n\nCaused by:\n    duplicate field `name`\n"),
            std::string::npos)
      << twice.stderr_text;
}

TEST_F(ReviewProgram, AtMostFourFilesAreReviewedAtOnceAndFindingsKeepFileOrder) {
  for (int i = 0; i < 6; ++i) write("f" + std::to_string(i) + ".txt", "x\n");
  commit_all();
  for (int i = 0; i < 6; ++i) write("f" + std::to_string(i) + ".txt", "y\n");
  // Long enough for the first four requests to arrive well before any of them is answered.
  pause_ = std::chrono::milliseconds(1500);
  answer_ = [](const std::string& body) -> std::string {
    // The searched text is 8 characters long, so at + 8 is the digit of the file name: for f3.txt
    // the summary becomes "file 3".
    const auto at = body.find("Path: `f");
    return R"({"findings":[{"summary":"file )" + body.substr(at + 8, 1) + R"("}]})";
  };
  auto out = review({"--quiet"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  // With --quiet not even the progress and summary lines are written.
  EXPECT_EQ(out.stderr_text, "");
  std::string expected;
  // The answers hold only a summary; severity medium, the path, zero lines and the check name are
  // filled in. The lines must follow file order, though the children may finish in another.
  for (int i = 0; i < 6; ++i) {
    expected += R"({"severity":"medium","path":"f)" + std::to_string(i) + R"(.txt","line_start":0,"line_end":0,)" +
                R"("summary":"file )" + std::to_string(i) + R"(","check":"main"})" + "\n";
  }
  EXPECT_EQ(out.stdout_text, expected);
  // The handler writes arrivals_ under this same lock on the server's side.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(arrivals_.size(), 6u);
  // Index 4 is now the fifth request. If the first came at 0 ms, its answer is held back for 1500
  // ms, so with four slots the fifth cannot come sooner; with five it would arrive almost at once.
  std::sort(arrivals_.begin(), arrivals_.end());
  // A fifth child starts only after one of the first four got its answer.
  EXPECT_GE(arrivals_[4] - arrivals_[0], pause_);
}

}  // namespace
}  // namespace tovan::cli::testing

namespace tovan::cli::testing {
namespace {

TEST_F(ReviewProgram, WithoutOrchestrationOnePromptGoesToAnAgentInThisProcess) {
  write("a.txt", "one\n");
  write(".agents/checks/style.md", "---\nname: style\n---\nLook at style.\n");
  commit_all();
  write("a.txt", "one\ntwo\n");
  // Plain prose is enough here: the single agent's answer goes to stdout as it is and is not
  // parsed for findings.
  answer_ = [](const std::string&) { return std::string("All reviewed."); };
  auto out = review({"--no-orchestrate"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("All reviewed."), std::string::npos) << out.stdout_text;
  const auto bodies = prompts();
  // The check and the diff share one prompt, where orchestration would have sent two.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("### Check: style (scope: <root>)\\nLook at style.\\n\\n## Diff"), std::string::npos)
      << bodies[0];

  // A check that names its tools cannot be held to them by one agent.
  write(".agents/checks/style.md", "---\nname: style\ntools: [read]\n---\nLook at style.\n");
  auto refused = review({"--no-orchestrate"});
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_NE(refused.stderr_text.find("Error: --no-orchestrate cannot enforce per-check tool allowlists for: style; "
                                     "rerun without --no-orchestrate\n"),
            std::string::npos)
      << refused.stderr_text;
  // Still one, from the first run: the refusal comes before the model is asked.
  EXPECT_EQ(prompts().size(), 1u);

  auto summary = review({"--summary-only"});
  ASSERT_EQ(summary.status.code, 0) << summary.stderr_text;
  // Two files differ from the commit by one added line each: two in a.txt, and the tools line in
  // style.md. The count of prompts stays at one because a summary needs no model.
  EXPECT_TRUE(summary.stdout_text.ends_with(" 2 files changed, 2 insertions(+)\n")) << summary.stdout_text;
  EXPECT_EQ(prompts().size(), 1u);
}

}  // namespace
}  // namespace tovan::cli::testing
