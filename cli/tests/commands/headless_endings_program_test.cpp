// How a headless run ends, through the built program: the usage a finished run reports in
// its JSON document and its closing event, the statistics after a text run, and a run
// interrupted with Ctrl+C in each output format.
#include <csignal>
#include <fstream>
#include <sstream>

#include "chat_script.hpp"
#include "output_lines.hpp"
#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

// The answer's last chunk reports what the call used.
loopback::Reply answer_with_usage(int input, int output) {
  return loopback::Reply::sse_data(
      {text_reply("All fine."), kStop,
       R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[],"usage":{"prompt_tokens":)" +
           std::to_string(input) + R"(,"completion_tokens":)" + std::to_string(output) + R"(,"total_tokens":)" +
           std::to_string(input + output) + "}}",
       "[DONE]"});
}

class HeadlessEndings : public ProgramTest {
protected:
  std::map<std::string, std::string> env() {
    return openai_env(server.url(), {{"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}, {"NO_COLOR", "1"}});
  }

  // Answers each completion with `reply`; model listings with one model.
  void answer_with(loopback::Reply reply) {
    server.handle(chat_handler(std::move(reply)));
  }

  loopback::Server server;
};

// The usage of the run is the session's: the counts the call reported, and its price, in
// the document and in the closing event.
TEST_F(HeadlessEndings, AFinishedRunReportsTheSessionsUsage) {
  answer_with(answer_with_usage(12, 5));
  auto as_json = tovan({"run", "-t", "say hi", "--output-format", "json"}, env());
  ASSERT_EQ(as_json.status.code, 0) << as_json.stderr_text;
  auto doc = json::parse(as_json.stdout_text);
  ASSERT_TRUE(doc) << as_json.stdout_text;
  auto streamed = tovan({"run", "-t", "say hi", "--output-format", "stream-json"}, env());
  ASSERT_EQ(streamed.status.code, 0) << streamed.stderr_text;
  auto last = json::parse(lines_of(streamed.stdout_text).back());
  ASSERT_TRUE(last) << streamed.stdout_text;
  EXPECT_EQ(last->value("type", ""), "complete");
  for (const Json* totals : {&(*doc)["metadata"], &*last}) {
    SCOPED_TRACE(totals->dump());
    EXPECT_EQ(totals->value("total_tokens", 0), 17);
    EXPECT_EQ(totals->value("input_tokens", 0), 12);
    EXPECT_EQ(totals->value("output_tokens", 0), 5);
    // The call reported no cache use: counted as none, not left out.
    EXPECT_EQ(totals->value("cache_read_input_tokens", -1), 0);
    EXPECT_EQ(totals->value("cache_write_input_tokens", -1), 0);
    ASSERT_TRUE(totals->contains("cost_usd"));
    EXPECT_GT((*totals)["cost_usd"].get<double>(), 0.0);
  }
  EXPECT_EQ((*doc)["metadata"].value("status", ""), "completed");
  // Without a terminal the text run ends its answer's line and writes nothing after it.
  auto as_text = tovan({"run", "-t", "say hi"}, env());
  ASSERT_EQ(as_text.status.code, 0) << as_text.stderr_text;
  EXPECT_TRUE(as_text.stdout_text.ends_with("\nAll fine.\n")) << ::testing::PrintToString(as_text.stdout_text);
}

// The statistics follow a text run on standard error, and only a text run.
TEST_F(HeadlessEndings, StatisticsFollowATextRunOnStandardError) {
  struct Case {
    const char* name;
    loopback::Reply reply;
    std::vector<std::string> shown;  // in this order
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"an answer with its usage",
       answer_with_usage(12, 5),
       {"\nStats:\n  Time to first token: ", "s\n  Tokens/sec: ", "\n  Output tokens: 5\n"},
       {"unavailable"}},
      {"an answer without usage",
       text_answer("All fine."),
       {"\nStats:\n  Time to first token: ", "s\n  Tokens/sec: unavailable\n"},
       {"Output tokens"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with(c.reply);
    auto r = tovan({"run", "-t", "say hi", "--stats"}, env());
    ASSERT_EQ(r.status.code, 0) << r.stderr_text;
    std::size_t at = 0;
    for (const auto& part : c.shown) {
      at = r.stderr_text.find(part, at);
      ASSERT_NE(at, std::string::npos) << ::testing::PrintToString(part) << "\n" << ::testing::PrintToString(r.stderr_text);
    }
    for (const auto& part : c.absent) {
      EXPECT_EQ(r.stderr_text.substr(r.stderr_text.find("Stats:")).find(part), std::string::npos) << r.stderr_text;
    }
    EXPECT_EQ(r.stdout_text.find("Stats:"), std::string::npos) << r.stdout_text;
  }
  answer_with(answer_with_usage(12, 5));
  for (const std::string format : {"json", "stream-json"}) {
    auto r = tovan({"run", "-t", "say hi", "--stats", "--output-format", format}, env());
    ASSERT_EQ(r.status.code, 0) << format << r.stderr_text;
    EXPECT_EQ(r.stderr_text.find("Stats:"), std::string::npos) << format << r.stderr_text;
  }
}

// Ctrl+C while the model has not answered: the run fails as interrupted; the document
// says "error", the event stream ends with the error event and no closing one.
TEST_F(HeadlessEndings, ARunInterruptedWithCtrlCFailsInEveryFormat) {
  const auto pid_file = root() / "run.pid";
  server.handle([pid_file](const loopback::RecordedRequest& r) {
    if (r.target.find("/chat/completions") == std::string::npos) {
      return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    }
    // The request is the turn in progress: now the user presses Ctrl+C.
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    if (pid > 0) ::kill(pid, SIGINT);
    return loopback::Reply::hang();
  });
  for (const std::string format : {"text", "json", "stream-json"}) {
    SCOPED_TRACE(format);
    auto r = tovan_after("echo $$ > '" + pid_file.string() + "'", {"run", "-t", "say hi", "--output-format", format},
                         env());
    EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("Headless run interrupted"), std::string::npos) << r.stderr_text;
    if (format == "json") {
      auto doc = json::parse(r.stdout_text);
      ASSERT_TRUE(doc) << r.stdout_text;
      EXPECT_EQ((*doc)["metadata"].value("status", ""), "error") << r.stdout_text;
    } else if (format == "stream-json") {
      const auto lines = lines_of(r.stdout_text);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), R"({"type":"error","error":"Headless run interrupted"})") << r.stdout_text;
      EXPECT_EQ(r.stdout_text.find(R"("type":"complete")"), std::string::npos) << r.stdout_text;
    }
  }
}

}  // namespace
}  // namespace tovan::cli::testing
