// `tovan doctor`: the interactive session that starts with the agent's doctor check.
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

// The configured model answers the probe, so the doctor hands the model its
// investigation prompt, and the session goes on at the prompt.
TEST_F(InteractiveSession, DoctorWithAWorkingModelAsksTheModelToInvestigate) {
  script(answer("hello"));
  script(answer("Everything looks fine."));
  auto term = start({"doctor"});
  expect_shown(*term, "Everything looks fine.");
  ASSERT_EQ(completions(), 2u);
  const std::string probe = completion_body(0);
  EXPECT_NE(probe.find("Say 'hello' and nothing else."), std::string::npos) << probe;
  EXPECT_NE(probe.find("Respond as briefly as possible."), std::string::npos) << probe;
  const std::string investigation = completion_body(1);
  for (const char* text : {"I ran /doctor because something seems off. Here's my system info:", "Config file: ",
                           "Use your tools to investigate what might be wrong."}) {
    EXPECT_NE(investigation.find(text), std::string::npos) << text << "\n" << investigation;
  }
  // The extensions are listed as they finished loading, in either order.
  const auto loaded = investigation.find("Loaded extensions: ");
  ASSERT_NE(loaded, std::string::npos) << investigation;
  const std::string line = investigation.substr(loaded, investigation.find("\\n", loaded) - loaded);
  EXPECT_NE(line.find("developer"), std::string::npos) << line;
  ASSERT_TRUE(exit_at(*term, 1)) << term->scrollback();
  // Nothing of a doctor run is stored.
  EXPECT_NE(tovan({"session", "list", "--format", "json"}).stdout_text.find("[]"), std::string::npos);
}

TEST_F(InteractiveSession, DoctorWithoutTheDeveloperToolsSaysHowToAddThem) {
  std::filesystem::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n"
         "extensions:\n  developer: {enabled: false, type: builtin, name: developer, timeout: 300}\n";
  auto term = start({"doctor"});
  expect_shown(*term, "requires the Developer extension, but it is disabled for this session.");
  expect_shown(*term, "/builtin developer");
  ASSERT_TRUE(exit_at(*term, 1)) << term->scrollback();
  EXPECT_EQ(completions(), 0u);
}

// The configured model refuses; another model of the provider answers and the session
// switches to it.
TEST_F(InteractiveSession, DoctorSwitchesToAnotherModelOfTheProviderThatWorks) {
  script(loopback::Reply::json(401, R"({"error":{"message":"Not allowed for this model","type":"invalid_request_error"}})"));
  script(answer("hello"));
  auto term = start({"doctor"});
  expect_shown(*term, "Tovan Doctor");
  expect_shown(*term, "Checking openai / gpt-4o ...");
  expect_shown(*term, "Looking for alternative models on openai ...");
  expect_shown(*term, "Trying openai / gpt-4o-mini ...");
  expect_shown(*term, "openai / gpt-4o-mini works");
  expect_shown(*term, "so I switched to **openai / gpt-4o-mini**. You can continue chatting now.");
  ASSERT_TRUE(exit_at(*term, 1)) << term->scrollback();
  std::ifstream file(root() / "config" / "config.yaml");
  const std::string saved((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(saved.find("model: gpt-4o-mini"), std::string::npos) << saved;
}

}  // namespace
}  // namespace tovan::cli::testing
