// Runs whose model never finishes an answer, through the built program on both engines: a
// stream that the server closes cleanly before its format's end mark, on each wire format,
// an answer with nothing in it, a refused request and a run stopped at its turn limit.
// Each fails the run with its reason on standard error and a JSON document whose status
// says so; the same stream with its end mark answers.
#include <atomic>

#include "openai_chunks.hpp"
#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tool_call_reply.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using Env = std::map<std::string, std::string>;
using loopback::Reply;

constexpr std::string_view kCutOff = "the stream ended before the answer was complete";

// One wire format: the program's settings against `url`, and the events of a short answer
// split into its body and the end mark that closes it.
struct WireFormat {
  std::string name;
  Env (*settings)(const std::string& url);
  std::vector<std::string> body;
  std::vector<std::string> end;
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string sse_event(std::string_view type, std::string_view data) {
  return "event: " + std::string(type) + "\ndata: " + std::string(data) + "\n\n";
}

std::string data_event(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

const std::string kOllamaChunk = R"({"id":"c","model":"qwen3","choices":[{"delta":{"content":"Half an answer"}}]})";

const std::vector<WireFormat> kFormats = {
    {"chat completions",
     [](const std::string& url) { return openai_env(url); },
     {data_event(text_reply("Half an answer"))},
     {data_event(kStop), data_event("[DONE]")}},
    // A finish reason alone closes a chat answer: not every server sends "[DONE]".
    {"chat completions, finish reason only",
     [](const std::string& url) { return openai_env(url); },
     {data_event(text_reply("Half an answer"))},
     {data_event(kStop)}},
    {"Responses",
     [](const std::string& url) { return openai_env(url, {{"TOVAN_MODEL", "o3"}}); },
     {data_event(R"({"type":"response.created","sequence_number":0,"response":{"id":"r1","object":"response",)"
                 R"("created_at":1,"status":"in_progress","model":"o3","output":[]}})"),
      data_event(R"({"type":"response.output_text.delta","sequence_number":1,"item_id":"m1","output_index":0,)"
                 R"("content_index":0,"delta":"Half an answer"})")},
     {data_event(R"({"type":"response.completed","sequence_number":2,"response":{"id":"r1","object":"response",)"
                 R"("created_at":1,"status":"completed","model":"o3","output":[],)"
                 R"("usage":{"input_tokens":5,"output_tokens":3,"total_tokens":8}}})")}},
    {"Anthropic",
     [](const std::string& url) { return anthropic_env(url); },
     {sse_event("message_start", R"({"type":"message_start","message":{"id":"msg_1","model":"claude-x",)"
                                 R"("usage":{"input_tokens":10,"output_tokens":1}}})"),
      sse_event("content_block_start",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
      sse_event("content_block_delta",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Half an answer"}})"),
      sse_event("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      // The stop reason is no end mark: the stream may still fail after it.
      sse_event("message_delta",
                R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})")},
     {sse_event("message_stop", R"({"type":"message_stop"})")}},
    {"Google",
     [](const std::string& url) {
       return Env{{"TOVAN_PROVIDER", "google"},        {"TOVAN_MODEL", "gemini-2.5-flash"},
                  {"GOOGLE_API_KEY", "g-test"},        {"GOOGLE_HOST", url},
                  {"TOVAN_DISABLE_SESSION_NAMING", "true"}};
     },
     {data_event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Half an answer"}]}}]})")},
     {data_event(R"({"candidates":[{"content":{"role":"model","parts":[{"text":"."}]},"finishReason":"STOP"}],)"
                 R"("usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":4}})")}},
    {"Ollama",
     [](const std::string& url) {
       return Env{{"TOVAN_PROVIDER", "ollama"},
                  {"TOVAN_MODEL", "qwen3"},
                  {"OLLAMA_HOST", url.substr(url.find("//") + 2)},
                  {"TOVAN_DISABLE_SESSION_NAMING", "true"}};
     },
     {data_event(kOllamaChunk)},
     {data_event(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"model":"qwen3"})"), data_event("[DONE]")}},
};

class UnfinishedAnswers : public ProgramTest, public ::testing::WithParamInterface<bool> {
protected:
  bool state_machine() const { return GetParam(); }

  // Every post gets `reply`; anything else (model listings) an empty listing.
  void answer_with(Reply reply) {
    server.handle([reply = std::move(reply)](const loopback::RecordedRequest& r) {
      if (r.method != "POST") return Reply::json(200, R"({"data":[],"models":[{"name":"qwen3"}]})");
      return reply;
    });
  }

  os::ProcessOutput run(Env env, const std::string& format = "json") {
    env["TOVAN_PROVIDER_SKIP_BACKOFF"] = "true";
    env["NO_COLOR"] = "1";
    env["TOVAN_STATE_MACHINE"] = state_machine() ? "1" : "0";
    return tovan({"run", "-t", "say hi", "--output-format", format}, std::move(env));
  }

  std::size_t posts() const { return posts_of(server).size(); }

  loopback::Server server;
};

// The status the JSON document closes with; "" when standard output is no document.
std::string document_status(const os::ProcessOutput& r) {
  auto doc = json::parse(r.stdout_text);
  if (!doc || !doc->is_object() || !doc->contains("metadata")) return "";
  return (*doc)["metadata"].value("status", "");
}

TEST_P(UnfinishedAnswers, AStreamClosedBeforeItsEndMarkFailsTheRunOnEveryWireFormat) {
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.name);
    const Env env = f.settings(server.url());

    answer_with(Reply::sse(joined(f.body, f.end)));
    auto whole = run(env);
    EXPECT_EQ(whole.status.code, 0) << whole.stdout_text << whole.stderr_text;
    EXPECT_NE(whole.stdout_text.find("Half an answer"), std::string::npos) << whole.stdout_text;
    EXPECT_EQ(document_status(whole), "completed") << whole.stdout_text;

    answer_with(Reply::sse(f.body));
    const std::size_t before = posts();
    auto cut = run(env);
    EXPECT_EQ(cut.status.code, 1) << cut.stdout_text << cut.stderr_text;
    EXPECT_NE(cut.stderr_text.find(kCutOff), std::string::npos) << cut.stderr_text;
    EXPECT_EQ(document_status(cut), "error") << cut.stdout_text;
    // Text had come, so the answer is not asked for again.
    EXPECT_EQ(posts() - before, 1u);
  }
}

// The text way: standard output keeps what came, standard error says why the run failed.
TEST_P(UnfinishedAnswers, ACutOffAnswerInTextFailsWithItsReason) {
  const auto& chat = kFormats.front();
  answer_with(Reply::sse(chat.body));
  auto r = run(chat.settings(server.url()), "text");
  EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stderr_text.find(std::string("Error: Network error: ") + std::string(kCutOff)), std::string::npos)
      << r.stderr_text;
}

// Cut off before any text, the stream fails like a dropped connection: asked again, and
// the next answer is the run's.
TEST_P(UnfinishedAnswers, AStreamCutOffBeforeItsTextIsAskedAgain) {
  std::atomic<int> asked{0};
  server.handle([&asked](const loopback::RecordedRequest& r) {
    if (r.method != "POST") return Reply::json(200, R"({"data":[]})");
    if (asked++ == 0) return Reply::sse({data_event(openai_chunk(R"({"role":"assistant"})"))});
    return text_answer("The whole answer.");
  });
  auto r = run(openai_env(server.url()));
  EXPECT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("The whole answer."), std::string::npos) << r.stdout_text;
  EXPECT_EQ(document_status(r), "completed");
  EXPECT_EQ(asked.load(), 2);
}

// A model that answers nothing ends the run without an answer: it fails.
TEST_P(UnfinishedAnswers, AnEmptyAnswerFailsTheRun) {
  answer_with(text_answer(""));
  for (const std::string format : {"json", "text"}) {
    SCOPED_TRACE(format);
    auto r = run(openai_env(server.url()), format);
    EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("The model returned an empty response"), std::string::npos) << r.stderr_text;
    if (format == "json") {
      EXPECT_EQ(document_status(r), "error") << r.stdout_text;
      auto doc = json::parse(r.stdout_text);
      ASSERT_TRUE(doc);
      const Json& last = (*doc)["messages"].back();
      ASSERT_FALSE(last["content"].empty()) << r.stdout_text;
      EXPECT_EQ(last["content"][0].value("type", ""), "error") << r.stdout_text;
    }
  }
}

// A model that refuses the request gives no answer: the run fails with the refusal's
// reason on standard error.
TEST_P(UnfinishedAnswers, ARefusedRequestFailsTheRun) {
  answer_with(Reply::sse(
      {sse_event("message_start", R"({"type":"message_start","message":{"id":"msg_1","model":"claude-x",)"
                                  R"("usage":{"input_tokens":10,"output_tokens":1}}})"),
       sse_event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_details":)"
                                  R"({"explanation":"Not something I will do","category":"cyber"}},)"
                                  R"("usage":{"output_tokens":3}})"),
       sse_event("message_stop", R"({"type":"message_stop"})")}));
  for (const std::string format : {"json", "text"}) {
    SCOPED_TRACE(format);
    auto r = run(anthropic_env(server.url()), format);
    EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("Not something I will do"), std::string::npos) << r.stderr_text;
    if (format == "json") EXPECT_EQ(document_status(r), "error") << r.stdout_text;
  }
}

// A model still calling tools when the turns run out has not answered: the run fails and
// says why, while standard output keeps the question an interactive user would answer.
TEST_P(UnfinishedAnswers, ARunStoppedAtItsTurnLimitFails) {
  answer_with(shell_call("true"));
  Env env = openai_env(server.url(), {{"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}, {"NO_COLOR", "1"}});
  env["TOVAN_STATE_MACHINE"] = state_machine() ? "1" : "0";
  for (const std::string format : {"json", "text"}) {
    SCOPED_TRACE(format);
    const std::size_t before = posts();
    auto r = tovan({"run", "-t", "keep going", "--max-turns", "1", "--output-format", format}, env);
    EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stderr_text.find("Error: The run stopped at its turn limit before the model finished"),
              std::string::npos)
        << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("I've reached the maximum number of actions"), std::string::npos) << r.stdout_text;
    if (format == "json") EXPECT_EQ(document_status(r), "error") << r.stdout_text;
    EXPECT_EQ(posts() - before, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(BothEngines, UnfinishedAnswers, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StateMachine" : "ReplyLoop"; });

}  // namespace
}  // namespace tovan::cli::testing
