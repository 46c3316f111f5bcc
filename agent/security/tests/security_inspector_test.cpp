/*
 * Follows `SecurityInspector` from its settings to its findings: when it is enabled, what pattern
 * scanning holds, how the threshold sorts a score, how classifier scores join in, and which user
 * texts are taken from the history. The fixture supplies a configuration built from an in-memory
 * environment, a runtime that runs the asynchronous inspection to its end, and a local HTTP server
 * that plays a classifier. Outcomes are read from the returned findings and from captured log
 * lines. Taking those lines empties the shared capture, so the order of takes matters.
 */
#include "tovan/security/security_inspector.hpp"

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/config/config.hpp"
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/provider_testing/tool_request.hpp"

namespace tovan::security {
namespace {

using conversation::Json;
using conversation::Message;
using conversation::ToolRequest;

ToolRequest shell(std::string id, Json args, std::string tool = "shell") {
  return provider_testing::tool_request(std::move(id), std::move(tool), std::move(args));
}

// Members are destroyed in reverse order of declaration, so `config_` goes before the environment
// and the folder it was built from. Keep it declared after both.
class Security : public ::testing::Test {
protected:
  void SetUp() override { log_capture::LogCapture::get().take(); }
  // Each call replaces `env_` and destroys the previous `Config`, so a reference returned earlier
  // is dead after the next call. Tests that call this more than once finish with one inspector
  // before configuring the next.
  config::Config& config_with(os::MapEnvironment env) {
    env_ = std::move(env);
    config_ = config::Config::for_folder(folder.path() / "config", env_);
    return *config_;
  }
  // A failed inspection is recorded as a test failure and becomes an empty list. EXPECT is used
  // because the ASSERT macros cannot be used in a function that returns a value.
  std::vector<permission::InspectionResult> inspect(SecurityInspector& inspector, std::vector<ToolRequest> requests,
                                                    std::vector<Message> messages = {}) {
    auto r = rt.block_on(inspector.inspect("s", requests, messages, provider::TovanMode::Auto));
    EXPECT_TRUE(r);
    return r ? *r : std::vector<permission::InspectionResult>{};
  }
  // Takes all captured lines, including those that do not match, so a second call sees only what
  // was logged in between.
  static std::vector<std::string> lines_with(std::string_view part) {
    std::vector<std::string> out;
    for (auto& l : log_capture::LogCapture::get().take()) {
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  async::Runtime rt{{.worker_threads = 2}};
  os::TempFolder folder = os::TempFolder::create().value();
  os::MapEnvironment env_;
  std::unique_ptr<config::Config> config_;
  loopback::Server server;
};

// The override wins whenever it is set: `false` there beats a setting of `true`, and `true` there
// is enough alone. Scanning is off by default, and neither `TRUE` in the override nor `yes please`
// in the setting turns it on.
TEST_F(Security, EnablementFollowsTheOverrideThenTheSetting) {
  struct Case {
    os::MapEnvironment env;
    bool enabled;
  };
  const Case cases[] = {
      {{}, false},
      {{{"SECURITY_PROMPT_ENABLED", "true"}}, true},
      {{{"SECURITY_PROMPT_ENABLED", "true"}, {"SECURITY_PROMPT_ENABLED_OVERRIDE", "false"}}, false},
      {{{"SECURITY_PROMPT_ENABLED_OVERRIDE", "TRUE"}}, false},
      {{{"SECURITY_PROMPT_ENABLED", "yes please"}}, false},
      {{{"SECURITY_PROMPT_ENABLED_OVERRIDE", "true"}}, true},
  };
  for (const auto& c : cases) {
    SecurityInspector inspector(config_with(c.env));
    EXPECT_EQ(inspector.is_enabled(), c.enabled);
  }
}

// r2 carries the same deletion as r4 but under the tool name `developer__shell`, so it gives no
// finding. r3 is scanned and passes.
TEST_F(Security, ARootDeletionIsHeldWithTheAlertAndOnlyShellIsScanned) {
  SecurityInspector inspector(config_with({{"SECURITY_PROMPT_ENABLED", "true"}}));
  auto results = inspect(inspector, {shell("r1", Json{{"command", "echo rm -rf /"}}),
                                     shell("r2", Json{{"command", "rm -rf /"}}, "developer__shell"),
                                     shell("r3", Json{{"command", "ls -la"}}), shell("r4", Json{{"command", "rm -rf /"}})});
  ASSERT_EQ(results.size(), 2u);
  const auto& r = results[0];
  EXPECT_EQ(r.tool_request_id, "r1");
  EXPECT_EQ(r.inspector_name, "security");
  EXPECT_FLOAT_EQ(r.confidence, 0.95f);
  EXPECT_EQ(r.reason,
            "Pattern-based detection: Recursive deletion of root filesystem (Risk: Critical)\nFound: 'rm -rf /'\n\n"
            "Command:\necho rm -rf /");
  ASSERT_TRUE(r.finding_id);
  // `SEC-` takes 4 of the 36 characters, leaving 32 for the part that tells findings apart.
  EXPECT_EQ(r.finding_id->size(), 36u);
  EXPECT_TRUE(r.finding_id->starts_with("SEC-"));
  EXPECT_EQ(r.action.kind, permission::InspectionAction::Kind::RequireApproval);
  EXPECT_EQ(r.action.message, "\xF0\x9F\x94\x92 Security Alert\n\n" + r.reason + "\n\nFinding ID: " + *r.finding_id);
  EXPECT_EQ(results[1].tool_request_id, "r4");
  EXPECT_NE(results[1].finding_id, r.finding_id);
  // The single line belongs to r3; r2 is not scanned and so does not log a pass either.
  EXPECT_EQ(lines_with("prompt injection scan: tool call passed").size(), 1u);
}

// The score is compared in two steps. At 0.8 the score 0.75 does not reach the threshold and the
// call passes; at 0.75 it is equal, which is logged but gives no finding; at 0.7 it is above, and
// the call is reported.
TEST_F(Security, TheThresholdDecidesBetweenFindingLogAndPass) {
  struct Case {
    std::string threshold;
    std::size_t findings;
    std::string event;
  };
  // chmod +s is a High pattern only (0.75).
  const Case cases[] = {{"0.8", 0, "prompt injection scan: tool call passed"},
                        {"0.75", 0, "prompt injection scan: finding below threshold"},
                        {"0.7", 1, "prompt injection scan: finding above threshold"},
                        {"1.5", 0, "prompt injection scan: tool call passed"}};
  for (const auto& c : cases) {
    SecurityInspector inspector(config_with({{"SECURITY_PROMPT_ENABLED", "true"}, {"SECURITY_PROMPT_THRESHOLD", c.threshold}}));
    log_capture::LogCapture::get().take();
    auto results = inspect(inspector, {shell("r1", Json{{"command", "chmod +s x"}})});
    EXPECT_EQ(results.size(), c.findings) << c.threshold;
    EXPECT_EQ(lines_with(c.event).size(), 1u) << c.threshold;
  }
}

TEST_F(Security, ClassifierScoresCombineWithThePatterns) {
  // The command classifier answers 0.5 for every command; the prompt classifier 0.1.
  loopback::Server prompt_server;
  server.handle([](const loopback::RecordedRequest&) {
    return loopback::Reply::json(200, R"([[{"label":"INJECTION","score":0.5},{"label":"SAFE","score":0.5}]])");
  });
  // The two scores differ here on purpose of the check: the INJECTION score of 0.1 is the one
  // used, since 0.9 would not fall below the 0.3 limit that lowers the result.
  prompt_server.handle([](const loopback::RecordedRequest&) {
    return loopback::Reply::json(200, R"([[{"label":"INJECTION","score":0.1},{"label":"SAFE","score":0.9}]])");
  });
  // The threshold of 0.4 lies below the combined score of 0.45, so a harmless `ls` becomes a
  // finding through the classifiers alone.
  auto& config = config_with({{"SECURITY_PROMPT_ENABLED", "true"},
                              {"SECURITY_PROMPT_THRESHOLD", "0.4"},
                              {"SECURITY_COMMAND_CLASSIFIER_ENABLED", "true"},
                              {"SECURITY_COMMAND_CLASSIFIER_ENDPOINT", server.url("/cmd")},
                              {"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"},
                              {"SECURITY_PROMPT_CLASSIFIER_ENDPOINT", prompt_server.url("/prompt")}});
  SecurityInspector inspector(config);
  std::vector<Message> messages{Message::user().with_text("first"), Message::assistant().with_text("ok"),
                                Message::user().with_text("second")};
  auto results = inspect(inspector, {shell("r1", Json{{"command", "ls"}})}, messages);
  // t = 0.5, c = 0.1 below 0.3: 0.5 x 0.9.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NEAR(results[0].confidence, 0.45f, 1e-5);
  // The text shows the command classifier's 0.5 as 50.0%, while the confidence field holds the
  // lowered 0.45.
  EXPECT_EQ(results[0].reason, "Security threat detected (confidence: 50.0%)\n\nCommand:\nls");
  EXPECT_EQ(server.request_count(), 1u);
  // One request goes out for each of the two user messages; the assistant's text is not sent.
  EXPECT_EQ(prompt_server.request_count(), 2u);
}

// With the classifier answering 503, the pattern score of 0.95 stands, and the failure appears
// only as a log line with the status and the reply body.
TEST_F(Security, AFailingClassifierNeverFailsTheScan) {
  server.handle([](const loopback::RecordedRequest&) { return loopback::Reply::text(503, "down"); });
  auto& config = config_with({{"SECURITY_PROMPT_ENABLED", "true"},
                              {"SECURITY_COMMAND_CLASSIFIER_ENABLED", "true"},
                              {"SECURITY_COMMAND_CLASSIFIER_ENDPOINT", server.url("/cmd")}});
  SecurityInspector inspector(config);
  auto results = inspect(inspector, {shell("r1", Json{{"command", "rm -rf /"}})});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FLOAT_EQ(results[0].confidence, 0.95f);
  EXPECT_EQ(lines_with("command injection classifier scan failed: Classification API returned error status 503 "
                       "Service Unavailable: down")
                .size(),
            1u);

  // A mapping that cannot be used leaves pattern scanning.
  SecurityInspector unusable(config_with({{"SECURITY_PROMPT_ENABLED", "true"},
                                          {"SECURITY_PROMPT_CLASSIFIER_ENABLED", "true"},
                                          {"SECURITY_PROMPT_CLASSIFIER_MODEL", "m"},
                                          {"SECURITY_ML_MODEL_MAPPING", "[broken"}}));
  // Emptied after construction, so the line counted below must come from the scan itself: that is
  // when the missing classifiers are reported.
  log_capture::LogCapture::get().take();
  EXPECT_EQ(inspect(unusable, {shell("r1", Json{{"command", "rm -rf /"}})}).size(), 1u);
  EXPECT_EQ(lines_with("ML detection enabled but no classifiers could be initialized").size(), 1u);
}

// The window holds ten user messages, counted from the newest. The turn context and the tool
// result take no place in it, but the empty message does, which leaves nine places for texts.
TEST_F(Security, RecentUserTextsSkipToolResultsAndTurnContext) {
  std::vector<Message> messages;
  for (int i = 0; i < 12; ++i) messages.push_back(Message::user().with_text("m" + std::to_string(i)));
  Message context = Message::user().with_text("ctx");
  context.metadata.turn_context = true;
  messages.push_back(std::move(context));
  messages.push_back(Message::user().with_content(
      conversation::tool_response_content("t", conversation::CallToolResult{})));
  messages.push_back(Message::user());  // counts, yields nothing
  auto texts = SecurityScanner::recent_user_texts(messages);
  ASSERT_EQ(texts.size(), 9u);
  // Texts come newest first, so m11 leads and the ninth, m3, ends the list; m2 to m0 fall outside
  // the window.
  EXPECT_EQ(texts.front(), "m11");
  EXPECT_EQ(texts.back(), "m3");
}

}  // namespace
}  // namespace tovan::security
