// The tool round of a headless turn, through the built program against a loopback
// model: long shell output is saved with a hint in the commands of the shell in use, and a
// cropped picture reaches the model in its own pixel format.
// The model reads the saved file while the turn waits, which takes code; the other
// tool-round cases are transcripts (transcripts/tool_round_*.transcript).

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include <tovan/base/base64.hpp>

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

// A cut-out of a picture reaches the model as a PNG of the picture's own kind: a gray picture
// stays gray, with no alpha channel added.
TEST_F(ToolRoundProgram, ACroppedGrayPictureReachesTheModelAsAGrayPng) {
  // A 3x2 gray PNG, 8 bits a sample.
  const std::string gray_png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02\x08\x00"
      "\x00\x00\x00\xb8\x1f\x39\xc6\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xe0\x32\x8a\x62\xc8\x9b\xb6\x0f"
      "\x00\x06\x70\x02\x59\x9d\x22\xf9\xb4\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      73);
  const std::filesystem::path picture = root() / "gray.png";
  std::ofstream(picture, std::ios::binary) << gray_png;
  std::string image_url;
  loopback::Server server;
  server.handle(chat_handler([&](const loopback::RecordedRequest& r, int earlier) {
    if (earlier == 0) {
      return tool_call("developer__read_image",
                       {{"source", picture.string()}, {"crop", {{"x", 1}, {"y", 0}, {"width", 2}, {"height", 1}}}});
    }
    for (const auto& m : nlohmann::json::parse(r.body).at("messages")) {
      if (!m.contains("content") || !m.at("content").is_array()) continue;
      for (const auto& part : m.at("content")) {
        if (part.value("type", "") == "image_url") image_url = part.at("image_url").at("url").get<std::string>();
      }
    }
    return text_answer("seen");
  }));
  auto ran = tovan({"term", "run", "look"}, openai_env(server.url(), {{"AGENT_SESSION_ID", term_session_id()}}));
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(image_url.starts_with(prefix)) << image_url.substr(0, 60);
  auto png = base64_decode(std::string_view(image_url).substr(prefix.size()));
  ASSERT_TRUE(png) << image_url;
  ASSERT_GT(png->size(), 26u);
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  // Width 2, height 1, 8 bits, colour type 0 (gray).
  EXPECT_EQ(png->substr(16, 10), std::string("\x00\x00\x00\x02\x00\x00\x00\x01\x08\x00", 10));
}

}  // namespace
}  // namespace tovan::cli::testing
