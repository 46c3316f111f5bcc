// The analyze tool through the built program: a tree of one file per language, an
// ignored file, a hidden folder and a binary, seen through the folder overview, one
// file's details and a symbol's call graph; then files named directly, the depth limit and
// the refusals, each compared whole.
#include <filesystem>
#include <fstream>
#include <mutex>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/base/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built program against a loopback model server that hands out a scripted list of analyze
// calls, and compares the tool results that come back in the chat history. SetUp lays out the tree
// under work, serve installs the handler, and run then starts the program with the server's
// address, so serve has to come before run. The handler leaves what it saw in tool_results and
// offered, which the tests read once run has returned.
class AnalyzeProgram : public ProgramTest {
protected:
  void SetUp() override {
    fs::create_directories(work / ".git");
    write(".gitignore", "generated.rs\n");
    // Valid Rust, so a walk that missed the ignore rule would count it and turn the expected 11
    // files into 12. The same goes for the Python file in .cache below.
    write("generated.rs", "fn gen() {}\n");
    write(".cache/hidden.py", "def hidden(): pass\n");
    // The length is given because the literal starts with a NUL byte; without it the string would
    // be empty. This is the one file the overview reports as skipped.
    write("data.bin", std::string("\x00\x01\xff\xfe", 4));
    write("src/lib.rs", "pub fn parse(s: &str) -> usize {\n    s.len()\n}\n");
    write("src/main.rs", "fn main() {\n    let n = lib::parse(\"x\");\n    println!(\"{}\", n);\n}\n");
    write("app/main.py", "import os\n\ndef run(path):\n    return os.path.join(path)\n");
    write("web/app.js", "function start() {\n  return render();\n}\n");
    write("web/types.ts", "interface Shape {\n  area(): number;\n}\n");
    write("web/view.tsx", "export const View = () => <div />;\n");
    write("cmd/main.go", "package main\n\nfunc main() {}\n");
    write("java/App.java", "class App {\n  void run() {}\n}\n");
    write("kt/App.kt", "class App {\n  fun run() {}\n}\n");
    write("ios/App.swift", "class App {\n  func run() {}\n}\n");
    write("lib/tool.rb", "class Tool\n  def run\n  end\nend\n");
  }
  void write(const fs::path& relative, const std::string& text) {
    // An ofstream does not create missing folders, so the parents come first.
    fs::create_directories((work / relative).parent_path());
    std::ofstream(work / relative, std::ios::binary) << text;
  }
  // The model calls `analyze` once per entry, in turn, and then answers.
  void serve(std::vector<Json> calls) {
    // The calls are captured by copy because the handler runs after serve has returned.
    server.handle([this, calls](const loopback::RecordedRequest& r) {
      if (r.target.find("/models") != std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      auto body = Json::parse(r.body, nullptr, false);
      // Each request carries the conversation so far, so the number of tool messages tells which
      // call is next and no counter is needed. With three calls: no results gives calls[0] as
      // call_1, one gives calls[1] as call_2, and three give "done".
      std::vector<std::string> results;
      for (const auto& m : body.value("messages", Json::array())) {
        if (m.value("role", "") == "tool") results.push_back(text_of(m.value("content", Json(""))));
      }
      std::lock_guard lock(mutex);
      for (const auto& t : body.value("tools", Json::array())) {
        if (t["function"].value("name", "") == "analyze") offered = t;
      }
      // Replaced, not appended to, since the history repeats the earlier results.
      tool_results = results;
      if (results.size() < calls.size()) {
        return tool_call("analyze", calls[results.size()], "call_" + std::to_string(results.size() + 1));
      }
      return text_answer("done");
    });
  }
  os::ProcessOutput run() {
    return tovan_in(work, {"run", "-t", "look at the code"}, openai_env(server.url(), {{"NO_COLOR", "1"}}));
  }

  fs::path work = root() / "work";
  loopback::Server server;
  std::mutex mutex;
  std::vector<std::string> tool_results;
  Json offered;
};

TEST_F(AnalyzeProgram, TheThreeViewsOfATree) {
  serve({Json{{"path", "."}}, Json{{"path", "src/lib.rs"}}, Json{{"path", "."}, {"focus", "parse"}}});
  auto ran = run();
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  ASSERT_EQ(tool_results.size(), 3u) << ran.stderr_text;
  // Shares are by lines and cut down to whole percents: rust has 3 + 4 of 34 lines, 20.6, shown as
  // 20; tsx has 1 of 34, 2.9, shown as 2. They therefore need not add up to 100.
  EXPECT_EQ(tool_results[0],
            "11 files, 34L, 10F, 4C (depth=3)\n"
            "(1 files skipped: no parser)\n"
            "rust 20% | python 11% | ruby 11% | go 8% | swift 8% | java 8% | kotlin 8% | javascript 8% | "
            "typescript 8% | tsx 2%\n"
            "\n"
            "app/\n  main.py [4L, 1F]\n"
            "cmd/\n  main.go [3L, 1F]\n"
            "ios/\n  App.swift [3L, 1F]\n"
            "java/\n  App.java [3L, 1F, 1C]\n"
            "kt/\n  App.kt [3L, 1F, 1C]\n"
            "lib/\n  tool.rb [4L, 1F, 1C]\n"
            "src/\n  lib.rs [3L, 1F]\n  main.rs [4L, 1F]\n"
            "web/\n  app.js [3L, 1F]\n  types.ts [3L, 0F, 1C]\n  view.tsx [1L, 1F]\n");
  EXPECT_EQ(tool_results[1], "lib.rs [3L, 1F]\n\nF: parse(s: &str)->usize:1\n");
  EXPECT_EQ(tool_results[2],
            "FOCUS: parse (1 defs, 1 refs)\n\nDEF src/lib.rs:parse:1\n\n"
            "IN:\n  src/lib.rs:parse:1 \u2192 src/main.rs:main:1\n\n11 files analyzed\n");
  // The tool as the model sees it.
  EXPECT_EQ(offered["function"].value("description", "").substr(0, 35), "Analyze code structure in 3 modes: ");
  EXPECT_EQ(offered["function"]["parameters"]["required"], Json::array({"path"}));
}

TEST_F(AnalyzeProgram, NamedFilesDepthRefusalsAndTheSizeLimit) {
  // A link to itself can never be resolved, so naming it must give "path not found".
  fs::create_symlink(work / "loop", work / "loop");
  // Kept outside work so that the cases that walk the tree still find 11 files.
  const fs::path big = root() / "big" / "many.py";
  fs::create_directories(big.parent_path());
  std::string source;
  std::string details = "many.py [5000L, 5000F]\n\nF:\n";
  // Source and expected listing grow together; lines count from 1, so f0 is at 1 and f4999 at
  // 5000.
  for (int i = 0; i < 5000; ++i) {
    source += "def f" + std::to_string(i) + "(): pass\n";
    details += "  f" + std::to_string(i) + ":" + std::to_string(i + 1) + "\n";
  }
  std::ofstream(big) << source;
  // Guards the premise of the size cases: the listing comes to 62810 characters, over the limit of
  // 50000.
  ASSERT_GT(details.size(), 50000u);
  // Each entry pairs the arguments with the whole expected result. A null focus counts as none
  // given, and depth 1 sees only the top folder, where data.bin is the single visible file: none
  // analysed, one skipped.
  const std::pair<Json, std::string> cases[] = {
      // Named directly, what the walk skips is analysed.
      {Json{{"path", ".cache/hidden.py"}}, "hidden.py [1L, 1F]\n\nF: hidden:1\n"},
      {Json{{"path", "generated.rs"}, {"focus", nullptr}}, "generated.rs [1L, 1F]\n\nF: gen:1\n"},
      {Json{{"path", work.string()}, {"max_depth", 1}}, "0 files, 0L, 0F, 0C (depth=1)\n(1 files skipped: no parser)\n\n"},
      {Json{{"path", "data.bin"}},
       "Error: could not analyze " + (work / "data.bin").string() + " (unsupported language or binary file)"},
      {Json{{"path", "nowhere/x.rs"}}, "Error: path not found: " + (work / "nowhere/x.rs").string()},
      {Json{{"path", "loop"}}, "Error: path not found: " + (work / "loop").string()},
      {Json{{"path", big.string()}},
       "Output too large (" + std::to_string(details.size()) +
           " chars, limit 50000). Use `force: true` to override, or narrow scope with max_depth/focus."},
      {Json{{"path", big.string()}, {"force", true}}, details},
      {Json{{"focus", "x"}}, "Error: Failed to parse arguments: missing field `path`"},
      {Json{{"path", "."}, {"max_depth", -1}}, "Error: Failed to parse arguments: invalid value: integer `-1`, expected u32"},
      {Json{{"path", "."}, {"focus", "nothing_here"}}, "Symbol 'nothing_here' not found in 11 analyzed files.\n"},
  };
  std::vector<Json> calls;
  for (const auto& c : cases) calls.push_back(c.first);
  serve(calls);
  auto ran = run();
  // Refusals go back to the model as tool results, so the run still succeeds.
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  // Has to hold before the loop, which uses one index for both lists.
  ASSERT_EQ(tool_results.size(), std::size(cases)) << ran.stderr_text;
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(tool_results[i], cases[i].second) << cases[i].first.dump();
}

}  // namespace
}  // namespace tovan::cli::testing
