// Headless turns against the Gemini API: a loopback server speaks streamGenerateContent,
// and the built program is checked for the path, headers and body it sends, the thought
// signature it replays after a tool round, and what it makes of damaged streams.
#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::cli::testing {
namespace {

using provider::compact;
using provider::Json;

// Carries no finishReason, so the answer goes on until kUsage closes it. The text is pasted in
// without escaping and must hold no quotes or backslashes.
std::string text_chunk(std::string_view text) {
  return R"({"candidates":[{"content":{"role":"model","parts":[{"text":")" + std::string(text) + R"("}]}}]})";
}

// The closing chunk: no text of its own, only the finish reason and the token counts.
constexpr std::string_view kUsage =
    R"({"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":11,)"
    R"("candidatesTokenCount":4},"modelVersion":"gemini-2.5-flash","responseId":"r-1"})";

// Tests queue the server's replies in the order the program will ask for them, run the program,
// then inspect the recorded posts. Those add up over all runs within one test.
class GoogleTurns : public ProgramTest {
protected:
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e{{"TOVAN_PROVIDER", "google"},
                                         {"TOVAN_MODEL", "gemini-2.5-flash"},
                                         {"GOOGLE_HOST", server.url()},
                                         {"GOOGLE_API_KEY", "g-test-key"},
                                         {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                         {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
                                         {"NO_COLOR", "1"}};
    // Written after the defaults, so a test's own value replaces the default of the same name.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  std::vector<loopback::RecordedRequest> posts() { return posts_of(server); }

  loopback::Server server;
};

TEST_F(GoogleTurns, AnswersFromTheStreamingPathUnderItsKeyAndSession) {
  // The text comes in two chunks, and the check below finds it only if they are printed without a
  // gap or line break between them.
  server.reply(loopback::Reply::sse_data({text_chunk("Hello from "), text_chunk("Gemini."), std::string(kUsage)}));
  auto r = tovan({"run", "-t", "say hi"}, env({{"GEMINI25_THINKING_BUDGET", "1024"}}));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from Gemini."), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
  EXPECT_EQ(sent[0].header("x-goog-api-key"), "g-test-key");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  // The key travels in its header and must not show up in the address as well.
  EXPECT_EQ(sent[0].target.find("key="), std::string::npos);

  const Json body = Json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  const std::vector<std::string> expected_with_tools{"systemInstruction", "contents", "tools", "generationConfig"};
  const std::vector<std::string> expected_without{"systemInstruction", "contents", "generationConfig"};
  // The lists are compared in order, so the order of the members matters too. Tools may be absent,
  // but nothing else may be missing or added.
  EXPECT_TRUE(keys == expected_with_tools || keys == expected_without) << sent[0].body;
  if (body.contains("tools")) {
    EXPECT_TRUE(body["tools"].contains("functionDeclarations")) << sent[0].body;
  }
  EXPECT_TRUE(body["systemInstruction"]["parts"][0]["text"].is_string());
  // The user's text, then the turn context that rides in the same message.
  EXPECT_EQ(body["contents"][0]["role"], "user");
  EXPECT_EQ(compact(body["contents"][0]["parts"][0]), R"({"text":"say hi"})");
  // A single entry shows that the turn context did not become a message of its own.
  EXPECT_EQ(body["contents"].size(), 1u) << sent[0].body;
  // The environment gives the budget as text; the body must carry it as a number.
  EXPECT_EQ(compact(body["generationConfig"]["thinkingConfig"]), R"({"thinkingBudget":1024,"includeThoughts":true})");
}

// The call the model signed comes back with its signature once the tool round is done.
TEST_F(GoogleTurns, ASignedToolCallIsReplayedWithItsSignature) {
  // The signature stands beside functionCall in the same part, not inside it, and the replay has
  // to keep it there.
  server.reply(loopback::Reply::sse_data(
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{"id":"call-1","name":"tree","args":{"path":"."}},)"
       R"("thoughtSignature":"sig-A"}]},"finishReason":"STOP"}]})"}));
  server.reply(loopback::Reply::sse_data({text_chunk("Done."), std::string(kUsage)}));
  auto r = tovan({"run", "-t", "use the tool"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Done."), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  const Json contents = Json::parse(sent[1].body)["contents"];
  // At least the user's message, the model's call and the tool's response; this also guards the
  // index from the end used next.
  ASSERT_GE(contents.size(), 3u) << sent[1].body;
  // The tool response is the last message, so the call it answers is the one before it.
  const Json& call = contents[contents.size() - 2];
  EXPECT_EQ(call["role"], "model");
  EXPECT_EQ(compact(call["parts"].back()),
            R"({"functionCall":{"id":"call-1","name":"tree","args":{"path":"."}},"thoughtSignature":"sig-A"})")
      << sent[1].body;
  const Json& response = contents.back()["parts"].back()["functionResponse"];
  // The response repeats the id of the call, which is what pairs the two.
  EXPECT_EQ(response["id"], "call-1");
  EXPECT_EQ(response["name"], "tree");
  EXPECT_TRUE(response["response"]["content"]["text"].is_string()) << sent[1].body;
}

TEST_F(GoogleTurns, ATruncatedChunkIsJoinedAndABrokenOneSkipped) {
  const std::string whole = text_chunk("joined text");
  // The cut at 30 characters falls inside the key "role", so neither half parses alone. A newline
  // put between the halves while joining would break the JSON string, so they must be joined
  // directly.
  server.reply(loopback::Reply::sse({"data: " + whole.substr(0, 30) + "\n", "data: " + whole.substr(30) + "\n\n",
                                     "data: {broken}\n\n", "data: " + text_chunk(" and more") + "\n\n",
                                     "data: " + std::string(kUsage) + "\n\n"}));
  auto r = tovan({"run", "-t", "say hi"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  // The second text follows the first directly: the broken chunk between them leaves no trace in
  // the output.
  EXPECT_NE(r.stdout_text.find("joined text and more"), std::string::npos) << r.stdout_text;
  // A chunk that cannot be read is passed over without sending the request again.
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(GoogleTurns, ErrorsReachTheUser) {
  // The error arrives as an event inside a stream that has already delivered text, not as an HTTP
  // status, and must still reach the user.
  server.reply(loopback::Reply::sse_data(
      {text_chunk("partial"), R"({"error":{"code":429,"message":"quota","status":"RESOURCE_EXHAUSTED"}})"}));
  auto quota = tovan({"run", "-t", "say hi"}, env());
  EXPECT_NE((quota.stdout_text + quota.stderr_text).find("Google API error (RESOURCE_EXHAUSTED): quota"),
            std::string::npos)
      << quota.stdout_text << quota.stderr_text;

  auto e = env();
  e.erase("GOOGLE_API_KEY");
  auto missing = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(missing.status.code, 0);
  EXPECT_NE((missing.stdout_text + missing.stderr_text).find("GOOGLE_API_KEY"), std::string::npos)
      << missing.stdout_text << missing.stderr_text;
  // Counts both runs: the quota error after partial text was not retried, and the run without a
  // key stopped before sending anything.
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(GoogleTurns, InfoCheckReachesTheModel) {
  server.reply(loopback::Reply::sse_data({text_chunk("ok"), std::string(kUsage)}));
  // Serves the second check, so one test covers a key that works and one that is refused.
  server.reply(loopback::Reply::json(403, R"({"error":{"code":403,"message":"API key not valid","status":"PERMISSION_DENIED"}})"));
  auto ok = tovan({"info", "--check"}, env());
  EXPECT_EQ(ok.status.code, 0) << ok.stdout_text << ok.stderr_text;
  EXPECT_NE(ok.stdout_text.find("Connection:"), std::string::npos) << ok.stdout_text;
  auto refused = tovan({"info", "--check"}, env());
  EXPECT_NE(refused.status.code, 0);
  // A refusal is reported under "Auth:" together with the service's own message, where the
  // successful check printed "Connection:".
  EXPECT_NE(refused.stdout_text.find("Auth:"), std::string::npos) << refused.stdout_text;
  EXPECT_NE(refused.stdout_text.find("API key not valid"), std::string::npos) << refused.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  // The check asks the model over the same streaming path as a turn, so it tests what a turn would
  // use.
  EXPECT_EQ(sent[1].target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
}

}  // namespace
}  // namespace tovan::cli::testing
