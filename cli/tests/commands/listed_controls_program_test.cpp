// What the listing commands print of outside text (a skill file, a recipe file, a job
// id, a provider's answer) shows every control character in a visible form, and none of
// them reaches the pipe raw.

#include <filesystem>
#include <fstream>
#include <functional>

#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Puts terminal control sequences into the outside texts that listing commands print, and checks
// that they come out in visible form only. Each case first prepares its source, a file, a
// scheduled job or nothing, then runs its command. The result must contain `kShown`, and neither
// output stream may hold a raw control byte. The loopback server gives the provider check the same
// hostile text as an HTML answer.
class ListedControlsProgram : public ProgramTest {};

// A title sequence and a screen clear, as a YAML double-quoted text writes them.
constexpr const char* kYamlHostile = R"("A\e]0;x\aB\e[2JC")";
// The literal is split after \x07 because a hex escape takes every hex digit that follows, and "B"
// is one.
constexpr const char* kHostile = "A\x1b]0;x\x07" "B\x1b[2JC";
// ESC is shown as \e and the bell, byte 7, as ^G.
constexpr const char* kShown = "A\\e]0;x^GB\\e[2JC";

void place_listed_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void expect_no_raw_listed_control(const std::string& text, const std::string& label) {
  for (const char c : text) {
    // A plain char may be signed, which would make the bytes of UTF-8 text negative and so less
    // than 0x20. Newline and tab are layout and allowed; 0x7f is DEL.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) << label << ": byte " << int(byte) << "\n" << text;
  }
}

TEST_F(ListedControlsProgram, ListingsShowTheControlsOfWhatTheyList) {
  loopback::Server server;
  // The status is 200 but the body is no completion, so the provider check fails and its case
  // expects exit code 1.
  server.handle([](const loopback::RecordedRequest&) {
    return loopback::Reply::text(200, std::string("<html>") + kHostile + "</html>\n", "text/html");
  });
  const std::map<std::string, std::string> home = {{"HOME", (root() / "home").string()}, {"NO_COLOR", "1"}};
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status = 0;
  };
  const std::vector<Case> cases = {
      {"skills list",
       [&] {
         place_listed_file(root() / ".agents" / "skills" / "s" / "SKILL.md",
                    std::string("---\nname: s\ndescription: ") + kYamlHostile + "\n---\nThe instructions.\n");
       },
       {"skills", "list"}, home},
      {"recipe list",
       [&] {
         place_listed_file(root() / "r.yaml", std::string("version: 1.0.0\ntitle: ") + kYamlHostile +
                                           "\ndescription: " + kYamlHostile + "\nprompt: hi\n");
       },
       {"recipe", "list", "--verbose"}, home},
      {"schedule list",
       [&] {
         place_listed_file(root() / "daily.yaml", "title: daily\ndescription: d\nprompt: say hi\n");
         // Adding the job prints its id as well, so that output is checked here before the
         // listing.
         auto added = tovan({"schedule", "add", "--schedule-id", kHostile, "--cron", "0 0 9 * * *", "--recipe-source",
                             "daily.yaml"});
         // A failed ASSERT leaves only this lambda; the test goes on to run the listing.
         ASSERT_EQ(added.status.code, 0) << added.stderr_text;
         EXPECT_NE(added.stdout_text.find(kShown), std::string::npos) << added.stdout_text;
         expect_no_raw_listed_control(added.stdout_text, "schedule add");
       },
       {"schedule", "list"}, {}},
      // The provider's answer is quoted in the check's row.
      {"info --check", [] {}, {"info", "--check"}, openai_env(server.url(), {{"NO_COLOR", "1"}}), 1},
  };
  for (const auto& c : cases) {
    c.prepare();
    auto ran = tovan(c.args, c.env);
    EXPECT_EQ(ran.status.code, c.status) << c.name << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find(kShown), std::string::npos) << c.name << ":\n" << ran.stdout_text << ran.stderr_text;
    expect_no_raw_listed_control(ran.stdout_text, c.name);
    expect_no_raw_listed_control(ran.stderr_text, c.name);
  }
}

}  // namespace
}  // namespace tovan::cli::testing
