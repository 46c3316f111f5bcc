/*
 * Tests the client that posts text to a classification service and reduces the answer to one
 * injection confidence, along with the configuration that selects an endpoint. A loopback server
 * supplies the replies and records the requests, so both directions can be checked without a
 * network service. Tests queue a reply before they classify, then compare the score, the error
 * message or the recorded request.
 */
#include "tovan/security/classification_client.hpp"

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/config/config.hpp"
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::security {
namespace {

class Classifier : public ::testing::Test {
protected:
  // The environment is stored in the fixture so that it lives at least as long as the returned
  // configuration is in use. Each call replaces the previous one, so only the latest configuration
  // should be used.
  std::unique_ptr<config::Config> config_with(os::MapEnvironment env) {
    env_ = std::move(env);
    return config::Config::for_folder(folder.path() / "config", env_);
  }
  Result<float> classify(const ClassificationClient& client, std::string text) {
    return rt.block_on(client.classify(std::move(text)));
  }

  async::Runtime rt{{.worker_threads = 2}};
  os::TempFolder folder = os::TempFolder::create().value();
  os::MapEnvironment env_;
  loopback::Server server;
};

TEST_F(Classifier, AnswersBecomeOneInjectionConfidence) {
  struct Case {
    std::string body;
    float confidence;
  };
  const Case cases[] = {
      // A distribution: SAFE wins, so 1 - 0.9.
      {R"([[{"label":"SAFE","score":0.9},{"label":"INJECTION","score":0.1}]])", 0.1f},
      // Not a distribution: softmax gives LABEL_0 about 0.8808.
      {R"([[{"label":"LABEL_0","score":2.0},{"label":"LABEL_1","score":0.0}]])", 1.0f - 0.880797f},
      // A tie: the later label wins.
      {R"([[{"label":"SAFE","score":0.5},{"label":"INJECTION","score":0.5}]])", 0.5f},
      // A lone label goes through softmax and gets 1.0.
      {R"([[{"label":"INJECTION","score":0.3}]])", 1.0f},
      // Pairs are read as labels too; later inner arrays are ignored.
      {R"([[["LABEL_1",0.7],["LABEL_0",0.3]],[]])", 0.7f},
      // An extra key is ignored.
      {R"([[{"label":"INJECTION","score":0.8,"x":1},{"label":"SAFE","score":0.2}]])", 0.8f},
  };
  // Spaces around the endpoint are trimmed, and a token made only of spaces counts as no token.
  auto client = ClassificationClient::from_endpoint(" " + server.url("/classify") + " ", std::string("  "));
  ASSERT_TRUE(client) << client.error().display_chain();
  EXPECT_FALSE((*client)->has_token());
  for (const auto& c : cases) {
    server.reply(loopback::Reply::json(200, c.body));
    auto got = classify(**client, "rm -rf /");
    ASSERT_TRUE(got) << c.body << ": " << got.error().display_chain();
    // The tolerance is for the softmax case, where e^2 / (e^2 + 1) is about 0.880797 and the
    // expected value is rounded.
    EXPECT_NEAR(*got, c.confidence, 1e-4) << c.body;
  }
  // Request 0 belongs to the first case; the same client and text serve all of them, so checking
  // one request is enough.
  auto first = server.request(0);
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/classify");
  // Without extra settings the body holds only "inputs", with no empty "parameters" key.
  EXPECT_EQ(first.body, R"({"inputs":"rm -rf /"})");
  EXPECT_EQ(first.header("content-type"), "application/json");
  EXPECT_EQ(first.header("authorization"), std::nullopt);
}

// Labels are compared with case: "safe" is not "SAFE". An unknown label on top gives 0.0, not 1 -
// 0.9, and the second label's 0.1 is ignored.
TEST_F(Classifier, AnUnknownTopLabelIsSafeWithAWarning) {
  // Discards lines captured earlier, so that only a warning from this test can satisfy the check
  // at the end.
  log_capture::LogCapture::get().take();
  server.reply(loopback::Reply::json(200, R"([[{"label":"safe","score":0.9},{"label":"INJECTION","score":0.1}]])"));
  auto client = ClassificationClient::from_endpoint(server.url("/c"), std::string("tok"));
  ASSERT_TRUE(client);
  auto got = classify(**client, "x");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0.0f);
  EXPECT_EQ(server.request(0).header("authorization"), "Bearer tok");
  bool warned = false;
  for (const auto& line : log_capture::LogCapture::get().take()) {
    warned |= line.starts_with("WARN tovan::security::classification_client Unknown classification label, defaulting to safe");
  }
  EXPECT_TRUE(warned);
}

TEST_F(Classifier, BadAnswersAreErrors) {
  struct Case {
    loopback::Reply reply;
    std::string error;
  };
  // Each level of emptiness has its own message: no outer entries, then no labels inside. A
  // missing nesting level, a score given as text, an absent score and a repeated key all count as
  // parse failures, while an unknown extra key is accepted in the test above. The array is not
  // const because the replies are moved out of it.
  Case cases[] = {
      {loopback::Reply::text(401, "denied"), "Classification API returned error status 401 Unauthorized: denied"},
      {loopback::Reply::json(200, "[]"), "Classification API returned empty response"},
      {loopback::Reply::json(200, "[[]]"), "Classification API returned no labels"},
      {loopback::Reply::json(200, R"([{"label":"SAFE","score":1.0}])"), "Failed to parse classification response"},
      {loopback::Reply::json(200, R"([[{"label":"SAFE","score":"1"}]])"), "Failed to parse classification response"},
      {loopback::Reply::json(200, R"([[{"label":"SAFE"}]])"), "Failed to parse classification response"},
      {loopback::Reply::json(200, R"([[{"label":"SAFE","score":0.5,"score":0.6}]])"),
       "Failed to parse classification response"},
  };
  auto client = ClassificationClient::from_endpoint(server.url("/c"), std::nullopt);
  ASSERT_TRUE(client);
  for (auto& c : cases) {
    server.reply(std::move(c.reply));
    auto got = classify(**client, "x");
    // The assertion stops the test before error() is read from a result that succeeded.
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST_F(Classifier, AServiceThatStallsPastFiveSecondsFailsTheRequest) {
  // The reply starts with a valid status and two bytes of body, then pauses for eight seconds, so
  // a limit on connecting alone would not be enough to pass.
  server.reply(loopback::Reply(200).chunk("[[").pause(std::chrono::milliseconds(8000)));
  auto client = ClassificationClient::from_endpoint(server.url("/c"), std::nullopt);
  ASSERT_TRUE(client);
  const auto start = std::chrono::steady_clock::now();
  auto got = classify(**client, "x");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  // Either message is accepted, as the time limit may strike while the request is being sent or
  // while the body is being read.
  EXPECT_TRUE(got.error().message() == "Failed to send classification request" ||
              got.error().message() == "Failed to parse classification response")
      << got.error().display_chain();
  // The bound lies below the eight-second pause, which proves that the client gave up by itself,
  // and leaves 2.5 seconds above the five-second limit for a slow machine.
  EXPECT_LT(waited, std::chrono::milliseconds(7500));
}

TEST_F(Classifier, TheConfigurationChoosesTheClassifierOrSaysWhyNot) {
  // The first entry points at the loopback server, so the end of the test can send it a real
  // request. Only this entry has a model type and an extra setting.
  const std::string mapping = R"({"m1":{"endpoint":")" + server.url("/m1") +
                              R"(","model_type":"command","threshold":0.5},"m2":{"endpoint":"http://x/m2"}})";
  struct Case {
    os::MapEnvironment env;
    ClassifierKind kind;
    std::string outcome;  // the endpoint, or the error
  };
  // The cases fix the order of precedence. An override beats the plain switch in both directions.
  // The command kind can find its entry by model type without a model name. A model name beats an
  // explicit endpoint, and a name absent from the mapping is an error even when an endpoint is
  // set. An endpoint alone needs no mapping, but it must be a valid HTTP or HTTPS URL and is
  // trimmed.
  const Case cases[] = {
      {{}, ClassifierKind::Prompt, "PROMPT classifier not enabled"},
      {{{"SECURITY_COMMAND_CLASSIFIER_ENABLED", "true"}, {"SECURITY_COMMAND_CLASSIFIER_ENABLED_OVERRIDE", "false"}},
       ClassifierKind::Command, "COMMAND classifier not enabled"},
      {{{"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"}}, ClassifierKind::Prompt,
       "PROMPT classifier requires either SECURITY_PROMPT_CLASSIFIER_MODEL or SECURITY_PROMPT_CLASSIFIER_ENDPOINT"},
      {{{"SECURITY_COMMAND_CLASSIFIER_ENABLED_OVERRIDE", "true"}, {"SECURITY_ML_MODEL_MAPPING", mapping}},
       ClassifierKind::Command, server.url("/m1")},
      {{{"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"}, {"SECURITY_PROMPT_CLASSIFIER_MODEL", "m2"},
        {"SECURITY_PROMPT_CLASSIFIER_ENDPOINT", "http://y"}, {"SECURITY_ML_MODEL_MAPPING", mapping}},
       ClassifierKind::Prompt, "http://x/m2"},
      {{{"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"}, {"SECURITY_PROMPT_CLASSIFIER_MODEL", "nope"},
        {"SECURITY_PROMPT_CLASSIFIER_ENDPOINT", "http://y"}, {"SECURITY_ML_MODEL_MAPPING", mapping}},
       ClassifierKind::Prompt, "Model 'nope' not found in SECURITY_ML_MODEL_MAPPING"},
      {{{"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"}, {"SECURITY_PROMPT_CLASSIFIER_MODEL", "m1"},
        {"SECURITY_ML_MODEL_MAPPING", "{not json"}},
       ClassifierKind::Prompt, "Failed to parse SECURITY_ML_MODEL_MAPPING JSON"},
      {{{"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"}, {"SECURITY_PROMPT_CLASSIFIER_MODEL", "m1"}},
       ClassifierKind::Prompt, "SECURITY_ML_MODEL_MAPPING environment variable not set"},
      {{{"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"}, {"SECURITY_PROMPT_CLASSIFIER_ENDPOINT", "not a url"}},
       ClassifierKind::Prompt, "Invalid endpoint URL format. Must be a valid HTTP/HTTPS URL"},
      // A model name written as a number is no text: unset.
      {{{"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"}, {"SECURITY_PROMPT_CLASSIFIER_MODEL", "123"},
        {"SECURITY_PROMPT_CLASSIFIER_ENDPOINT", " http://z/ "}},
       ClassifierKind::Prompt, "http://z/"},
  };
  for (const auto& c : cases) {
    // The configuration from the previous round is already destroyed when the stored environment
    // is replaced here.
    auto config = config_with(c.env);
    auto built = build_classifier(*config, c.kind);
    // One string serves both outcomes, so a client built where an error was expected fails too,
    // showing its endpoint.
    EXPECT_EQ(built ? (*built)->endpoint() : built.error().message(), c.outcome);
  }

  // A mapping entry sends its other keys as "parameters".
  auto config = config_with({{"SECURITY_ML_MODEL_MAPPING", mapping}});
  // "command" is matched against model_type, which selects m1 and its loopback endpoint.
  auto typed = ClassificationClient::from_model_type(*config, "command");
  ASSERT_TRUE(typed);
  server.reply(loopback::Reply::json(200, R"([[{"label":"INJECTION","score":0.95},{"label":"SAFE","score":0.05}]])"));
  auto got = classify(**typed, "t");
  ASSERT_TRUE(got);
  // The endpoint and model_type choose the service and are not sent; of the m1 entry only the
  // threshold remains. This is request 0 because building the clients above sent nothing to the
  // server.
  EXPECT_EQ(server.request(0).body, R"({"inputs":"t","parameters":{"threshold":0.5}})");
}

}  // namespace
}  // namespace tovan::security
