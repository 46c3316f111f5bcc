// The Gemini module's decoders and decisions, each a table of cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tovan/base/time.hpp"
#include "tovan/gemini_oauth/callback_server.hpp"
#include "tovan/gemini_oauth/code_assist.hpp"
#include "tovan/gemini_oauth/gemini_oauth_provider.hpp"
#include "tovan/gemini_oauth/setup_data.hpp"
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tovan/async/spawn.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/gemini_oauth/gemini_sign_in.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::gemini_oauth {
namespace {

// Pins which lines unwrap_code_assist_line rewrites and which it hands back as they came.
TEST(CodeAssistLines, DataLinesLoseTheirEnvelope) {
  struct Case {
    std::string in, out;
  };
  // In order: an envelope, whose traceId is dropped with it; a `response` that is no object, so
  // nothing is unwrapped; JSON without an envelope, still made compact; then four lines returned
  // unchanged, because they lack the prefix or have no JSON behind it.
  const std::vector<Case> cases = {
      {R"(data: {"response":{"candidates":[]},"traceId":"t"})", R"(data: {"candidates":[]})"},
      {R"(data: {"response":"text","x":1})", R"(data: {"response":"text","x":1})"},
      {R"(data:  { "a" : 1 })", R"(data: {"a":1})"},
      {"data: [DONE]", "data: [DONE]"},
      {": keep-alive", ": keep-alive"},
      {"", ""},
      {"data: ", "data: "},
  };
  for (const auto& c : cases) EXPECT_EQ(unwrap_code_assist_line(c.in), c.out) << c.in;
}

TEST(CodeAssistLines, RetryDelayComesFromTheWordAfter) {
  // The digits end at the "s", which is not read as a unit.
  EXPECT_EQ(retry_after_seconds("Resource exhausted. Please retry after 30s."), 30u);
  EXPECT_EQ(retry_after_seconds("RETRY AFTER 7 SECONDS"), 7u);
  EXPECT_EQ(retry_after_seconds("try again later"), std::nullopt);
  // The word is there, but no digit follows it directly.
  EXPECT_EQ(retry_after_seconds("after soon"), std::nullopt);
  // Longer than 19 digits, so it is given up before any arithmetic.
  EXPECT_EQ(retry_after_seconds("after 99999999999999999999999"), std::nullopt);
  // Only the piece up to the next "after " counts.
  EXPECT_EQ(retry_after_seconds("after after 5"), std::nullopt);
}

// Text placed in the page must arrive as text, not markup. The single quote is escaped too, as
// &#x27;.
TEST(GeminiCallback, FailurePageShowsTheReasonEscaped) {
  const auto page = page_for(std::unexpected(std::string("<i>x</i> & 'y'"))).body;
  EXPECT_NE(page.find("&lt;i&gt;x&lt;/i&gt; &amp; &#x27;y&#x27;"), std::string::npos) << page;
  EXPECT_NE(page_for(std::string("c")).body.find("Authorization Successful"), std::string::npos);
}

// Compares the encoded record as a whole string, which fixes the key order and the absence of
// spaces as well as the values.
TEST(GeminiRecord, WrittenCompactAndReadBack) {
  auto folder = *os::TempFolder::create();
  const auto path = folder.path() / "tokens.json";
  struct Case {
    std::string expires_text;
    std::string written;
  };
  // Stored time on the left, rewritten time on the right: an offset is converted to UTC, so
  // 12:00+02:00 becomes 10:00Z, and fractions survive unchanged.
  const std::vector<Case> cases = {
      {"2030-01-01T12:00:00+02:00", "2030-01-01T10:00:00Z"},
      {"2030-01-01T10:00:00.500Z", "2030-01-01T10:00:00.500Z"},
      {"2030-01-01T10:00:00.000001Z", "2030-01-01T10:00:00.000001Z"},
  };
  for (const auto& c : cases) {
    // `extra` is unknown to the record and appears twice: a repeated key is refused only if the
    // record names it.
    std::ofstream(path) << R"({"project_id":"p","extra":1,"extra":[2],"token":{"access_token":"a","refresh_token":"r","expires_at":")"
                        << c.expires_text << R"("}})";
    auto loaded = load_setup_data(path);
    ASSERT_TRUE(loaded.has_value()) << c.expires_text;
    EXPECT_EQ(encode_setup_data(*loaded),
              R"({"project_id":"p","token":{"access_token":"a","refresh_token":"r","expires_at":")" + c.written +
                  R"("}})");
  }
  // A complete, valid member, so a broken record built from it fails for its other part.
  const std::string token = R"("token":{"access_token":"a","refresh_token":"r","expires_at":"2030-01-01T10:00:00Z"})";
  // One defect each: empty text, cut-off JSON, no token, no refresh_token, an unreadable time,
  // project_id twice, token twice, access_token twice, a number as project_id, and text after the
  // closing brace.
  const std::vector<std::string> broken_records = {
      "", "{", R"({"project_id":"p"})",
      R"({"project_id":"p","token":{"access_token":"a","expires_at":"2030-01-01T10:00:00Z"}})",
      R"({"project_id":"p","token":{"access_token":"a","refresh_token":"r","expires_at":"soon"}})",
      R"({"project_id":"p","project_id":"q",)" + token + "}",
      R"({"project_id":"p",)" + token + "," + token + "}",
      R"({"project_id":"p","token":{"access_token":"a","access_token":"b","refresh_token":"r","expires_at":"2030-01-01T10:00:00Z"}})",
      R"({"project_id":7,)" + token + "}",
      R"({"project_id":"p",)" + token + "} x"};
  for (const auto& broken : broken_records) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // load_setup_data opens it.
    std::ofstream(path) << broken;
    EXPECT_FALSE(load_setup_data(path).has_value()) << broken;
  }
  EXPECT_FALSE(load_setup_data(folder.path() / "missing.json").has_value());
}

// Code Assist set-up over a loopback service: which tier is onboarded into, what comes
// back, and an answer member of another type refusing the whole answer.
TEST(CodeAssistSetup, TierChoiceAndAnswerShapes) {
  // Already done and with a project, so cases using it end without polling.
  const std::string done_with_project = R"({"done":true,"response":{"cloudaicompanionProject":{"id":"proj"}}})";
  struct Case {
    std::string load;
    std::string onboard;          // empty: onboardUser must not be called
    std::string tier;             // tierId sent
    std::string outcome;          // the project, or "!" and a part of the error
  };
  // Cases with an empty `tier` must finish or fail on the load answer alone; the others reach
  // onboardUser. A default tier without an id yields "free-tier", and an onboarded project id of
  // "" is returned as it is. The last six put a wrong type into one member, four in the load
  // answer and two in the onboard answer, and expect the decoder's message.
  const std::vector<Case> cases = {
      {R"({"cloudaicompanionProject":"p1","currentTier":{"id":"t"}})", "", "", "p1"},
      {R"({"cloudaicompanionProject":"","allowedTiers":[{"id":"s","isDefault":true}]})", done_with_project, "s", "proj"},
      {R"({"currentTier":{},"cloudaicompanionProject":null})", done_with_project, "free-tier", "proj"},
      {R"({"currentTier":{"id":"t"}})", "", "", "!Your Google account is set up for Gemini but no project was returned."},
      {R"({"allowedTiers":[{"id":"a"},{"id":"b","isDefault":true}]})", done_with_project, "b", "proj"},
      {R"({"allowedTiers":[{"id":"a"},{"id":"b"}]})", done_with_project, "a", "proj"},
      {R"({"allowedTiers":[{"isDefault":true},{"id":"c"}]})", done_with_project, "free-tier", "proj"},
      {R"({"onboardTiers":[{}],"allowedTiers":[{"id":"x"}]})", done_with_project, "x", "proj"},
      {R"({})", R"({"done":true,"response":{"cloudaicompanionProject":{"id":""}}})", "free-tier", ""},
      {R"({})", R"({"done":true})", "free-tier", "!Onboarding failed: no operation name or project ID returned"},
      {R"({"currentTier":"standard"})", "", "", "!invalid type: string \"standard\", expected struct TierInfo"},
      {R"({"onboardTiers":{}})", "", "", "!invalid type: map, expected a sequence"},
      {R"({"allowedTiers":[{"id":"a","isDefault":"yes"}]})", "", "", "!invalid type: string \"yes\", expected a boolean"},
      {R"({"cloudaicompanionProject":7})", "", "", "!invalid type: integer `7`, expected a string"},
      {R"({})", R"({"done":"true","name":"operations/o"})", "free-tier", "!invalid type: string \"true\""},
      {R"({})", R"({"done":true,"response":{"cloudaicompanionProject":"p"}})", "free-tier",
       "!expected struct CloudaiProject"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load + " / " + c.onboard);
    loopback::Server server;
    // `c` is captured by reference, which holds because the server lives inside the loop body. An
    // onboardUser call in a case that expects none gets a 404.
    server.handle([&c](const loopback::RecordedRequest& r) {
      if (r.target == "/v1internal:loadCodeAssist") return loopback::Reply::json(200, c.load);
      if (r.target == "/v1internal:onboardUser" && !c.onboard.empty()) return loopback::Reply::json(200, c.onboard);
      return loopback::Reply::json(404, "{}");
    });
    Endpoints endpoints;
    endpoints.code_assist = server.url();
    auto got = loopback::run_task(setup_code_assist(endpoints, "at"));
    // Just a part of the message is compared, since the decoder may add text around it.
    if (c.outcome.starts_with("!")) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_NE(got.error().message().find(c.outcome.substr(1)), std::string::npos) << got.error().message();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.outcome);
    }
    const auto requests = server.requests();
    // Collecting the tier of each onboardUser request checks the number of calls along with the
    // value: none, or exactly one.
    std::vector<std::string> tiers;
    for (const auto& r : requests) {
      if (r.target == "/v1internal:onboardUser") tiers.push_back(Json::parse(r.body)["tierId"].get<std::string>());
    }
    EXPECT_EQ(tiers, c.tier.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.tier});
    // The first request is loadCodeAssist, and it must carry the token passed to
    // setup_code_assist.
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer at");
  }
}

// The operation is read from its text: a member named twice there is refused.
TEST(CodeAssistSetup, AnOperationReadRepeatingAMemberIsRefused) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest& r) {
    if (r.target == "/v1internal:loadCodeAssist") return loopback::Reply::json(200, "{}");
    // Unfinished but named, so the set-up goes on to polling; the test therefore waits through one
    // real 2 s sleep.
    if (r.target == "/v1internal:onboardUser") return loopback::Reply::json(200, R"({"name":"operations/o","done":false})");
    // A parser that kept the last `done` would read true here and succeed with "p"; the expected
    // failure shows that the text itself is decoded.
    return loopback::Reply::json(200, R"({"done":false,"done":true,"response":{"cloudaicompanionProject":{"id":"p"}}})");
  });
  Endpoints endpoints;
  endpoints.code_assist = server.url();
  auto got = loopback::run_task(setup_code_assist(endpoints, "at"));
  ASSERT_FALSE(got.has_value()) << *got;
  EXPECT_NE(got.error().message().find("duplicate field `done`"), std::string::npos) << got.error().message();
  // Load, onboard and a single poll: the refused answer ends the polling.
  ASSERT_EQ(server.request_count(), 3u);
  // The operation name is appended after a slash, where the posted methods follow a colon.
  EXPECT_EQ(server.request(2).target, "/v1internal/operations/o");
}

TEST(GeminiRecord, TokenAnswers) {
  // A negative lifetime is taken as given, and the unknown `scope` does no harm.
  auto full = read_token_response(R"({"access_token":"a","expires_in":-5,"refresh_token":"r","scope":"x"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->expires_in, -5);
  EXPECT_EQ(full->refresh_token, "r");
  // null must behave like an absent member, not like a wrong type.
  auto bare = read_token_response(R"({"access_token":"a","expires_in":null,"refresh_token":null})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->expires_in.has_value());
  EXPECT_FALSE(bare->refresh_token.has_value());
  // A fractional lifetime, one above the signed 64-bit maximum, a missing access_token, and an
  // array in place of an object.
  for (const char* bad : {R"({"access_token":"a","expires_in":3599.5})",
                          R"({"access_token":"a","expires_in":9223372036854775808})", R"({"expires_in":1})", "[]"}) {
    EXPECT_FALSE(read_token_response(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tovan::gemini_oauth

namespace tovan::gemini_oauth {
namespace {

// While one sign-in waits for the browser a second is refused at once; abandoning the
// first frees the lock and closes its callback port.
TEST(GeminiSignInLock, ASecondSignInIsRefusedAndAnAbandonedOneCleansUp) {
  auto folder = *os::TempFolder::create();
  // No opener to find: the sign-in only logs its address.
  tovan::scoped_env::ScopedEnv no_opener("PATH", std::string(folder.path()));
  // The sign-ins here do not get past waiting for the callback, so these addresses are not
  // contacted; the first one merely appears in the log.
  Endpoints endpoints;
  endpoints.authorization_url = "http://127.0.0.1:9/auth";
  endpoints.token_url = "http://127.0.0.1:9/token";
  endpoints.code_assist = "http://127.0.0.1:9";
  auto manager = std::make_shared<GeminiAuthManager>(folder.path() / "tokens.json", endpoints);
  // The address the sign-in logs names its callback port.
  auto logged = std::make_shared<std::string>();
  // The sink is process-wide state, so it is reset once the run is over.
  provider::set_log_sink([logged](provider::LogLevel, std::string_view, std::string_view message) {
    if (message.starts_with("Please open this URL")) *logged = std::string(message);
  });
  // Reports whether a TCP connection succeeds. as_tuple returns the error code instead of
  // throwing, so a refused connection is simply false.
  auto port_open = [](std::uint16_t port) -> async::Task<bool> {
    boost::asio::ip::tcp::socket socket(co_await boost::asio::this_coro::executor);
    const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address_v4("127.0.0.1"), port);
    auto [ec] = co_await socket.async_connect(at, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
  };
  // Left empty when no port was found in the log, which makes the comparisons at the end fail.
  std::optional<bool> open_while_waiting;
  std::optional<bool> open_after_abandon;
  // The coroutine reaches its captures through this temporary lambda, which lives until the
  // statement ends and thus for the whole of run_task.
  auto outcome = loopback::run_task([&, manager]() -> async::Task<std::pair<std::string, bool>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // The manager is passed as an argument because arguments are copied into the coroutine; a
    // capture would be gone with the temporary lambda after this statement, while the sign-in is
    // still running.
    auto first = async::spawn(ex, [](std::shared_ptr<GeminiAuthManager> m) -> async::Task<void> {
      (void)co_await m->perform_oauth_flow();
    }(manager));
    // Gives the first sign-in time to take the lock, start its server and log the address.
    co_await async::sleep_for(std::chrono::milliseconds(500));
    auto second = co_await manager->perform_oauth_flow();
    std::string refused = second ? std::string() : second.error().message();
    // The redirect address is form-encoded inside the logged one, so its colon reads %3A. The
    // authorization address keeps a plain colon and does not match.
    const std::string marker = "127.0.0.1%3A";
    const auto at = logged->find(marker);
    // stoi stops at the first character that is no digit, so just the port is read. 0 stands for
    // no logged address and skips both connection checks.
    const auto port = at == std::string::npos ? 0 : std::stoi(logged->substr(at + marker.size()));
    if (port > 0) open_while_waiting = co_await port_open(static_cast<std::uint16_t>(port));
    first.cancel();
    // Cancelling does not wait for the task to end, so this polls for up to 200 * 5 ms, one
    // second.
    for (int i = 0; i < 200 && !first.finished(); ++i) co_await async::sleep_for(std::chrono::milliseconds(5));
    // A little more time for the listener to close before the port is tried again.
    co_await async::sleep_for(std::chrono::milliseconds(50));
    if (port > 0) open_after_abandon = co_await port_open(static_cast<std::uint16_t>(port));
    // The lock is free again: a third attempt gets as far as waiting, then is abandoned too.
    auto third = async::spawn(ex, [](std::shared_ptr<GeminiAuthManager> m) -> async::Task<void> {
      (void)co_await m->perform_oauth_flow();
    }(manager));
    co_await async::sleep_for(std::chrono::milliseconds(500));
    // A refusal with the same message shows that the third attempt holds the lock, and so that the
    // abandoned first one had released it.
    auto fourth = co_await manager->perform_oauth_flow();
    const bool third_held_lock = !fourth && fourth.error().message() == refused;
    third.cancel();
    for (int i = 0; i < 200 && !third.finished(); ++i) co_await async::sleep_for(std::chrono::milliseconds(5));
    co_return std::pair{refused, third_held_lock};
  }());
  provider::set_log_sink({});
  EXPECT_EQ(outcome.first, "Another OAuth flow is already in progress; please try again later");
  EXPECT_TRUE(outcome.second);
  // The port must be open during the wait; otherwise finding it closed afterwards would prove
  // nothing.
  EXPECT_EQ(open_while_waiting, true) << *logged;
  EXPECT_EQ(open_after_abandon, false);
}

}  // namespace
}  // namespace tovan::gemini_oauth
