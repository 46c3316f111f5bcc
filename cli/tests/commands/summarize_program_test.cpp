// The summarize tool through the built program: the files the model names are read and
// handed to the model in one request of their own, and its answer comes back with the
// count of what was read; a folder the model names is read even when it is ignored; a
// path that leaves the working folder is refused.
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

using Json = nlohmann::json;

// One server answers both the parent's chat and the separate summary request, and records them in
// different lists. A test calls serve with the arguments the model will pass to the tool, then
// run, and then reads the lists.
class SummarizeProgram : public ProgramTest {
protected:
  void SetUp() override {
    std::filesystem::create_directories(root() / "config");
    // The extension is enabled in the configuration file, which has to exist before the program
    // starts.
    std::ofstream(root() / "config" / "config.yaml")
        << "extensions:\n  summarize:\n    enabled: true\n    type: platform\n    name: summarize\n"
           "    description: summarize\n    bundled: true\n";
    std::filesystem::create_directories(work / "src");
    std::ofstream(work / "src" / "a.rs") << "fn main() {}\n// end\n";
  }
  void serve(Json arguments) {
    // The arguments are captured by value because the handler is used after serve has returned.
    server.handle([this, arguments](const loopback::RecordedRequest& r) {
      if (r.target.find("/models") != std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      auto body = Json::parse(r.body, nullptr, false);
      std::string system;
      std::string user;
      std::vector<std::string> results;
      for (const auto& m : body.value("messages", Json::array())) {
        if (m.value("role", "") == "system") system += text_of(m.value("content", Json("")));
        // Assigned and not appended, so the last user message is the one kept; system texts are
        // joined instead.
        if (m.value("role", "") == "user") user = text_of(m.value("content", Json("")));
        if (m.value("role", "") == "tool") results.push_back(text_of(m.value("content", Json(""))));
      }
      std::lock_guard lock(mutex);
      // The summary request is known by how its system prompt starts. It returns before the
      // assignment below, so it cannot overwrite the parent's tool results.
      if (system.rfind("You are an assistant that analyzes content", 0) == 0) {
        summary_prompts.push_back(user);
        return text_answer("it prints nothing");
      }
      // Each parent request replaces the list, so after a run it holds the results of that run's
      // last request and needs no clearing between runs.
      tool_results = results;
      if (results.empty()) return tool_call("summarize__summarize", arguments);
      return text_answer("done");
    });
  }
  os::ProcessOutput run() {
    return tovan_in(work, {"run", "-t", "summarize it"}, openai_env(server.url(), {{"NO_COLOR", "1"}}));
  }

  // The base class is built before this initializer runs, so root() can be used here.
  std::filesystem::path work = root() / "work";
  loopback::Server server;
  std::mutex mutex;
  std::vector<std::string> summary_prompts;
  std::vector<std::string> tool_results;
};

TEST_F(SummarizeProgram, TheNamedFilesAreSummedUpInOneRequest) {
  serve(Json{{"paths", {"src"}}, {"question", "what does it do?"}});
  auto ran = run();
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  ASSERT_EQ(summary_prompts.size(), 1u);
  // The path is shown relative to the working folder and the fence is tagged with the file's
  // extension. The file's own last newline is kept and another follows it, which gives the blank
  // line before the closing fence.
  EXPECT_EQ(summary_prompts[0],
            "Answer this question: what does it do?\n\n**Files** (1 files, 2 total lines):\n\n"
            "### src/a.rs (2 lines)\n~~~rs\nfn main() {}\n// end\n\n~~~\n\n");
  ASSERT_EQ(tool_results.size(), 1u);
  EXPECT_EQ(tool_results[0], "it prints nothing\n\n---\n*Analyzed 1 files (2 lines)*");
}

// The folder matches .gitignore, but naming it in paths must be enough to have it read.
TEST_F(SummarizeProgram, AnIgnoredFolderTheModelNamesIsRead) {
  std::ofstream(work / ".gitignore") << "build/\n";
  std::filesystem::create_directories(work / "build");
  std::ofstream(work / "build" / "out.txt") << "built\n";
  serve(Json{{"paths", {"build"}}, {"question", "what was built?"}});
  auto ran = run();
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  // If no summary was asked for, the tool's error is printed to show why.
  ASSERT_EQ(summary_prompts.size(), 1u) << (tool_results.empty() ? "" : tool_results[0]);
  EXPECT_EQ(summary_prompts[0],
            "Answer this question: what was built?\n\n**Files** (1 files, 1 total lines):\n\n"
            "### build/out.txt (1 lines)\n~~~txt\nbuilt\n\n~~~\n\n");
}

TEST_F(SummarizeProgram, PathsOutsideTheWorkingFolderAreRefused) {
  const std::string canonical = std::filesystem::canonical(work).string();
  // The first path names a folder that SetUp created, so it is refused for leaving the working
  // folder and not for being absent. In the last case src holds only a.rs, so the filter "py"
  // leaves nothing to read.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"paths", {"../config"}}, {"question", "q"}},
       "Error: Path escapes working directory: " + canonical + "/../config"},
      {Json{{"paths", {"/etc"}}, {"question", "q"}}, "Error: Absolute paths are not allowed: /etc"},
      {Json{{"paths", Json::array()}, {"question", "q"}}, "Error: Must provide at least one path"},
      {Json{{"paths", {"src"}}, {"question", "q"}, {"extensions", {"py"}}},
       "Error: No files found matching the specified paths and extensions."},
  };
  for (const auto& [arguments, want] : cases) {
    serve(arguments);
    auto ran = run();
    ASSERT_EQ(ran.status.code, 0) << ran.stderr_text;
    ASSERT_EQ(tool_results.size(), 1u) << arguments.dump();
    EXPECT_EQ(tool_results[0], want);
  }
  // This list is never cleared between the cases, so being empty here means that no case reached
  // the summary request.
  EXPECT_TRUE(summary_prompts.empty());
}

}  // namespace
}  // namespace tovan::cli::testing
