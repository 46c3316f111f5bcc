// A headless run whose model call fails, in each output format, through the built program:
// the exit status, what standard output holds (one JSON document, JSON lines only, or
// beside text nothing of the error) and the error shown once on standard error. The provider refuses the way a real one does:
// a closed port, a status before any stream, a 200 answer that is no event stream.
#include <atomic>
#include <memory>
#include <sstream>

#include "openai_chunks.hpp"
#include "output_lines.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class HeadlessFailures : public ProgramTest {
protected:
  std::map<std::string, std::string> env(const std::string& host) {
    return openai_env(host, {{"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}, {"NO_COLOR", "1"}});
  }

  // What a format puts on standard output: one document whose answer is the error and
  // whose closing metadata says so, or JSON lines whose last one is the error event.
  void expect_machine_output(const std::string& format, const os::ProcessOutput& r, const std::string& shown,
                             const std::string& label) {
    EXPECT_EQ(r.stdout_text.find("tovan is ready"), std::string::npos) << label;
    EXPECT_NE(r.stderr_text.find("tovan is ready"), std::string::npos) << label << r.stderr_text;
    if (format == "json") {
      auto doc = json::parse(r.stdout_text);
      ASSERT_TRUE(doc) << label << r.stdout_text;
      ASSERT_TRUE((*doc)["messages"].is_array()) << label;
      ASSERT_FALSE((*doc)["messages"].empty()) << label;
      const Json& answer = (*doc)["messages"][(*doc)["messages"].size() - 1];
      EXPECT_EQ(answer.value("role", ""), "assistant") << label << r.stdout_text;
      ASSERT_TRUE(answer["content"].is_array() && !answer["content"].empty()) << label << r.stdout_text;
      EXPECT_EQ(answer["content"][0].value("type", ""), "error") << label << r.stdout_text;
      EXPECT_NE(answer["content"][0].value("message", "").find(shown), std::string::npos) << label << r.stdout_text;
      const Json& meta = (*doc)["metadata"];
      EXPECT_EQ(meta.value("status", ""), "error") << label;
      // No usage came back: the session's totals are all 0, and it has no cost.
      for (const char* count : {"total_tokens", "input_tokens", "output_tokens", "cache_read_input_tokens",
                                "cache_write_input_tokens"}) {
        EXPECT_EQ(meta.value(count, -1), 0) << label << count << meta.dump();
      }
      EXPECT_FALSE(meta.contains("cost_usd")) << label;
      return;
    }
    auto lines = lines_of(r.stdout_text);
    ASSERT_FALSE(lines.empty()) << label;
    for (const auto& line : lines) {
      auto event = json::parse(line);
      ASSERT_TRUE(event && event->is_object()) << label << " line: " << line;
    }
    auto last = json::parse(lines.back());
    EXPECT_EQ(last->value("type", ""), "error") << label << lines.back();
    EXPECT_NE(last->value("error", "").find(shown), std::string::npos) << label << lines.back();
    EXPECT_EQ(r.stdout_text.find("\"type\":\"complete\""), std::string::npos) << label;
  }
};

TEST_F(HeadlessFailures, EachFailureEndsTheRunOnceInEveryFormat) {
  loopback::Server server;
  std::string closed_port;
  {
    loopback::Server gone;
    closed_port = gone.url();
  }
  struct Case {
    std::string name;
    std::optional<loopback::Reply> reply;  // none: nothing listens
    std::string shown;                     // what the provider said, as the user reads it
    std::string in_document = {};          // as a JSON document carries it, when not `shown`
  };
  const std::vector<Case> cases = {
      {"refused connection", std::nullopt, "Could not connect to"},
      {"500", loopback::Reply::json(500, R"({"error":{"message":"upstream exploded"}})"), "upstream exploded"},
      {"429", loopback::Reply::json(429, R"({"error":{"message":"slow down please"}})"), "slow down please"},
      {"401", loopback::Reply::json(401, R"({"error":{"message":"bad key given"}})"), "bad key given"},
      {"html 200",
       loopback::Reply::text(200, "<!DOCTYPE html>\n<html><body>Welcome to the \x1b[31mgateway</body></html>\n",
                             "text/html"),
       "expected an event stream, got text/html: <!DOCTYPE html> <html><body>Welcome to the \\e[31mgateway",
       "expected an event stream, got text/html: <!DOCTYPE html> <html><body>Welcome to the \x1b[31mgateway"},
      {"json error 200", loopback::Reply::json(200, R"({"error":{"message":"model not enabled"}})"),
       R"(expected an event stream, got application/json: {"error":{"message":"model not enabled"}})"},
  };
  for (const auto& c : cases) {
    if (c.reply) {
      server.handle([reply = *c.reply](const loopback::RecordedRequest&) { return reply; });
    }
    const std::string host = c.reply ? server.url() : closed_port;
    for (const std::string format : {"text", "json", "stream-json"}) {
      const std::string label = c.name + " / " + format + ": ";
      auto r = tovan({"run", "-t", "say hi", "--output-format", format}, env(host));
      EXPECT_EQ(r.status.code, 1) << label << r.stdout_text << r.stderr_text;
      EXPECT_EQ(count_of(r.stderr_text, c.shown), 1u) << label << r.stderr_text;
      if (format == "text") {
        // Said on standard error alone, not again among the reply's lines.
        EXPECT_NE(r.stdout_text.find("tovan is ready"), std::string::npos) << label;
        EXPECT_EQ(count_of(r.stdout_text, c.shown), 0u) << label << r.stdout_text;
        EXPECT_EQ(r.stdout_text.find('\x1b'), std::string::npos) << label << "escape from the body reached the terminal";
      } else {
        expect_machine_output(format, r, c.in_document.empty() ? c.shown : c.in_document, label);
      }
    }
  }
}

// A run refused for want of a terminal to approve a tool: nothing on standard output in
// either machine format, the refusal once on standard error.
TEST_F(HeadlessFailures, ARefusedRunWritesNoDocument) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return tool_call("shell", {{"command", "ls"}}); });
  auto with_mode = env(server.url());
  with_mode["TOVAN_MODE"] = "approve";
  for (const std::string format : {"json", "stream-json"}) {
    auto r = tovan({"run", "-t", "list files", "--output-format", format}, with_mode);
    EXPECT_EQ(r.status.code, 1) << format << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "") << format;
    EXPECT_EQ(count_of(r.stderr_text, "Tool approval required in non-interactive mode with TovanMode::approve"), 1u)
        << format << r.stderr_text;
  }
}

// A run whose input is a command: one that fails (the summary's model call is refused)
// fails the run, says why once on standard error and no complete event follows; one
// that succeeds ends the run as usual.
TEST_F(HeadlessFailures, ACommandThatFailsFailsTheRun) {
  loopback::Server server;
  std::atomic<bool> refuse = false;
  server.handle([&](const loopback::RecordedRequest&) {
    if (refuse) return loopback::Reply::json(400, R"({"error":{"message":"no summaries today"}})");
    return text_answer("a summary of it all");
  });
  ASSERT_EQ(tovan({"run", "-n", "s1", "-t", "hello"}, env(server.url())).status.code, 0);
  refuse = true;
  const std::string why = "Request failed: Bad request (400): no summaries today";
  for (const std::string format : {"text", "json", "stream-json"}) {
    SCOPED_TRACE(format);
    auto r = tovan({"run", "-n", "s1", "--resume", "-t", "/compact", "--output-format", format}, env(server.url()));
    EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_EQ(count_of(r.stderr_text, "Error: " + why), 1u) << r.stderr_text;
    if (format == "text") {
      EXPECT_EQ(count_of(r.stdout_text, why), 0u) << r.stdout_text;
    } else if (format == "json") {
      auto doc = json::parse(r.stdout_text);
      ASSERT_TRUE(doc) << r.stdout_text;
      EXPECT_EQ((*doc)["metadata"].value("status", ""), "error") << r.stdout_text;
      EXPECT_EQ(count_of(r.stdout_text, why), 1u) << r.stdout_text;
    } else {
      auto lines = lines_of(r.stdout_text);
      ASSERT_FALSE(lines.empty());
      auto last = json::parse(lines.back());
      ASSERT_TRUE(last) << lines.back();
      EXPECT_EQ(last->value("type", ""), "error") << lines.back();
      EXPECT_NE(last->value("error", "").find(why), std::string::npos) << lines.back();
      EXPECT_EQ(r.stdout_text.find("\"type\":\"complete\""), std::string::npos) << r.stdout_text;
    }
  }
  refuse = false;
  auto done = tovan({"run", "-n", "s1", "--resume", "-t", "/compact"}, env(server.url()));
  EXPECT_EQ(done.status.code, 0) << done.stdout_text << done.stderr_text;
  EXPECT_EQ(done.stderr_text.find("Error"), std::string::npos) << done.stderr_text;
}

// A command whose answer says it could not do what it was asked is stored and shown
// like any answer, and the run fails with it on both roads; a command that answered
// ends the run as usual.
TEST_F(HeadlessFailures, ACommandThatAnswersWithItsFailureFailsTheRun) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return text_answer("unexpected"); });
  struct Case {
    std::string text;
    std::string said;  // on standard error; empty: the command succeeded
  };
  const Case cases[] = {
      {"/prompt nosuch", "Prompt 'nosuch' not found"},  // "Error getting prompt: " first on one road
      {"/prompts nosuch", "Extension 'nosuch' not found"},
      {"/prompt", "Prompt name argument is required"},
      {"/prompts", ""},
  };
  for (const bool state_machine : {false, true}) {
    auto e = env(server.url());
    if (state_machine) e["TOVAN_STATE_MACHINE"] = "1";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text + (state_machine ? " / state machine" : " / reply loop"));
      auto r = tovan({"run", "-t", c.text}, e);
      if (c.said.empty()) {
        EXPECT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
        EXPECT_EQ(r.stderr_text.find("Error"), std::string::npos) << r.stderr_text;
        continue;
      }
      EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
      EXPECT_EQ(count_of(r.stderr_text, c.said), 1u) << r.stderr_text;
      EXPECT_TRUE(r.stderr_text.starts_with("Error: ") || r.stderr_text.find("\nError: ") != std::string::npos)
          << r.stderr_text;
      EXPECT_EQ(count_of(r.stdout_text, c.said), 0u) << r.stdout_text;
    }
  }
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.body.find(R"("content":"/prompt)"), std::string::npos) << "no command goes to the model";
  }
}

// A build that stops before the turn: its error line goes to standard error in every
// format, where a script looks for it and a document would not break.
TEST_F(HeadlessFailures, ABuildFailureLeavesStandardOutputEmpty) {
  auto no_provider = env("http://127.0.0.1:9");
  no_provider.erase("TOVAN_PROVIDER");
  no_provider.erase("TOVAN_MODEL");
  for (const std::string format : {"text", "json", "stream-json"}) {
    auto r = tovan({"run", "-t", "hello", "--output-format", format}, no_provider);
    EXPECT_EQ(r.status.code, 1) << format;
    EXPECT_EQ(r.stdout_text, "") << format;
    EXPECT_EQ(count_of(r.stderr_text, "No provider configured. Run 'tovan configure' first."), 1u)
        << format << r.stderr_text;
  }
}

// A prompt of nothing but white space is refused before any session or model call.
TEST_F(HeadlessFailures, ABlankPromptIsRefusedBeforeTheTurn) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return text_answer("unexpected"); });
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {{{"run", "-t", ""}, ""}, {{"run", "-t", " \n\t "}, ""}, {{"run", "-i", "-"}, "\n  \n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back() + "|" + c.input);
    auto r = tovan(c.args, env(server.url()), c.input);
    EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(count_of(r.stderr_text, "Error: The prompt is empty"), 1u) << r.stderr_text;
  }
  EXPECT_EQ(server.request_count(), 0u);
  const auto listed = tovan({"session", "list", "--format", "json"});
  ASSERT_EQ(listed.status.code, 0) << listed.stderr_text;
  EXPECT_EQ(listed.stdout_text.find("\"id\""), std::string::npos) << listed.stdout_text;
}

}  // namespace
}  // namespace tovan::cli::testing
