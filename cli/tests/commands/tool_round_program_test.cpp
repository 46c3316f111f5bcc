// The tool round of a headless turn, through the built program against a loopback
// model: long shell output is saved with a hint in the commands of the shell in use.
// The model reads the saved file while the turn waits, which takes code; the other
// tool-round cases are transcripts (transcripts/tool_round_*.transcript).

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using ToolRoundProgram = ProgramTest;

// Output too long for the model is saved, and the note names commands of the shell that
// ran the command for reading the rest.
TEST_F(ToolRoundProgram, LongShellOutputIsSavedWithCommandsOfTheShellInUse) {
  for (const char* shell : {"/bin/sh", "/bin/bash"}) {
    ASSERT_TRUE(std::filesystem::exists(shell)) << shell;
    std::string tool_text;
    std::string saved_text;
    loopback::Server server;
    server.handle(chat_handler([&](const loopback::RecordedRequest& r, int earlier) {
      if (earlier == 0) return shell_call("seq 1 2500");
      for (const auto& m : nlohmann::json::parse(r.body).at("messages")) {
        if (m.value("role", "") == "tool") tool_text = m.dump();
      }
      // The saved file lasts as long as the session: read it while the turn waits here.
      const std::string marker = "Full output saved to ";
      if (const auto at = tool_text.find(marker); at != std::string::npos) {
        const auto start = at + marker.size();
        std::ifstream file(tool_text.substr(start, tool_text.find(". Read it", start) - start));
        saved_text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
      }
      return text_answer("done");
    }));
    auto ran = tovan({"term", "run", "go"},
                     openai_env(server.url(), {{"AGENT_SESSION_ID", term_session_id()}, {"TOVAN_SHELL", shell}}));
    ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(tool_text.find("Output exceeded 2000 line limit (2500 lines total). Full output saved to "),
              std::string::npos) << tool_text;
    EXPECT_NE(tool_text.find("Read it with shell commands like `head -n 200`, `grep`, or `sed -n '101,200p'` up "
                             "to 2000 lines at a time."),
              std::string::npos) << shell << tool_text;
    EXPECT_EQ(tool_text.find("PowerShell"), std::string::npos) << tool_text;
    EXPECT_TRUE(saved_text.starts_with("1\n2\n")) << saved_text.substr(0, 40);
    EXPECT_NE(saved_text.find("\n2499\n2500"), std::string::npos) << saved_text.size();
  }
}

}  // namespace
}  // namespace tovan::cli::testing
