// `tovan doctor`: the interactive session that starts with the agent's doctor check.
#include <condition_variable>

#include "interactive_fixture.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

// The configured model answers the probe, so the doctor hands the model its
// investigation prompt, and the session goes on at the prompt.
TEST_F(InteractiveSession, DoctorWithAWorkingModelAsksTheModelToInvestigate) {
  script(text_answer("hello"));
  script(text_answer("Everything looks fine."));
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
  script(text_answer("hello"));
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

// Every model answers 500. The search tries the other provider that is set up (Anthropic
// here) and no kind that is not: no Ollama with nothing listening, no sign-in waiting on a
// browser, no local server kind without a model. Anthropic's answer waits until its line
// is on screen, so each road (the chat on either reply path, a run at a terminal, a run's
// stream of events through a pipe) shows what is being tried while the doctor searches.
TEST_F(InteractiveSession, DoctorAgainstFailingModelsShowsEachProviderItTriesWhileItSearches) {
  const std::string refusal = R"({"error":{"message":"boom","type":"server_error"}})";
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    void set(bool to) {
      {
        std::lock_guard held(lock);
        open = to;
      }
      changed.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  server_.handle([gate, refusal](const loopback::RecordedRequest& r) {
    if (r.target.find("/v1/messages") != std::string::npos) {
      std::unique_lock held(gate->lock);
      gate->changed.wait_for(held, std::chrono::seconds(60), [&] { return gate->open; });
    }
    return loopback::Reply::json(500, refusal);
  });
  // Whatever stops a road, the server's thread is not left waiting.
  struct Opener {
    std::shared_ptr<Gate> gate;
    ~Opener() { gate->set(true); }
  } opener{gate};
  struct Road {
    const char* name;
    std::vector<std::string> argv;
    bool state_machine;
    bool chat;
  };
  const std::string tovan = tovan::program_under_test::path();
  const Road roads[] = {
      {"chat, ordinary reply", {tovan, "doctor"}, false, true},
      {"chat, state machine", {tovan, "doctor"}, true, true},
      {"run at a terminal", {tovan, "run", "-t", "/doctor"}, false, false},
      {"run's events through a pipe", {"sh", "-c", tovan + " run -t /doctor --output-format stream-json | cat"}, true,
       false},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    gate->set(false);
    const std::size_t asked_before = server_.requests().size();
    std::map<std::string, std::string> extra{{"ANTHROPIC_API_KEY", "a-key"},
                                             {"ANTHROPIC_HOST", server_.url()},
                                             {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}};
    if (road.state_machine) extra["TOVAN_STATE_MACHINE"] = "true";
    auto term = start_command(road.argv, extra);
    expect_shown(*term, "Trying anthropic / ");
    EXPECT_EQ(term->scrollback().find("No working provider found"), std::string::npos) << term->scrollback();
    gate->set(true);
    expect_shown(*term, "No working provider found. Run `tovan configure` to set one up.");
    const std::string shown = term->scrollback();
    EXPECT_NE(shown.find("openai / gpt-4o: Provider server error"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Looking for other configured providers ..."), std::string::npos) << shown;
    for (const char* absent : {"Trying ollama", "Trying gemini_oauth", "Trying chatgpt_codex", "Trying lmstudio", " /  ..."}) {
      EXPECT_EQ(shown.find(absent), std::string::npos) << absent << "\n" << shown;
    }
    if (road.chat) {
      ASSERT_TRUE(exit_at(*term, 1)) << shown;
    } else {
      const auto status = term->wait_exit();
      ASSERT_TRUE(status && *status == 0) << shown;
      // The indicator that showed the lines is gone, not drawn on over the answer.
      EXPECT_EQ(term->scrollback().find("(Ctrl+C to interrupt)"), std::string::npos) << term->scrollback();
    }
    const auto requests = server_.requests();
    for (std::size_t i = asked_before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].target.find("/api/"), std::string::npos) << requests[i].target;
    }
  }
}

}  // namespace
}  // namespace tovan::cli::testing
