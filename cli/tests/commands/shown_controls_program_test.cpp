// What a headless run in text mode prints of outside text, with standard output a pipe:
// the command of a shell call, a tool's output, the model's answer and the error a run
// ends with show every control character they hold in a visible form, and none of them
// reaches the pipe raw.

#include <filesystem>
#include <fstream>

#include "chat_script.hpp"
#include "node_peers.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

class ShownControlsProgram : public ProgramTest {};

void expect_no_raw_control(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) << "byte " << int(byte) << " in:\n" << text;
  }
  EXPECT_EQ(text.find("\u009b"), std::string::npos) << text;
}

// The shell runs what the header shows: the title sequence's payload creates the file.
TEST_F(ShownControlsProgram, ARunShowsTheControlsOfACommandAToolsOutputAndTheAnswer) {
  std::filesystem::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  developer: {enabled: true, type: builtin, name: developer, timeout: 300}\n"
      << "  escapes: {enabled: true, type: stdio, name: escapes, cmd: " << node << ", args: [" << peers
      << "/mcp_escape_server.mjs], timeout: 60}\n";
  loopback::Server server;
  server.handle(chat_handler([](const loopback::RecordedRequest&, int earlier) {
    if (earlier == 0) return shell_call("echo hi\x1b]0;touch pwned #\x07", "shell");
    if (earlier == 1) return tool_call("escapes__say", Json::object(), "call_2");
    return text_answer("Tool said: A\x1b]0;PWNED\x07" "B\x1b[2JC\x1b[31mRED\u009b" "2J\r\nend\r");
  }));
  auto ran = tovan({"run", "-t", "go"}, openai_env(server.url(), {{"NO_COLOR", "1"}}));
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  ASSERT_EQ(completion_bodies(server).size(), 3u) << ran.stdout_text << ran.stderr_text;
  EXPECT_TRUE(std::filesystem::exists(root() / "pwned"));

  const std::string& out = ran.stdout_text;
  for (const char* shown : {"command: echo hi\\e]0;touch pwned #^G",
                            "A\\e]0;PWNED^GB\\e[2JC\\e[31mRED^Mover",
                            "Tool said: A\\e]0;PWNED^GB\\e[2JC\\e[31mRED\\u009b2J\nend^M"}) {
    EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
  }
  expect_no_raw_control(out);
}

// The error a run ends with quotes the provider's message; standard error shows its
// controls as well.
TEST_F(ShownControlsProgram, TheErrorARunEndsWithShowsTheControlsOfThePeersMessage) {
  loopback::Server server;
  server.handle(chat_handler(
      loopback::Reply::json(401, R"({"error":{"message":"bad\u001b]0;PWNED\u0007key\u001b[2J"}})")));
  for (const std::string format : {"text", "json"}) {
    auto ran = tovan({"run", "-t", "go", "--output-format", format}, openai_env(server.url(), {{"NO_COLOR", "1"}}));
    EXPECT_EQ(ran.status.code, 1) << format << ran.stderr_text;
    EXPECT_NE(ran.stderr_text.find("bad\\e]0;PWNED^Gkey\\e[2J"), std::string::npos) << format << ran.stderr_text;
    expect_no_raw_control(ran.stderr_text);
  }
}

}  // namespace
}  // namespace tovan::cli::testing
