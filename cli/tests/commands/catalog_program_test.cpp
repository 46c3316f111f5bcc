// The built-in model catalog seen through the program: a catalogued context window sizes
// the terminal's gauge, and a refused model's error lists the offered models by date.
#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

class CatalogProgram : public ProgramTest {
protected:
  std::map<std::string, std::string> anthropic(std::string model) {
    return anthropic_env(server.url(), std::move(model));
  }
  loopback::Server server;
};

TEST_F(CatalogProgram, ACataloguedContextWindowSizesTheTerminalGauge) {
  server.handle([](const loopback::RecordedRequest&) { return anthropic_answer("Done.", "m", {500'000, 3}); });
  struct Case {
    const char* model;
    const char* gauge;
  };
  // A dated name the provider does not list: half of Opus 4.6's catalogued million-token
  // window, far past the 128,000 of an unknown model.
  const Case cases[] = {{"claude-opus-4-6-20260204", "●●○○○ claude-opus-4-6-20260204\n"},
                        {"claude-unknown-9", "●●●●● claude-unknown-9\n"}};
  for (const auto& c : cases) {
    // A terminal session keeps the model of its first turn: one session per case.
    const std::string id = term_session_id();
    ASSERT_FALSE(id.empty());
    auto env = anthropic(c.model);
    env["AGENT_SESSION_ID"] = id;
    auto turn = tovan({"term", "run", "say hi"}, env);
    ASSERT_EQ(turn.status.code, 0) << turn.stdout_text << turn.stderr_text;
    auto info = tovan({"term", "info"}, env);
    ASSERT_EQ(info.status.code, 0) << info.stderr_text;
    EXPECT_EQ(info.stdout_text, c.gauge);
  }
}

// A refused model gets the provider's list appended, ordered by the catalogued release
// dates (newest first, uncatalogued names last); other refusals stay as they were.
TEST_F(CatalogProgram, ARefusedModelNamesTheModelsTheProviderOffers) {
  std::string refusal;
  server.handle([&refusal](const loopback::RecordedRequest& r) {
    if (r.target.find("/v1/models") != std::string::npos) {
      return loopback::Reply::json(
          200, R"({"data":[{"id":"claude-zeta"},{"id":"claude-sonnet-4-5"},{"id":"claude-opus-4-6"}]})");
    }
    return loopback::Reply::json(404, refusal);
  });
  struct Case {
    std::string refusal;
    bool helped;
  };
  const Case cases[] = {
      {R"({"type":"error","error":{"type":"not_found_error","message":"model: claude-nope"}})", true},
      {R"({"type":"error","error":{"type":"not_found_error","message":"no such route"}})", false},
  };
  // The refusal is retried; its back-off is not what this test waits for.
  auto env = anthropic("claude-nope");
  env["TOVAN_PROVIDER_SKIP_BACKOFF"] = "true";
  for (const auto& c : cases) {
    refusal = c.refusal;
    auto r = tovan({"run", "-t", "say hi"}, env);
    // The turn answers the refusal with its text, and the run fails.
    EXPECT_NE(r.status.code, 0) << r.stdout_text << r.stderr_text;
    const std::string shown = r.stdout_text + r.stderr_text;
    EXPECT_NE(shown.find("Ran into this error: "), std::string::npos) << shown;
    const auto help = shown.find(". Available models for this provider: claude-opus-4-6, claude-sonnet-4-5, claude-zeta");
    EXPECT_EQ(help != std::string::npos, c.helped) << shown;
    EXPECT_NE(shown.find("(404)"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace tovan::cli::testing
