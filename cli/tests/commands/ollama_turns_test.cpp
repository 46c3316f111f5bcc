// Headless turns through the built program against a loopback server that speaks
// Ollama's chat-completions route: the built-in kind reached through OLLAMA_HOST, a
// declared provider of the Ollama engine, the retries of a server that is still loading,
// and an answer that goes quiet after its first line.
#include <fstream>
#include <mutex>
#include <sstream>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/base/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The content is pasted into the JSON text without escaping, so it must hold no quote, backslash
// or line break. The blank line at the end closes the server-sent event.
std::string chunk(std::string_view content) {
  return "data: {\"id\":\"c\",\"model\":\"qwen3\",\"choices\":[{\"delta\":{\"content\":\"" + std::string(content) +
         "\"}}]}\n\n";
}

// A complete successful stream: one text chunk, a closing chunk with the finish reason and the
// token usage, then the end marker. The text goes through chunk(), so its limit on characters
// applies here too.
loopback::Reply answer(std::string_view text) {
  return loopback::Reply::sse({chunk(text),
                               "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{"
                               "\"prompt_tokens\":5,\"completion_tokens\":2,\"total_tokens\":7},\"model\":\"qwen3\"}\n\n",
                               "data: [DONE]\n\n"});
}

// Each test queues its replies, runs the program to its end, then reads back what the server
// recorded. The queue and the recording last for the whole test, so a second run in the same test
// continues both.
class OllamaTurns : public ProgramTest {
protected:
  std::vector<loopback::RecordedRequest> posts() { return posts_of(server); }

  os::ProcessOutput turn(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"TOVAN_PROVIDER", "ollama"},
                                              {"TOVAN_MODEL", "qwen3"},
                                              {"OLLAMA_HOST", "127.0.0.1:" + std::to_string(server.port())},
                                              {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                              {"NO_COLOR", "1"}};
    // Assignment, not insertion, so an entry of extra replaces a default of the same name as well
    // as adding new ones.
    for (auto& [k, v] : extra) env[k] = v;
    return tovan({"run", "-t", "say hi"}, env);
  }

  // Chat posts take these in order; the tag list is answered whenever it is asked for.
  void post_reply(loopback::Reply r) {
    // The server's handler takes replies from the same vector under this mutex.
    std::lock_guard lock(mutex);
    chat_replies.push_back(std::move(r));
  }

  OllamaTurns() {
    server.handle([this](const loopback::RecordedRequest& r) {
      // Answered before the queue is touched, so however often the program asks for the models,
      // the order of the scripted chat replies does not shift.
      if (r.target == "/api/tags") return loopback::Reply::json(200, R"({"models":[{"name":"qwen3"}]})");
      std::lock_guard lock(mutex);
      // A post nobody scripted gets an error at once instead of waiting, and the text names the
      // cause in the output that the assertions print.
      if (chat_replies.empty()) return loopback::Reply::json(500, R"({"error":"no scripted reply"})");
      auto next = std::move(chat_replies.front());
      chat_replies.erase(chat_replies.begin());
      return next;
    });
  }

  std::mutex mutex;
  std::vector<loopback::Reply> chat_replies;
  // Declared last and so destroyed first, while the mutex and the queue that its handler reaches
  // through this still exist.
  loopback::Server server;
};

TEST_F(OllamaTurns, TheBuiltInKindAnswersAtOllamaHostWithItsOptions) {
  post_reply(answer("Hello from Ollama."));
  auto r = turn({{"TOVAN_INPUT_LIMIT", "8192"}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from Ollama."), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  // Only the presence of the session header is checked, since its value belongs to the run.
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  auto body = Json::parse(sent[0].body);
  EXPECT_EQ(body["model"], "qwen3");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["stream_options"], Json::parse(R"({"include_usage":true})"));
  // The input limit set above has to arrive as Ollama's context size, and neither of the token
  // limit fields may be sent along with it.
  EXPECT_EQ(body["options"]["num_ctx"], 8192);
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_FALSE(body.contains("max_completion_tokens"));
  // Searched in the raw body, so the check does not depend on which message holds the prompt or
  // what surrounds it.
  EXPECT_NE(sent[0].body.find("say hi"), std::string::npos);

  // Usage turned off leaves stream_options out.
  post_reply(answer("Again."));
  auto quiet = turn({{"OLLAMA_STREAM_USAGE", "false"}});
  ASSERT_EQ(quiet.status.code, 0) << quiet.stdout_text << quiet.stderr_text;
  // The recording now covers both runs: index 0 is the first turn's request and index 1 the one
  // made with usage off.
  sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(Json::parse(sent[1].body).contains("stream_options")) << sent[1].body;
}

TEST_F(OllamaTurns, AServerStillLoadingIsRetriedARefusalIsNot) {
  for (int i = 0; i < 3; ++i) post_reply(loopback::Reply::json(503, R"({"error":"model is loading"})"));
  post_reply(answer("Ready now."));
  auto r = turn({{"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Ready now."), std::string::npos) << r.stdout_text;
  // Three refusals with 503 and the answer make four posts. The third 503 leads to the third
  // retry, hence 3/10 in the log below.
  EXPECT_EQ(posts().size(), 4u);
  const std::string log = log_text();
  EXPECT_NE(log.find("Request failed, retrying (3/10)"), std::string::npos) << log;
  EXPECT_NE(log.find("Skipping backoff due to TOVAN_PROVIDER_SKIP_BACKOFF"), std::string::npos) << log;

  // The queue is empty again here, so the 400 is the only reply left. A retry would show as a
  // sixth post, answered with the 500 of the empty queue.
  post_reply(loopback::Reply::json(400, R"({"error":"bad request"})"));
  auto refused = turn({{"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}});
  EXPECT_NE((refused.stdout_text + refused.stderr_text).find("bad request"), std::string::npos)
      << refused.stdout_text << refused.stderr_text;
  EXPECT_EQ(posts().size(), 5u);
}

// With the limit at 1 s, the 1500 ms pause before any content is longer than allowed between lines
// yet must be tolerated, while the 5000 ms pause after the first line must end the turn.
TEST_F(OllamaTurns, AnAnswerThatGoesQuietAfterItsFirstLineStalls) {
  // A slow start is waited for; the silence after the first line is not.
  post_reply(loopback::Reply(200)
                   .header("Content-Type", "text/event-stream")
                   .chunk("")
                   .pause(1500ms)
                   .chunk(chunk("Thinking it over"))
                   .pause(5000ms)
                   .chunk(chunk(" and done.")));
  auto r = turn({{"OLLAMA_STREAM_TIMEOUT", "1"}});
  const std::string all = r.stdout_text + r.stderr_text;
  // Text that arrived before the stall stays in the output; the chunk after the long pause must
  // not appear.
  EXPECT_NE(all.find("Thinking it over"), std::string::npos) << all;
  EXPECT_NE(all.find("Ollama stream stalled: no data received for 1s."), std::string::npos) << all;
  EXPECT_EQ(all.find(" and done."), std::string::npos) << all;
}

// A model that writes its tool call as text still gets a tool round: the call goes back to
// it as a structured one with its result on the next request.
TEST_F(OllamaTurns, AToolCallWrittenAsTextBecomesAToolRound) {
  // The call is spread over several chunks, so it can only be recognised across them, and the
  // stream ends without a finish reason.
  post_reply(loopback::Reply::sse({chunk("Let me look. "), chunk("<function=tree>"),
                                   chunk("<parameter=path>.</parameter>"), chunk("</function>"),
                                   "data: [DONE]\n\n"}));
  post_reply(answer("Looked."));
  auto r = turn();
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Looked."), std::string::npos) << r.stdout_text;
  EXPECT_EQ(r.stdout_text.find("<function="), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  // The words before the call are shown once and kept once.
  const auto first = r.stdout_text.find("Let me look.");
  ASSERT_NE(first, std::string::npos) << r.stdout_text;
  EXPECT_EQ(r.stdout_text.find("Let me look.", first + 1), std::string::npos) << r.stdout_text;
  auto body = Json::parse(sent[1].body);
  bool called = false, answered = false;
  for (const auto& m : body["messages"]) {
    if (m.contains("tool_calls")) {
      // The text kept in the history has lost both the call's markup and the space that stood
      // before it.
      EXPECT_EQ(m["content"], "Let me look.") << sent[1].body;
      for (const auto& c : m["tool_calls"]) {
        // The arguments are JSON held in a string, so they are parsed once more and compared as
        // values; spacing cannot make the check fail.
        called = called || (c["function"]["name"] == "tree" &&
                            Json::parse(c["function"]["arguments"].get<std::string>()) ==
                                Json::parse(R"({"path":"."})"));
      }
    }
    // The listing of the working folder came back as the call's result.
    answered = answered ||
               (m["role"] == "tool" && m["content"].dump().find("returned the following error") == std::string::npos);
  }
  EXPECT_TRUE(called) << sent[1].body;
  EXPECT_TRUE(answered) << sent[1].body;
}

TEST_F(OllamaTurns, ADeclaredOllamaProviderAnswersThroughItsDefinition) {
  post_reply(answer("Hello from the declared server."));
  fs::create_directories(root() / "config" / "custom_providers");
  // The temporary stream closes the file at the end of this statement, so the definition is
  // complete before the program starts.
  std::ofstream(root() / "config" / "custom_providers" / "lan.json")
      << R"({"name":"lan","engine":"ollama_compatible","display_name":"LAN","base_url":")" << server.url()
      << R"(","api_key_env":"LAN_KEY","requires_auth":true,"session_id_header_override":"x-lan-session",)"
      << R"("dynamic_models":false,"models":[{"name":"qwen3","context_limit":32768}]})";
  // Run without turn(), which would set OLLAMA_HOST: here the server's address comes from the
  // definition's base_url.
  auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "lan"},
                                          {"TOVAN_MODEL", "qwen3"},
                                          {"LAN_KEY", "lan-secret"},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from the declared server."), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer lan-secret");
  // The header named in the definition replaces the default session header instead of being sent
  // beside it.
  EXPECT_TRUE(sent[0].header("x-lan-session").has_value());
  EXPECT_FALSE(sent[0].header("agent-session-id").has_value());
}

}  // namespace
}  // namespace tovan::cli::testing
