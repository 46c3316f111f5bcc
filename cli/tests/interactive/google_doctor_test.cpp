// `tovan doctor` with the Gemini API: the configured model is refused, the doctor lists
// the account's models from "v1beta/models" and switches to one that answers.
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

loopback::Reply gemini_answer(const std::string& text) {
  return loopback::Reply::sse_data(
      {R"({"candidates":[{"content":{"role":"model","parts":[{"text":")" + text + R"("}]},"finishReason":"STOP"}]})"});
}

TEST_F(InteractiveSession, DoctorFindsAnotherGeminiModelFromTheListing) {
  server_.handle([](const loopback::RecordedRequest& r) {
    if (r.method == "GET" && r.target == "/v1beta/models") {
      return loopback::Reply::json(
          200, R"({"models":[{"name":"models/gemini-retired"},{"name":"models/gemini-2.5-flash"},{"displayName":"x"}]})");
    }
    if (r.target.find("/v1beta/models/gemini-retired:") == 0) {
      return loopback::Reply::json(404, R"({"error":{"code":404,"message":"model retired","status":"NOT_FOUND"}})");
    }
    return gemini_answer("hello");
  });
  auto term = start({"doctor"}, {{"TOVAN_PROVIDER", "google"},
                                 {"TOVAN_MODEL", "gemini-retired"},
                                 {"GOOGLE_HOST", server_.url()},
                                 {"GOOGLE_API_KEY", "g-key"},
                                 // The refused model is retried; its back-off is not what is shown.
                                 {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}});
  expect_shown(*term, "Checking google / gemini-retired ...");
  expect_shown(*term, "Looking for alternative models on google ...");
  expect_shown(*term, "Trying google / gemini-2.5-flash ...");
  expect_shown(*term, "google / gemini-2.5-flash works");
  ASSERT_TRUE(exit_at(*term, 1)) << term->scrollback();
  bool listed = false;
  for (const auto& r : server_.requests()) {
    if (r.method == "GET" && r.target == "/v1beta/models") {
      listed = true;
      EXPECT_EQ(r.header("x-goog-api-key"), "g-key");
    }
  }
  EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace tovan::cli::testing
