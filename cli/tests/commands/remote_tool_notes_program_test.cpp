// A remote extension over streamable HTTP whose tool logs notes before it answers: a
// run that streams its events shows each call's notes before that call's result, in the
// order the server sent them, call after call, whether the notes come on the call's own
// event stream or on the server's stream beside a JSON answer.
#include <filesystem>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../open_remote_server.hpp"
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

// What the event stream shows, in order: each log line, and "result <id>" for each
// tool result a message carries.
std::vector<std::string> shown_events(const std::string& out) {
  std::vector<std::string> shown;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) continue;
    if (event.value("type", "") == "notification" && event.contains("log")) {
      shown.push_back(event["log"].value("message", ""));
      continue;
    }
    if (event.value("type", "") != "message") continue;
    for (const auto& item : event["message"].value("content", nlohmann::json::array())) {
      if (item.value("type", "") == "toolResponse") shown.push_back("result " + item.value("id", ""));
    }
  }
  return shown;
}

class RemoteToolNotes : public ProgramTest {
protected:
  // A run whose model calls the tool again and again before it answers.
  void expect_notes_before_results(bool apart) {
    const std::filesystem::path dir = root() / (apart ? "apart" : "inline");
    std::filesystem::create_directories(dir);
    auto remote = start_notes_remote_server(dir, apart);
    ASSERT_TRUE(remote.has_value()) << remote.error();
    constexpr int kCalls = 12;
    constexpr int kNotes = 5;
    const std::string tool = "127_0_0_1_" + remote->port + "_mcp__notes";
    loopback::Server server;
    server.handle(chat_handler([&](const loopback::RecordedRequest&, int earlier) {
      if (earlier == kCalls) return text_answer("All noted.");
      return tool_call(tool, Json{{"count", kNotes}, {"label", fmt::format("call {}", earlier)}},
                       fmt::format("call_{}", earlier));
    }));
    auto r = tovan({"run", "--no-session", "-t", "take notes", "--output-format", "stream-json",
                    "--with-streamable-http-extension", remote->url()},
                   openai_env(server.url(), {{"TOVAN_MODE", "auto"}, {"NO_COLOR", "1"}}));
    ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    std::vector<std::string> expected;
    for (int call = 0; call < kCalls; ++call) {
      for (int i = 1; i <= kNotes; ++i) expected.push_back(fmt::format("call {} {} of {}", call, i, kNotes));
      expected.push_back(fmt::format("result call_{}", call));
    }
    EXPECT_EQ(shown_events(r.stdout_text), expected) << r.stdout_text;
    EXPECT_NE(r.stdout_text.find("All noted."), std::string::npos) << r.stdout_text;
  }
};

TEST_F(RemoteToolNotes, EachCallsNotesAreShownBeforeItsResult) {
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "notes on the server's stream" : "notes on the call's stream");
    expect_notes_before_results(apart);
  }
}

}  // namespace
}  // namespace tovan::cli::testing
