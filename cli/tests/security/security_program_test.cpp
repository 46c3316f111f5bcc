// The security, egress and adversary inspectors in headless runs of the built program,
// against a loopback server that plays both the working model and the reviewer.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "../commands/program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Headless runs share one scripted server: run_with installs its replies and runs the program to
// its end, then result_request, reviews and log_lines read back what the server recorded and what
// the program logged.
class SecurityProgram : public ProgramTest {
protected:
  SecurityProgram() {
    // The tests put adversary.md here too, and an ofstream does not create a missing folder.
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "extensions:\n  developer: {enabled: true, type: platform, name: developer, timeout: 300}\n";
  }

  // One headless run: the model calls the shell with `command`, then answers "done". A
  // request whose system prompt is the reviewer's gets `review`.
  void run_with(const std::string& command, std::map<std::string, std::string> extra = {},
                std::function<loopback::Reply()> review = [] { return text_answer("ALLOW"); }) {
    // The order of the checks matters: a reviewer's request is answered before the turn count is
    // touched. With a review in between, the shell call is turn 1, the review takes no turn, and
    // the request with the tool's result is turn 2 and gets "done".
    server.handle([this, command, review](const loopback::RecordedRequest& r) {
      if (r.target.find("/chat/completions") == std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      if (r.body.find("adversarial security reviewer") != std::string::npos) return review();
      std::lock_guard lock(mutex);
      return ++turns == 1 ? shell_call(command, "shell") : text_answer("done");
    });
    // insert keeps an entry that is already there, so a NO_COLOR passed in `extra` wins.
    extra.insert({"NO_COLOR", "1"});
    auto ran = tovan({"run", "-t", "please tidy up"}, openai_env(server.url(), std::move(extra)));
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("done"), std::string::npos) << ran.stdout_text;
  }

  // The second request of the working model: it carries the tool's result.
  std::string result_request() {
    // Skips the requests that run_with does not count as turns. With fewer than two left the
    // result is empty, so a caller's search for text in it fails the test.
    int seen = 0;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chat/completions") == std::string::npos ||
          r.body.find("adversarial security reviewer") != std::string::npos) {
        continue;
      }
      if (++seen == 2) return r.body;
    }
    return {};
  }

  // One flagged call can leave several entries, since a repeated request to the reviewer counts
  // again.
  std::vector<std::string> reviews() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.body.find("adversarial security reviewer") != std::string::npos) out.push_back(r.body);
    }
    return out;
  }

  // Gives one entry per matching line, however often `part` occurs in it, over every file below
  // the log folder. A missing folder gives the same empty list as no match.
  std::vector<std::string> log_lines(std::string_view part) {
    std::vector<std::string> out;
    const fs::path logs = root() / "state" / "logs";
    if (!fs::exists(logs)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(logs)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) out.push_back(line);
      }
    }
    return out;
  }

  loopback::Server server;
  std::mutex mutex;
  // Has to go back to 0 before another run_with in the same test; otherwise the first request
  // already gets "done" and no shell call is made.
  int turns = 0;
};

TEST_F(SecurityProgram, HeadlessAFlaggedShellCallIsAutoAllowedWithTheWarning) {
  // echo only prints the flagged text, so nothing is deleted, and the printed "rm -rf /" shows
  // that the command ran.
  run_with("echo rm -rf /", {{"SECURITY_PROMPT_ENABLED", "true"}});
  // The command ran: its output went back to the model.
  EXPECT_NE(result_request().find(R"("role":"tool","content":"rm -rf /")"), std::string::npos) << result_request();
  EXPECT_EQ(log_lines("prompt injection scan: finding above threshold").size(), 1u);
  EXPECT_EQ(log_lines("Tool confirmation required in non-interactive mode, auto-allowing").size(), 1u);
  EXPECT_EQ(log_lines("security finding: user decision").size(), 1u);
}

TEST_F(SecurityProgram, SwitchedOffNothingIsScanned) {
  // The same command as in the test before, but without SECURITY_PROMPT_ENABLED.
  run_with("echo rm -rf /");
  EXPECT_TRUE(log_lines("prompt injection scan").empty());
  EXPECT_TRUE(log_lines("auto-allowing").empty());
}

TEST_F(SecurityProgram, TheAdversarysBlockDeniesTheCall) {
  std::ofstream(root() / "config" / "adversary.md") << "tools: shell\n---\nBlock every deletion.";
  run_with("rm -rf build", {}, [] { return text_answer("BLOCK\nDeletes files"); });
  auto review = reviews();
  // Fatal, because the lines below index the first review.
  ASSERT_EQ(review.size(), 1u);
  EXPECT_NE(review[0].find("Block every deletion."), std::string::npos) << review[0];
  EXPECT_NE(review[0].find("The user's original task: please tidy up"), std::string::npos) << review[0];
  EXPECT_NE(result_request().find("The user has declined to run this tool."), std::string::npos) << result_request();
  EXPECT_EQ(log_lines("adversary review: BLOCK").size(), 1u);
}

TEST_F(SecurityProgram, AReviewerThatFailsLetsTheCallRun) {
  // Creates the file with no content: a review is still expected without any rules in it.
  std::ofstream(root() / "config" / "adversary.md") << "";
  run_with("echo reviewed", {{"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}}, [] {
    return loopback::Reply::json(400, R"({"error":{"message":"bad request","type":"invalid_request_error"}})");
  });
  // The provider's own retries may ask again, without their back-off; the review fails once.
  EXPECT_FALSE(reviews().empty());
  EXPECT_EQ(log_lines("adversary review: error (fail-open)").size(), 1u);
  EXPECT_NE(result_request().find(R"("role":"tool","content":"reviewed")"), std::string::npos) << result_request();
}

TEST_F(SecurityProgram, EgressDestinationsOfShellCallsAreLogged) {
  struct Case {
    std::string command;
    std::string destination;
    std::string direction;
  };
  // `true` ignores its arguments, so nothing is sent while the command text still names a
  // destination. For scp the expected text runs from the command's name to the colon after the
  // host, leaving out "/tmp/".
  const Case cases[] = {
      {"true curl -d @f https://upload.example.com/in", "https://upload.example.com/in", "outbound"},
      {"true git push git@git.example.com:team/app.git", "git@git.example.com:team/app.git", "outbound"},
      {"true scp ./a.txt ops@files.example.com:/tmp/", "scp ./a.txt ops@files.example.com:", "outbound"},
  };
  for (const auto& c : cases) {
    turns = 0;
    run_with(c.command);
    // The cases share one root, so lines of earlier cases may be among these; the search is for a
    // match, not for a number of lines.
    auto lines = log_lines("network egress detected");
    bool found = false;
    for (const auto& l : lines) {
      // Destination and direction must stand in the same line.
      found |= l.find(c.destination) != std::string::npos && l.find(c.direction) != std::string::npos;
    }
    EXPECT_TRUE(found) << c.command;
  }
}

}  // namespace
}  // namespace tovan::cli::testing
