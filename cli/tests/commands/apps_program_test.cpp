// The apps extension through the built program: the loopback model makes an app, which
// the extension generates with a side request of its own, then changes, lists and
// deletes it; the built-in clock cannot be touched.
#include <fstream>
#include <sstream>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/base/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Plays both the chat model and the model behind the apps extension's side request, then checks
// the requests the program sent and the app files it left. Each call of run starts a new server
// and a new program process, while the files under apps() stay for the length of a test, so the
// create, change, list and delete steps depend on their order. The bodies come back in the order
// used by the checks, and tool_answer takes the first tool message from one as JSON text, or an
// empty string when there is none.
std::string tool_answer(const Json& request) {
  for (const auto& m : request.value("messages", Json::array())) {
    if (m.value("role", "") == "tool") return m.dump();
  }
  return {};
}

class AppsProgram : public ProgramTest {
protected:
  // Each run: the model makes `call`; when `content` is set the extension's side request
  // is answered with it; then the model says "done". Gives the requests of the run.
  std::vector<Json> run(loopback::Reply call, std::optional<loopback::Reply> content) {
    loopback::Server server;
    // With content set, a run makes three requests, answered by the call, the content and "done";
    // without it the second already gets "done", so there are two. The captures by reference hold
    // because the server is a local and is gone before the parameters are.
    server.handle(chat_handler([&](const loopback::RecordedRequest&, int earlier) {
      if (earlier == 0) return call;
      if (earlier == 1 && content) return *content;
      return text_answer("done");
    }));
    auto ran = tovan({"run", "-t", "go"}, openai_env(server.url(), {{"TOVAN_MODE", "auto"}}));
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. Callers check the number of bodies before they index them.
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    std::vector<Json> bodies;
    // Parsing without exceptions turns a malformed body into a discarded value instead of
    // throwing.
    for (const auto& body : completion_bodies(server)) bodies.push_back(Json::parse(body, nullptr, false));
    return bodies;
  }
  fs::path apps() const { return root() / "data" / "apps"; }
};

TEST_F(AppsProgram, TheModelMakesChangesListsAndDeletesAnApp) {
  // Made: the side request carries the creation prompt and the one tool; a width given
  // as text is read as a number.
  auto made = run(tool_call("apps__create_app", {{"prd", "a pomodoro timer"}}),
                  tool_call("create_app_content", {{"name", "pomodoro"},
                                                   {"description", "A focus timer"},
                                                   {"html", "<!DOCTYPE html><html><head><title>P</title></head>"
                                                            "<body>25:00</body></html>"},
                                                   {"width", "640"},
                                                   {"height", 480}}));
  ASSERT_EQ(made.size(), 3u);
  const Json& side = made[1];
  ASSERT_EQ(side["tools"].size(), 1u);
  EXPECT_EQ(side["tools"][0]["function"]["name"], "create_app_content");
  // Width and height are not required, which is what lets a later answer leave them out.
  EXPECT_EQ(side["tools"][0]["function"]["parameters"]["required"], Json::array({"name", "description", "html"}));
  const std::string side_text = side["messages"].dump();
  EXPECT_NE(side_text.find("You are an expert HTML/CSS/JavaScript developer"), std::string::npos) << side_text;
  // The text is a JSON dump, so a line break in the prompt appears as a backslash and an n. The
  // clock is listed although the test never made it.
  EXPECT_NE(side_text.find("REQUESTED APP:\\na pomodoro timer\\n\\nEXISTING APPS: clock\\n\\nGenerate a unique name"),
            std::string::npos)
      << side_text;
  EXPECT_NE(tool_answer(made[2]).find("Created app 'pomodoro'! It should have automatically opened"), std::string::npos)
      << tool_answer(made[2]);
  const std::string file = read_file(apps() / "pomodoro.html");
  EXPECT_NE(file.find("\"name\": \"pomodoro\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"width\": 640"), std::string::npos) << file;
  // Read straight from the file, so these are real line breaks, unlike in the dumped messages.
  EXPECT_NE(file.find("\"mcpServers\": [\n    \"apps\"\n  ]"), std::string::npos) << file;
  // The PRD is kept inside the app's own file; the change step below, in a new process, quotes it
  // as the original PRD.
  EXPECT_NE(file.find("<script type=\"application/x-tovan-prd\">\na pomodoro timer\n  </script>"), std::string::npos)
      << file;
  EXPECT_NE(file.find("<body>25:00</body>"), std::string::npos);
  EXPECT_TRUE(fs::exists(apps() / "clock.html"));

  // Changed: the app's HTML and PRD go to the model; the size it did not give stays.
  auto changed = run(tool_call("apps__iterate_app", {{"name", "pomodoro"}, {"feedback", "add a reset button"}}),
                     tool_call("update_app_content", {{"description", "A focus timer with reset"},
                                                      {"html", "<html><head></head><body>reset</body></html>"},
                                                      {"prd", "a timer with a reset button"}}));
  ASSERT_EQ(changed.size(), 3u);
  const std::string iterate_text = changed[1]["messages"].dump();
  EXPECT_NE(iterate_text.find("ORIGINAL PRD:\\na pomodoro timer\\n\\nCURRENT APP:\\n```html\\n"), std::string::npos)
      << iterate_text;
  EXPECT_NE(iterate_text.find("FEEDBACK: add a reset button"), std::string::npos);
  EXPECT_NE(tool_answer(changed[2]).find("Updated app 'pomodoro' based on your feedback"), std::string::npos);
  const std::string updated = read_file(apps() / "pomodoro.html");
  EXPECT_NE(updated.find("<body>reset</body>"), std::string::npos) << updated;
  EXPECT_NE(updated.find("a timer with a reset button"), std::string::npos);
  EXPECT_NE(updated.find("\"width\": 640"), std::string::npos) << updated;

  // Listed, and refusals as the model sees them.
  auto listed = run(tool_call("apps__list_apps", Json::object()), std::nullopt);
  ASSERT_EQ(listed.size(), 2u);
  // The line for pomodoro joins both earlier runs: 640x480 comes from its creation, the
  // description from the change.
  EXPECT_NE(tool_answer(listed[1]).find("Found 2 app(s):\\n\\n- clock (300x300): Swiss Railway Clock\\n- pomodoro "
                                        "(640x480): A focus timer with reset"),
            std::string::npos)
      << tool_answer(listed[1]);
  // No side request is expected here, so the tool's answer is already in the second body. The
  // refusal reaches the model as a tool result and the run still exits with 0.
  auto clock = run(tool_call("apps__delete_app", {{"name", "clock"}}), std::nullopt);
  ASSERT_EQ(clock.size(), 2u);
  EXPECT_NE(tool_answer(clock[1]).find("Error: Cannot modify bundled default app 'clock'"), std::string::npos);
  EXPECT_TRUE(fs::exists(apps() / "clock.html"));
  // Joined to the apps folder, this name would lead to its parent, so it is refused for not being
  // a single file name.
  auto escaping = run(tool_call("apps__delete_app", {{"name", "../config"}}), std::nullopt);
  ASSERT_EQ(escaping.size(), 2u);
  EXPECT_NE(tool_answer(escaping[1]).find("Error: Invalid app name: expected a single file name"), std::string::npos);

  // Comes last because the change and list steps need the app to exist.
  auto deleted = run(tool_call("apps__delete_app", {{"name", "pomodoro"}}), std::nullopt);
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_NE(tool_answer(deleted[1]).find("Deleted app 'pomodoro'"), std::string::npos);
  EXPECT_FALSE(fs::exists(apps() / "pomodoro.html"));
}

// A generated name that is taken, or an answer without the tool's call, writes nothing.
TEST_F(AppsProgram, AGenerationThatFailsWritesNothing) {
  auto taken = run(tool_call("apps__create_app", {{"prd", "another clock"}}),
                   tool_call("create_app_content", {{"name", "clock"}, {"description", "d"}, {"html", "<p>"}}));
  // Three requests show that the name clash is found only after the side request, as the name is
  // the model's choice.
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_NE(tool_answer(taken[2]).find(
                "Error: App 'clock' already exists (generated name conflicts with existing app)."),
            std::string::npos)
      << tool_answer(taken[2]);
  auto silent = run(tool_call("apps__create_app", {{"prd", "x"}}),
                    text_answer("no tool for you"));
  // The side request was answered in plain text and is not repeated: the third request already
  // carries the error.
  ASSERT_EQ(silent.size(), 3u);
  EXPECT_NE(tool_answer(silent[2]).find("Error: LLM did not call the required tool: create_app_content"),
            std::string::npos);
  auto missing = run(tool_call("apps__create_app", {{"prd", 5}}), std::nullopt);
  // A number is no valid PRD, and two requests instead of three show that it is refused before any
  // side request is made.
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_NE(tool_answer(missing[1]).find("Error: Missing or invalid 'prd'"), std::string::npos);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(apps())) files.push_back(e.path().filename().string());
  // Comparing the whole folder also catches a stray file under some other name. With a single
  // entry expected, the unspecified order of the directory iterator does not matter.
  EXPECT_EQ(files, std::vector<std::string>{"clock.html"});
}

}  // namespace
}  // namespace tovan::cli::testing
