// Providers that refuse a turn's request with an HTTP status (or drop the connection)
// before any stream opens, through the built program against a loopback server speaking
// the vendor's wire format, on the reply loop and on the state machine: a prompt too long
// for the model is compacted once, the compacted conversation is stored and the turn goes
// on; every other refusal gets its own answer.
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "../chat_replies.hpp"
#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using loopback::Reply;

constexpr std::string_view kSummaryMark = "An llm context limit was reached";
constexpr std::string_view kSummary = "SUMMARY of the earlier questions";
constexpr std::string_view kCompacting = "Context limit reached. Compacting to continue conversation...";
constexpr std::string_view kStillExceeded =
    "Unable to continue: Context limit still exceeded after compaction. Try using a shorter message, a model with a "
    "larger context window, or start a new session.";

std::string google_answer_chunk(std::string_view text) {
  return R"({"candidates":[{"content":{"role":"model","parts":[{"text":")" + std::string(text) +
         R"("}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":4}})";
}

// One vendor's wire: the program's settings for it and its streamed text answer.
struct Vendor {
  std::string name;
  std::map<std::string, std::string> (*settings)(const std::string& url);
  Reply (*answer)(const std::string& text);
};

const Vendor kOpenAi{"openai",
                     [](const std::string& url) {
                       return std::map<std::string, std::string>{{"TOVAN_PROVIDER", "openai"},
                                                                 {"TOVAN_MODEL", "gpt-4o"},
                                                                 {"OPENAI_API_KEY", "sk-test"},
                                                                 {"OPENAI_HOST", url}};
                     },
                     [](const std::string& text) { return text_answer(text); }};
const Vendor kAnthropic{"anthropic",
                        [](const std::string& url) {
                          return std::map<std::string, std::string>{{"TOVAN_PROVIDER", "anthropic"},
                                                                    {"TOVAN_MODEL", "claude-x"},
                                                                    {"ANTHROPIC_API_KEY", "sk-ant-test"},
                                                                    {"ANTHROPIC_HOST", url}};
                        },
                        [](const std::string& text) { return anthropic_answer(text); }};
const Vendor kGoogle{"google",
                     [](const std::string& url) {
                       return std::map<std::string, std::string>{{"TOVAN_PROVIDER", "google"},
                                                                 {"TOVAN_MODEL", "gemini-2.5-flash"},
                                                                 {"GOOGLE_API_KEY", "g-test"},
                                                                 {"GOOGLE_HOST", url}};
                     },
                     [](const std::string& text) { return Reply::sse_data({google_answer_chunk(text)}); }};

// The loopback model: summary requests get the summary; turn requests take the scripted
// refusals first (one per request, or `sticky` for every one), then answer "answer N".
class LoopbackModel {
public:
  explicit LoopbackModel(const Vendor& vendor, loopback::ServerOptions options = {})
      : server(std::move(options)), vendor_(vendor) {
    server.handle([this](const loopback::RecordedRequest& r) { return answer(r); });
  }

  void refuse_next(Reply r) {
    std::lock_guard lock(mutex_);
    refusals_.push_back(std::move(r));
  }
  void refuse_always(Reply r) {
    std::lock_guard lock(mutex_);
    sticky_ = std::move(r);
  }
  // Every summary request is refused with `r`.
  void refuse_summaries(Reply r) {
    std::lock_guard lock(mutex_);
    summary_refusal_ = std::move(r);
  }
  std::vector<std::string> turn_bodies() {
    std::lock_guard lock(mutex_);
    return turn_bodies_;
  }
  std::vector<std::string> summary_bodies() {
    std::lock_guard lock(mutex_);
    return summary_bodies_;
  }

  loopback::Server server;

private:
  Reply answer(const loopback::RecordedRequest& r) {
    if (r.method != "POST") {
      return Reply::json(200, R"({"data":[],"models":[]})");
    }
    std::lock_guard lock(mutex_);
    if (r.body.find(kSummaryMark) != std::string::npos) {
      summary_bodies_.push_back(r.body);
      if (summary_refusal_) return *summary_refusal_;
      return vendor_.answer(std::string(kSummary));
    }
    turn_bodies_.push_back(r.body);
    if (sticky_) return *sticky_;
    if (!refusals_.empty()) {
      Reply next = std::move(refusals_.front());
      refusals_.pop_front();
      return next;
    }
    return vendor_.answer("answer " + std::to_string(++answered_));
  }

  const Vendor& vendor_;
  std::mutex mutex_;
  std::deque<Reply> refusals_;
  std::optional<Reply> sticky_;
  std::optional<Reply> summary_refusal_;
  std::vector<std::string> turn_bodies_;
  std::vector<std::string> summary_bodies_;
  int answered_ = 0;
};

const std::string kOpenAiOverflow =
    R"({"error":{"code":"context_length_exceeded","type":"invalid_request_error",)"
    R"("message":"This model's maximum context length is 128000 tokens."}})";

// Both roads a reply can take: the reply loop, and the state machine.
class ProviderRefusals : public ProgramTest, public ::testing::WithParamInterface<bool> {
protected:
  bool state_machine() const { return GetParam(); }

  os::ProcessOutput run(LoopbackModel& model, const Vendor& vendor, std::vector<std::string> args,
                        const std::map<std::string, std::string>& more = {}) {
    auto env = vendor.settings(model.server.url());
    for (const auto& [key, value] : more) env[key] = value;
    env["TOVAN_DISABLE_SESSION_NAMING"] = "true";
    env["TOVAN_PROVIDER_SKIP_BACKOFF"] = "true";
    env["NO_COLOR"] = "1";
    if (state_machine()) env["TOVAN_STATE_MACHINE"] = "1";
    return tovan(std::move(args), std::move(env));
  }
};

TEST_P(ProviderRefusals, AnOverflowingSessionIsCompactedOnceAndGoesOn) {
  LoopbackModel model(kOpenAi);
  const std::vector<std::string> questions{"first question", "second question", "third question"};
  for (std::size_t i = 0; i < questions.size(); ++i) {
    std::vector<std::string> args{"run", "-n", "s1"};
    if (i > 0) args.push_back("--resume");
    args.insert(args.end(), {"-t", questions[i]});
    auto turn = run(model, kOpenAi, args);
    ASSERT_EQ(turn.status.code, 0) << turn.stdout_text << turn.stderr_text;
  }
  model.refuse_next(Reply::json(400, kOpenAiOverflow));
  auto fourth = run(model, kOpenAi, {"run", "-n", "s1", "--resume", "-t", "fourth question"});
  EXPECT_EQ(fourth.status.code, 0) << fourth.stdout_text << fourth.stderr_text;
  EXPECT_THAT(fourth.stdout_text, HasSubstr("answer 4"));
  EXPECT_THAT(fourth.stderr_text, Not(HasSubstr("Error")));
  EXPECT_THAT(fourth.stdout_text + fourth.stderr_text, Not(HasSubstr("Compaction requested")));
  if (!state_machine()) {
    EXPECT_THAT(fourth.stdout_text + fourth.stderr_text, HasSubstr(kCompacting));
  }

  auto summaries = model.summary_bodies();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_THAT(summaries[0], HasSubstr("first question"));
  auto turns = model.turn_bodies();
  ASSERT_EQ(turns.size(), 5u);
  // The turn after the refusal sends the compacted conversation: the summary and the
  // question, none of the older turns.
  for (const std::string* sent : {&turns[4]}) {
    EXPECT_THAT(*sent, HasSubstr(kSummary));
    EXPECT_THAT(*sent, HasSubstr("fourth question"));
    EXPECT_THAT(*sent, Not(HasSubstr("first question")));
  }

  // What was stored is the compacted conversation: the next run sends it, not the history.
  auto fifth = run(model, kOpenAi, {"run", "-n", "s1", "--resume", "-t", "fifth question"});
  ASSERT_EQ(fifth.status.code, 0) << fifth.stdout_text << fifth.stderr_text;
  turns = model.turn_bodies();
  ASSERT_EQ(turns.size(), 6u);
  EXPECT_THAT(turns[5], HasSubstr(kSummary));
  EXPECT_THAT(turns[5], HasSubstr("fifth question"));
  EXPECT_THAT(turns[5], Not(HasSubstr("first question")));
  EXPECT_THAT(turns[5], Not(HasSubstr("second question")));
  EXPECT_EQ(model.summary_bodies().size(), 1u);
}

TEST_P(ProviderRefusals, AShortConversationIsNotCompactedForItsSystemPrompt) {
  // The system prompt alone is more than four fifths of this limit; the conversation,
  // which is what a summary would shorten, is a few words.
  LoopbackModel model(kOpenAi);
  auto ran = run(model, kOpenAi, {"run", "-t", "say hi"}, {{"TOVAN_CONTEXT_LIMIT", "200"}});
  EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  EXPECT_THAT(ran.stdout_text, HasSubstr("answer 1"));
  EXPECT_THAT(ran.stdout_text + ran.stderr_text, Not(HasSubstr("auto-compact")));
  EXPECT_TRUE(model.summary_bodies().empty());
  ASSERT_EQ(model.turn_bodies().size(), 1u);
  EXPECT_THAT(model.turn_bodies()[0], HasSubstr("Quorin Assistant"));
}

TEST_P(ProviderRefusals, ATooLongPromptOfEachShapeIsCompactedAndAnswered) {
  struct Case {
    std::string name;
    const Vendor* vendor;
    Reply refusal;
  };
  const Case cases[] = {
      {"openai code", &kOpenAi, Reply::json(400, kOpenAiOverflow)},
      {"payload too large", &kOpenAi, Reply::json(413, R"({"error":{"message":"Request Entity Too Large"}})")},
      {"anthropic", &kAnthropic,
       Reply::json(400, R"({"type":"error","error":{"type":"invalid_request_error",)"
                        R"("message":"prompt is too long: 208310 tokens > 200000 maximum"}})")},
      {"google", &kGoogle,
       Reply::json(400, R"({"error":{"code":400,"message":"The input token count (1203000) exceeds the maximum )"
                        R"(number of tokens allowed (1048576).","status":"INVALID_ARGUMENT"}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackModel model(*c.vendor);
    model.refuse_next(c.refusal);
    auto ran = run(model, *c.vendor, {"run", "-t", "a long question"});
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_THAT(ran.stdout_text, HasSubstr("answer 1"));
    EXPECT_THAT(ran.stderr_text, Not(HasSubstr("Error")));
    EXPECT_EQ(model.summary_bodies().size(), 1u);
    auto turns = model.turn_bodies();
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_THAT(turns[1], HasSubstr(kSummary));
  }
}

TEST_P(ProviderRefusals, ASecondOverflowBeforeAnyAnswerGivesUp) {
  LoopbackModel model(kOpenAi);
  model.refuse_always(Reply::json(400, kOpenAiOverflow));
  auto ran = run(model, kOpenAi, {"run", "-t", "a long question"});
  EXPECT_THAT(ran.stdout_text + ran.stderr_text, Not(HasSubstr("Compaction requested")));
  if (state_machine()) {
    // The state machine recovers until three overflows of the turn stand hidden, then the
    // run ends on the error the conversation holds last.
    EXPECT_EQ(ran.status.code, 1) << ran.stdout_text << ran.stderr_text;
    EXPECT_THAT(ran.stderr_text, HasSubstr("Error: Context length exceeded: This model's maximum context length"));
    EXPECT_EQ(model.summary_bodies().size(), 2u);
    EXPECT_EQ(model.turn_bodies().size(), 3u);
  } else {
    EXPECT_EQ(ran.status.code, 1) << ran.stdout_text << ran.stderr_text;
    EXPECT_THAT(ran.stderr_text, HasSubstr(kStillExceeded));
    EXPECT_EQ(model.summary_bodies().size(), 1u);
    EXPECT_EQ(model.turn_bodies().size(), 2u);
  }
}

std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// The turn overflows and the compaction's own summary request is refused too: the run
// cannot go on, shows the notice its road gives of the overflow, and fails, saying why
// once, on standard error.
TEST_P(ProviderRefusals, ARefusedSummaryRequestFailsTheRunWithItsCause) {
  const std::string at = "http://127.0.0.1:";
  const std::string then = "\n\nPlease try again or create a new session";
  struct Case {
    std::string name;
    Reply refusal;
    std::vector<std::string> failure;  // pieces of the compaction's failure, in order
    std::size_t summaries;             // what the provider's own retries ask
    bool at_least = false;             // the HTTP client may resend on a dropped connection
  };
  const Case cases[] = {
      {"400 overflow", Reply::json(400, kOpenAiOverflow),
       {"Failed to compact: the base prompt (system prompt, tool schemas, and conversation) exceeds the model's "
        "effective context window, and there are no tool responses to remove."},
       1},
      {"429", Reply::json(429, R"({"error":{"message":"Slow down"}})").header("Retry-After", "1"),
       {"Rate limit exceeded: Slow down."}, 4},
      {"500", Reply::json(500, R"({"error":{"message":"upstream broke"}})"),
       {"Server error: Server error (500 Internal Server Error) at " + at, "/v1/chat/completions: upstream broke."}, 4},
      {"reset", Reply::disconnect(),
       {"Network error: Network error \u2014 check your network connection and try again."}, 4, true},
  };
  const std::vector<std::string> overflow =
      state_machine() ? std::vector<std::string>{"Exceeded auto-compact threshold of 80%. Performing auto-compaction..."}
                      : std::vector<std::string>{std::string(kCompacting)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackModel model(kOpenAi);
    model.refuse_next(Reply::json(400, kOpenAiOverflow));
    model.refuse_summaries(c.refusal);
    auto ran = run(model, kOpenAi, {"run", "-t", "a long question"});
    EXPECT_EQ(ran.status.code, 1) << ran.stdout_text << ran.stderr_text;
    EXPECT_THAT(ran.stderr_text, Not(HasSubstr("Sanitizer")));
    const auto in_order = [](const std::string& text, const std::vector<std::string>& pieces) {
      std::size_t from = 0;
      for (const auto& piece : pieces) {
        const std::size_t found = text.find(piece, from);
        ASSERT_NE(found, std::string::npos) << piece << "\n---\n" << text;
        from = found + piece.size();
      }
    };
    in_order(ran.stdout_text, overflow);
    std::vector<std::string> failure{"Error: Ran into this error trying to compact: "};
    failure.insert(failure.end(), c.failure.begin(), c.failure.end());
    failure.push_back(then);
    in_order(ran.stderr_text, failure);
    // A failure text that ends its sentence gets no second stop.
    EXPECT_THAT(ran.stderr_text, Not(HasSubstr("..\n\nPlease try again"))) << ran.stderr_text;
    EXPECT_EQ(occurrences(ran.stdout_text + ran.stderr_text, "Ran into this error trying to compact"), 1u)
        << ran.stdout_text << ran.stderr_text;
    // The turn is not asked again, and nothing answers in the model's name.
    EXPECT_EQ(model.turn_bodies().size(), 1u);
    EXPECT_THAT(ran.stdout_text, Not(HasSubstr("answer 1")));
    if (c.at_least) {
      EXPECT_GE(model.summary_bodies().size(), c.summaries);
    } else {
      EXPECT_EQ(model.summary_bodies().size(), c.summaries);
    }
  }
}

// A resumed session past the auto-compaction threshold is compacted before the turn; when
// that summary is refused, the run fails with the same words as the overflow's road and
// the turn is never asked.
TEST_P(ProviderRefusals, ARefusedSummaryBeforeTheTurnFailsTheRun) {
  LoopbackModel model(kOpenAi);
  auto first = run(model, kOpenAi, {"run", "-n", "s1", "-t", "first question"});
  ASSERT_EQ(first.status.code, 0) << first.stdout_text << first.stderr_text;
  model.refuse_summaries(Reply::json(400, R"({"error":{"message":"no summaries today"}})"));
  auto second = run(model, kOpenAi, {"run", "-n", "s1", "--resume", "-t", "second question"},
                    {{"TOVAN_CONTEXT_LIMIT", "1000"}, {"TOVAN_AUTO_COMPACT_THRESHOLD", "0.01"}});
  EXPECT_EQ(second.status.code, 1) << second.stdout_text << second.stderr_text;
  EXPECT_THAT(second.stdout_text + second.stderr_text,
              HasSubstr("Exceeded auto-compact threshold of 1%. Performing auto-compaction..."));
  EXPECT_THAT(second.stderr_text, HasSubstr("Error: Ran into this error trying to compact: Request failed: Bad request "
                                            "(400): no summaries today.\n\nPlease try again or create a new session"));
  EXPECT_FALSE(model.summary_bodies().empty());
  EXPECT_EQ(model.turn_bodies().size(), 1u);
}

// A peer that refuses a long turn by its headers, answering 413 before it reads the body,
// then closes the connection or keeps it for the next request: the run does not wait on it, answers
// nothing in the model's name, and fails saying why on standard error.
TEST_P(ProviderRefusals, ARefusalBeforeTheBodyIsReadFailsTheRunWithItsCause) {
  const std::filesystem::path prompt = root() / "prompt.md";
  {
    std::ofstream out(prompt);
    for (int i = 0; i < 10000; ++i) out << "a long question ";
  }
  for (const bool closes : {true, false}) {
    SCOPED_TRACE(closes ? "closed" : "kept");
    loopback::ServerOptions options;
    options.reply_before_body =
        closes ? loopback::ServerOptions::ReplyBeforeBody::close : loopback::ServerOptions::ReplyBeforeBody::keep;
    LoopbackModel model(kOpenAi, options);
    model.refuse_always(
        Reply::json(413, R"({"error":{"message":"Request Entity Too Large","type":"invalid_request_error"}})"));
    const auto started = std::chrono::steady_clock::now();
    auto ran = run(model, kOpenAi, {"run", "-i", prompt.string()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(kSanitizedBuild ? 40 : 10));
    EXPECT_EQ(ran.status.code, 1) << ran.stdout_text << ran.stderr_text;
    // A 413 is a context overflow: the compaction's summary is refused the same way, and
    // the run gives up with the compaction's failure.
    EXPECT_THAT(ran.stderr_text,
                HasSubstr("Error: Ran into this error trying to compact: Failed to compact: the base prompt (system "
                          "prompt, tool schemas, and conversation) exceeds the model's effective context window"));
    EXPECT_EQ(occurrences(ran.stderr_text, "Ran into this error trying to compact"), 1u) << ran.stderr_text;
    EXPECT_THAT(ran.stdout_text, Not(HasSubstr("answer"))) << ran.stdout_text;
  }
}

// Every string a JSON value holds, one per line.
void collect_strings(const nlohmann::json& value, std::string& out) {
  if (value.is_string()) {
    out += value.get<std::string>() + "\n";
  } else if (value.is_structured()) {
    for (const auto& item : value) collect_strings(item, out);
  }
}

// Every other refusal, as each road answers it, in text and as the one JSON document of
// `--output-format json`. The answer is the user's, never the model's; it ends the run
// in failure. Beside text the failure is said on standard error alone.
TEST_P(ProviderRefusals, EachRefusalGetsItsAnswer) {
  const std::string retry = ".\n\nPlease retry if you think this is a transient or recoverable error.";
  const std::string at = "http://127.0.0.1:";
  struct Case {
    std::string name;
    Reply refusal;
    std::vector<std::string> reply_loop;     // pieces of the answer, in order
    int reply_loop_status;
    std::vector<std::string> state_machine;  // the state machine's, when they differ
    std::size_t requests;                    // what the provider's own retries ask
    bool at_least = false;                   // the HTTP client may resend on a dropped connection
  };
  const Case cases[] = {
      {"401", Reply::json(401, R"({"error":{"message":"Incorrect API key provided"}})"),
       {"Ran into this error: Authentication error: Authentication failed for " + at,
        "/v1/chat/completions. Status: 401 Unauthorized. Response: Incorrect API key provided" + retry},
       1, {}, 1},
      {"403", Reply::json(403, R"({"error":{"message":"Forbidden for this key"}})"),
       {"Ran into this error: Authentication error: Authentication failed for " + at,
        "/v1/chat/completions. Status: 403 Forbidden. Response: Forbidden for this key" + retry},
       1, {}, 1},
      {"402", Reply::json(402, R"({"error":{"message":"Insufficient credits"}})"),
       {"Please check your account with your provider to add more credits, then resend your message to continue."},
       1, {"Ran into this error: Credits exhausted: Insufficient credits" + retry}, 1},
      {"429", Reply::json(429, R"({"error":{"message":"Slow down"}})").header("Retry-After", "1"),
       {"Ran into this error: Rate limit exceeded: Slow down" + retry}, 1, {}, 4},
      {"500", Reply::json(500, R"({"error":{"message":"upstream broke"}})"),
       {"Ran into this error: Server error: Server error (500 Internal Server Error) at " + at,
        "/v1/chat/completions: upstream broke" + retry},
       1, {}, 4},
      {"400", Reply::json(400, R"({"error":{"message":"invalid parameter: temperature"}})"),
       {"Ran into this error: Request failed: Bad request (400): invalid parameter: temperature" + retry}, 1, {}, 4},
      // The provider's text ends its sentence: the answer adds no second stop.
      {"400 with a full stop", Reply::json(400, R"({"error":{"message":"blocked by another restriction."}})"),
       {"Ran into this error: Request failed: Bad request (400): blocked by another restriction.\n\nPlease retry"}, 1,
       {}, 4},
      {"reset", Reply::disconnect(),
       {"Network error: Network error \u2014 check your network connection and try again.\n\nPlease resend your "
        "message to try again."},
       1, {}, 4, true},
  };
  for (const auto& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(c.name + (json ? " json" : " text"));
      LoopbackModel model(kOpenAi);
      model.refuse_always(c.refusal);
      std::vector<std::string> args{"run", "-t", "a question"};
      if (json) args.insert(args.begin() + 1, {"--output-format", "json"});
      auto ran = run(model, kOpenAi, args);
      const int status = state_machine() ? 1 : c.reply_loop_status;
      EXPECT_EQ(ran.status.code, status) << ran.stdout_text << ran.stderr_text;
      std::string shown = ran.stderr_text;
      if (!json) {
        for (const auto& piece : state_machine() && !c.state_machine.empty() ? c.state_machine : c.reply_loop) {
          EXPECT_THAT(ran.stdout_text, Not(HasSubstr(piece)));
        }
      }
      if (json) {
        const nlohmann::json doc = nlohmann::json::parse(ran.stdout_text, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << ran.stdout_text;
        EXPECT_EQ(doc["metadata"].value("status", "") == "error", status != 0) << ran.stdout_text;
        shown.clear();
        collect_strings(doc["messages"], shown);
      }
      const auto& pieces = state_machine() && !c.state_machine.empty() ? c.state_machine : c.reply_loop;
      std::size_t from = 0;
      for (const auto& piece : pieces) {
        std::size_t found = shown.find(piece, from);
        ASSERT_NE(found, std::string::npos) << piece << "\n---\n" << shown;
        from = found + piece.size();
      }
      EXPECT_THAT(ran.stdout_text + ran.stderr_text, Not(HasSubstr("We've removed the conversation")));
      const auto bodies = model.turn_bodies();
      if (c.at_least) {
        EXPECT_GE(bodies.size(), c.requests);
      } else {
        EXPECT_EQ(bodies.size(), c.requests);
      }
      // Each retry sends the first attempt's body whole.
      for (const auto& body : bodies) {
        EXPECT_EQ(body, bodies.front());
      }
      EXPECT_TRUE(model.summary_bodies().empty());
    }
  }
}

// A run that gets no answer fails in every output format on both roads, and says why
// once: on standard error beside text, in the document (and on standard error) beside
// JSON, in the closing error event of the event stream.
TEST_P(ProviderRefusals, ARunWithNoAnswerFailsAndSaysWhyOnce) {
  struct Case {
    std::string name;
    Reply refusal;
    std::string reply_loop;     // the failure as the reply loop words it
    std::string state_machine;  // and as the state machine does
  };
  const Case cases[] = {
      {"overflow after compaction", Reply::json(400, kOpenAiOverflow), std::string(kStillExceeded),
       "Context length exceeded: This model's maximum context length is 128000 tokens."},
      {"402", Reply::json(402, R"({"error":{"message":"Insufficient credits"}})"),
       "Please check your account with your provider to add more credits, then resend your message to continue.",
       "Ran into this error: Credits exhausted: Insufficient credits"},
  };
  for (const auto& c : cases) {
    for (const std::string format : {"text", "json", "stream-json"}) {
      SCOPED_TRACE(c.name + " " + format);
      LoopbackModel model(kOpenAi);
      model.refuse_always(c.refusal);
      auto ran = run(model, kOpenAi, {"run", "--output-format", format, "-t", "a question"});
      const std::string& why = state_machine() ? c.state_machine : c.reply_loop;
      EXPECT_EQ(ran.status.code, 1) << ran.stdout_text << ran.stderr_text;
      if (format == "text") {
        EXPECT_EQ(occurrences(ran.stderr_text, "Error: " + why), 1u) << ran.stderr_text;
        EXPECT_EQ(occurrences(ran.stdout_text, why), 0u) << ran.stdout_text;
      } else if (format == "json") {
        const nlohmann::json doc = nlohmann::json::parse(ran.stdout_text, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << ran.stdout_text;
        EXPECT_EQ(doc["metadata"].value("status", ""), "error") << ran.stdout_text;
        // The answer the run ends on says it (the state machine keeps each overflow it
        // recovered from in the conversation before it).
        ASSERT_TRUE(doc["messages"].is_array() && !doc["messages"].empty()) << ran.stdout_text;
        std::string last;
        collect_strings(doc["messages"].back(), last);
        EXPECT_EQ(occurrences(last, why), 1u) << ran.stdout_text;
        EXPECT_LE(occurrences(ran.stderr_text, why), 1u) << ran.stderr_text;
      } else {
        std::vector<nlohmann::json> events;
        std::istringstream lines(ran.stdout_text);
        for (std::string line; std::getline(lines, line);) {
          events.push_back(nlohmann::json::parse(line, nullptr, false));
          ASSERT_FALSE(events.back().is_discarded()) << line;
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().value("type", ""), "error") << ran.stdout_text;
        EXPECT_THAT(events.back().value("error", ""), HasSubstr(why));
        for (const auto& e : events) EXPECT_NE(e.value("type", ""), "complete") << ran.stdout_text;
        EXPECT_LE(occurrences(ran.stderr_text, why), 1u) << ran.stderr_text;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ProviderRefusals, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("StateMachine") : std::string("ReplyLoop");
                         });

}  // namespace
}  // namespace tovan::cli::testing
