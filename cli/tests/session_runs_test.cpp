// Which session a command-line run works on, and the counters logged when it ends.
#include "tovan/cli/session_runs.hpp"

#include "commands/command_fixture.hpp"
#include "tovan/log_capture/log_capture.hpp"

namespace tovan::cli::testing {
namespace {

using session_record::SessionType;
using tovan::log_capture::LogCapture;

// Checks which session a run resumes or asks to have made, and what is logged when it ends. The
// tests create sessions through the fixture, then set their dates and totals by SQL so that order
// and figures are known in advance. Two tests put tables of identifiers through `resolve` and
// count the stored sessions afterwards, since choosing must not add any. The last one calls the
// completion logging directly and reads its lines back from the shared log capture.
class SessionRuns : public CommandTest {
protected:
  Result<SessionChoice> resolve(std::optional<cli_definition::Identifier> id, bool resume, bool no_session = false) {
    return run(resolve_session_id(manager(), std::move(id), resume, no_session));
  }
};

// The dates are spread so that each wrong choice shows: the scheduled session (2030) is newer than
// the user's (2020), and the twins (2018, 2019) and the described one (2017) are older still.
TEST_F(SessionRuns, ResumeFindsTheSessionItNames) {
  auto scheduled = create("nightly", SessionType::Scheduled);
  auto user = create("mine");
  create("term", SessionType::Terminal);
  exec("UPDATE sessions SET updated_at = '2020-01-01 00:00:00' WHERE id = '" + user.id + "'");
  exec("UPDATE sessions SET updated_at = '2030-01-01 00:00:00' WHERE id = '" + scheduled.id + "'");
  // Two of one name: the listing's first, the latest; a name left empty shows the description.
  // All older than `user`, the latest user session.
  auto older_twin = create("twin");
  auto newer_twin = create("twin");
  exec("UPDATE sessions SET updated_at = '2018-01-01 00:00:00' WHERE id = '" + older_twin.id + "'");
  exec("UPDATE sessions SET updated_at = '2019-01-01 00:00:00' WHERE id = '" + newer_twin.id + "'");
  auto described = create("");
  exec("UPDATE sessions SET description = 'described', updated_at = '2017-01-01 00:00:00' WHERE id = '" +
       described.id + "'");
  struct Case {
    std::optional<cli_definition::Identifier> id;
    std::string found;  // empty: the error below
    std::string error;
  };
  // An explicit session id is passed through without a lookup, while a name is also matched
  // against ids and descriptions. A terminal session is not found even by its exact name. A path
  // gives its file name without the extension, so "/s/" has nothing to give.
  const Case cases[] = {
      // Without a name only user sessions count, though the scheduled one is newer.
      {std::nullopt, user.id, ""},
      {cli_definition::Identifier{.session_id = "not-looked-up"}, "not-looked-up", ""},
      {cli_definition::Identifier{.name = "nightly"}, scheduled.id, ""},
      {cli_definition::Identifier{.name = user.id}, user.id, ""},
      {cli_definition::Identifier{.name = "term"}, "", "No session found with name 'term'"},
      {cli_definition::Identifier{.name = "twin"}, newer_twin.id, ""},
      {cli_definition::Identifier{.name = "described"}, described.id, ""},
      {cli_definition::Identifier{.path = "/s/20250325_200615.jsonl"}, "20250325_200615", ""},
      {cli_definition::Identifier{.path = "/s/plain"}, "plain", ""},
      {cli_definition::Identifier{.path = "/s/"}, "", "Could not extract session ID from path: /s/"},
      {cli_definition::Identifier{}, "", "Invalid identifier"},
  };
  for (const auto& c : cases) {
    auto r = resolve(c.id, true);
    if (c.found.empty()) {
      // ASSERT rather than EXPECT, because the next line reads the error, which exists only on a
      // failed result.
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->session_id, c.found);
      EXPECT_FALSE(r->new_session);
    }
  }
  // The six created above: resolving added none, not even for the id that matches no row.
  EXPECT_EQ(stored_ids().size(), 6u);
}

// With nothing stored, a resume without an identifier is an error and does not fall back to a new
// session.
TEST_F(SessionRuns, NewSessionsAndRefusals) {
  auto empty = resolve(std::nullopt, true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "No session found to resume");

  // No session: nothing is looked at, whatever else is given.
  auto none = resolve(cli_definition::Identifier{.session_id = "x"}, false, true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->session_id);
  EXPECT_FALSE(none->new_session);
  // The name alone would be accepted without resume, as the table below shows; the session id
  // beside it causes the refusal.
  auto refused = resolve(cli_definition::Identifier{.name = "n", .session_id = "x"}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Cannot use --session-id without --resume");
  EXPECT_TRUE(stored_ids().empty());

  // A new session is left to the session build, which makes it once the provider is known.
  struct Case {
    std::optional<cli_definition::Identifier> id;
    std::string name;
    bool user_named;
  };
  // Without resume a path is ignored and the default name used. A given name keeps its surrounding
  // spaces and is marked as the user's.
  const Case cases[] = {
      {std::nullopt, "CLI Session", false},
      {cli_definition::Identifier{.path = "/ignored.jsonl"}, "CLI Session", false},
      {cli_definition::Identifier{.name = "  Named  "}, "  Named  ", true},
  };
  for (const auto& c : cases) {
    auto r = resolve(c.id, false);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->session_id);
    ASSERT_TRUE(r->new_session);
    EXPECT_EQ(r->new_session->name, c.name);
    EXPECT_EQ(r->new_session->user_named, c.user_named);
  }
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(SessionRuns, CompletionCounters) {
  auto& capture = LogCapture::get();
  auto s = create("run");
  add_text(s.id, conversation::Role::User, "q", 1700000000);
  exec("UPDATE sessions SET total_tokens = 42 WHERE id = '" + s.id + "'");
  // Drops whatever the set-up logged, so the counts below cover the completion alone.
  capture.take();
  // A start 1.5 seconds in the past makes the duration at least 1500 ms. The expected text stops
  // after "15", so 1500 to 1599 all match and a slow machine has some room.
  const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  run(log_session_completion(manager(), s.id, start, "run", true));
  auto lines = capture.take();
  ASSERT_EQ(lines.size(), 3u);
  // `rfind` with position 0 can only match at the start, so this is a prefix check; the end of the
  // line is checked separately because the digits between vary.
  EXPECT_EQ(lines[0].rfind("INFO tovan_cli::cli Session completed monotonic_counter.tovan.session_completions=1 "
                           "session_type=run exit_type=normal duration_ms=15", 0),
            0u)
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" total_tokens=42 message_count=1")) << lines[0];
  EXPECT_EQ(lines[1].rfind("INFO tovan_cli::cli Session duration monotonic_counter.tovan.session_duration_ms=15", 0), 0u);
  EXPECT_EQ(lines[2], "INFO tovan_cli::cli Session tokens monotonic_counter.tovan.session_tokens=42 session_type=run");

  // A negative total is reported as it is and counts no tokens; an unknown session counts nothing.
  exec("UPDATE sessions SET total_tokens = -5 WHERE id = '" + s.id + "'");
  // A start one hour ahead would give a negative duration, which is logged as 0. That makes the
  // line fixed, so it can be compared whole.
  run(log_session_completion(manager(), s.id, std::chrono::steady_clock::now() + std::chrono::hours(1), "new", false));
  lines = capture.take();
  // Completion and duration remain; the token line is left out for a total of -5.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "INFO tovan_cli::cli Session completed monotonic_counter.tovan.session_completions=1 "
                      "session_type=new exit_type=error duration_ms=0 total_tokens=-5 message_count=1");
  // No session has this id, yet the run is still logged, with zeros for its totals and without a
  // token line.
  run(log_session_completion(manager(), "gone", std::chrono::steady_clock::now(), "resumed", true));
  lines = capture.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" total_tokens=0 message_count=0")) << lines[0];
}

}  // namespace
}  // namespace tovan::cli::testing
