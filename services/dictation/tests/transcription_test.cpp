/*
 * Runs whole transcriptions against a loopback server and checks both what was uploaded and what
 * the caller gets back. Each test queues its replies first, runs the task to its end, and then
 * looks at the recorded requests or the returned result. Keys, hosts and the active provider come
 * from scoped environment variables, while the hosted addresses are passed in through the
 * endpoints. The last test needs neither server nor configuration and checks the shortening of
 * error bodies directly.
 */
#include "tovan/dictation/transcription.hpp"

#include <gtest/gtest.h>

#include "test_root.hpp"
#include "tovan/json/json.hpp"
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::dictation {
namespace {

using namespace std::chrono_literals;
using loopback::Reply;
using loopback::run_task;
using tovan::scoped_env::ScopedEnv;

// GoogleTest builds a new fixture for each test, so every test starts with its own server, and
// request numbers count from zero.
struct Transcription : ::testing::Test {
  void SetUp() override { (void)testing::root(); }
  loopback::Server server;
  // Groq's root already contains its version path and ElevenLabs' does not, which is why the
  // expected targets differ in shape. The two-second limit is what ends the stalled request in the
  // size-cap test.
  DictationEndpoints endpoints() {
    DictationEndpoints e;
    e.groq_root = server.url("/openai/v1");
    e.elevenlabs_root = server.url("");
    e.openai_root = server.url("");
    e.hosted_timeout = 2s;
    return e;
  }
  Result<std::string> hosted(DictationProvider kind, std::string mime = "audio/wav", std::string ext = "wav") {
    // The explicit length of 10 keeps the zero byte and the text after it; built from the bare
    // literal, the string would stop after RIFF.
    return run_task(transcribe(kind, std::string("RIFF\0audio", 10), std::move(mime), std::move(ext), endpoints()));
  }
};

TEST_F(Transcription, GroqAndElevenLabsUploadWithTheirFieldAndAuthentication) {
  ScopedEnv groq_key("GROQ_API_KEY", "gsk-1");
  ScopedEnv eleven_key("ELEVENLABS_API_KEY", "xi-1");
  // The replies are queued in the order of the two calls below, and the recorded requests 0 and 1
  // follow the same order.
  server.reply(Reply::json(200, R"({"text":"hello groq"})"));
  server.reply(Reply::json(200, R"({"text":"hello eleven"})"));
  EXPECT_EQ(hosted(DictationProvider::Groq).value_or("<error>"), "hello groq");
  EXPECT_EQ(hosted(DictationProvider::ElevenLabs, "audio/webm;codecs=opus", "webm").value_or("<error>"),
            "hello eleven");

  const auto groq = server.request(0);
  EXPECT_EQ(groq.target, "/openai/v1/audio/transcriptions");
  EXPECT_EQ(groq.header("authorization"), "Bearer gsk-1");
  // In a multipart body an empty line separates a part's headers from its value, so this match
  // ties the model name to its field.
  EXPECT_NE(groq.body.find("name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n"), std::string::npos) << groq.body;
  EXPECT_NE(groq.body.find("name=\"file\"; filename=\"audio.wav\"\r\nContent-Type: audio/wav"), std::string::npos);

  const auto eleven = server.request(1);
  EXPECT_EQ(eleven.target, "/v1/speech-to-text");
  EXPECT_EQ(eleven.header("xi-api-key"), "xi-1");
  EXPECT_FALSE(eleven.has_header("authorization"));
  EXPECT_NE(eleven.body.find("name=\"model_id\"\r\n\r\nscribe_v1\r\n"), std::string::npos) << eleven.body;
  EXPECT_NE(eleven.body.find("filename=\"audio.webm\"\r\nContent-Type: audio/webm;codecs=opus\r\n"),
            std::string::npos);
}

TEST_F(Transcription, HostedStatusRules) {
  ScopedEnv key("GROQ_API_KEY", "gsk-1");
  // Longer than the 8192 bytes an error may quote, so the 500 row has to come back shortened and
  // marked.
  const std::string long_body(10'000, 'x');
  struct Case {
    Reply reply;
    std::optional<std::string> text;  // the transcript; none for an error
    std::string error;
  };
  // The 403 row is recognised by the word "quota" and not by its status. The row with both phrases
  // fixes the order of the checks, since the key message has to win. The two rows with an empty
  // text expect success with nothing transcribed.
  const std::vector<Case> cases = {
      {Reply::json(401, "{}"), std::nullopt, "Invalid API key"},
      {Reply::json(429, "{}"), std::nullopt, "Rate limit exceeded"},
      {Reply::text(403, "over your quota"), std::nullopt, "Rate limit exceeded"},
      {Reply::text(400, "audio is too short"), "", ""},
      {Reply::text(400, "Invalid API key and quota"), std::nullopt, "Invalid API key"},
      {Reply::text(500, long_body), std::nullopt, "API error: " + long_body.substr(0, 8192) + "... [truncated]"},
      {Reply::json(200, R"({"text":""})"), "", ""},
      {Reply::json(200, R"({"text":5})"), std::nullopt, "Missing 'text' field in response"},
  };
  for (const auto& c : cases) {
    server.reply(c.reply);
    auto r = hosted(DictationProvider::Groq);
    if (c.text) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().message(), c.error) << c.reply.status;
    }
  }
  (void)tovan::log_capture::LogCapture::get().take();
  // The captured log was emptied just before, so the lines collected below belong to this one
  // call.
  server.reply(Reply::json(200, "not json"));
  auto r = hosted(DictationProvider::Groq);
  ASSERT_FALSE(r);
  std::vector<std::string> ours;
  for (auto& line : tovan::log_capture::LogCapture::get().take()) {
    if (line.find("tovan::dictation::providers") != std::string::npos) ours.push_back(line);
  }
  // Exactly one line: the parse failure is logged once, with the same text the caller receives.
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_NE(ours[0].find("Failed to parse response: " + r.error().message()), std::string::npos) << ours[0];
}

TEST_F(Transcription, AnswersAreCappedAtOneMebibyteAndAStallTimesOut) {
  ScopedEnv key("GROQ_API_KEY", "gsk-1");
  // The JSON around the text takes 11 bytes, 9 before it and 2 after it, so 1048565 letters bring
  // the body to exactly 1048576.
  const std::string text(kMaxTranscriptionBodyBytes - 11, 'a');
  // {"text":"..."} is exactly the cap, sent in chunks.
  Reply at_cap(200);
  at_cap.header("Content-Type", "application/json").chunk(R"({"text":")").chunk(text.substr(0, 500'000));
  at_cap.chunk(text.substr(500'000)).chunk(R"("})");
  server.reply(at_cap);
  EXPECT_EQ(hosted(DictationProvider::Groq).value_or("<error>").size(), text.size());
  Reply over(200);
  // The same text with one extra space at the end makes 1048577 bytes. The space is valid JSON, so
  // size is the sole reason for refusal.
  over.chunk(R"({"text":")").chunk(text).chunk(R"("} )");
  server.reply(over);
  auto r = hosted(DictationProvider::Groq);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Transcription response exceeds the 1048576 byte limit");

  server.reply(Reply::hang());
  const auto started = std::chrono::steady_clock::now();
  auto stalled = hosted(DictationProvider::Groq);
  ASSERT_FALSE(stalled);
  // Far above the two-second limit, so a slow machine still passes while a request that ignores
  // its deadline does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(Transcription, ModelNativeAnswers) {
  ScopedEnv provider("TOVAN_PROVIDER", "ollama");
  ScopedEnv host("OLLAMA_HOST", server.url(""));
  {
    ScopedEnv no_model("TOVAN_MODEL", nullptr);
    auto r = hosted(DictationProvider::ModelNative);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "No active model configured");
    // The missing model is noticed before anything is sent, so the server has seen no request.
    EXPECT_EQ(server.request_count(), 0u);
  }
  ScopedEnv model("TOVAN_MODEL", "gemma-audio");
  {
    // The chat provider's own words for an address that is no URL, whichever provider it is.
    ScopedEnv bad_host("OLLAMA_HOST", "http://[::1");
    auto r = hosted(DictationProvider::ModelNative);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Invalid OPENAI_BASE_URL 'http://[::1': ")) << r.error().message();
    EXPECT_EQ(server.request_count(), 0u);
  }
  struct Case {
    Reply reply;
    std::string error;
  };
  // The 429 reply is quoted with its status, unlike on the hosted route. An empty choices array
  // and a null content end in the same message, because the walk through the answer reports one
  // failure for any missing step.
  const std::vector<Case> cases = {
      {Reply::text(429, "slow down"), "Chat completions error (429 Too Many Requests): slow down"},
      {Reply::json(200, R"({"choices":[]})"), "No content in chat completions response"},
      {Reply::json(200, R"({"choices":[{"message":{"content":null}}]})"), "No content in chat completions response"},
      {Reply::json(401, "{}"), "Invalid API key"},
  };
  for (const auto& c : cases) {
    server.reply(c.reply);
    auto r = hosted(DictationProvider::ModelNative);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  server.reply(Reply::json(200, R"({"choices":[{"message":{"content":" spoken words "}}]})"));
  // The blanks around the words are expected back: the transcript is not trimmed.
  EXPECT_EQ(hosted(DictationProvider::ModelNative).value_or("<error>"), " spoken words ");
  // The error cases above also reached this server, so the latest request is found by count.
  const auto last = server.request(server.request_count() - 1);
  EXPECT_EQ(last.target, "/v1/chat/completions");
  EXPECT_FALSE(last.has_header("authorization"));
}

// The first byte of the two-byte character is the 8192nd and its second byte is cut off, so the
// half character is expected as a replacement character. A body of exactly 8192 bytes comes back
// whole and without the marker.
TEST(TruncateErrorBody, CutsAtTheLimitAndRepairsAHalfCharacter) {
  std::string body(8191, 'x');
  body += "\xc3\xa9tail";
  EXPECT_EQ(truncate_error_body(body), std::string(8191, 'x') + "\xef\xbf\xbd... [truncated]");
  EXPECT_EQ(truncate_error_body(std::string(8192, 'y')), std::string(8192, 'y'));
}

}  // namespace
}  // namespace tovan::dictation
