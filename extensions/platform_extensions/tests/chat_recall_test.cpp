/*
 * Checks the chat recall tool against a real session store in a temporary folder: how it reads its
 * limit, its error texts, its search over other sessions and its view of a single one. The fixture
 * creates sessions, adds messages and calls the tool through the runtime, then reduces the answer
 * to its text and error flag. Several tests compare whole answers, spacing included, so a change
 * to the tool's wording has to be made here too.
 */
#include "tovan/platform_extensions/chat_recall.hpp"

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_storage.hpp>

namespace tovan::platform_extensions {
namespace {

using conversation::Message;

// A new fixture is built for each test, so sessions stored by one test cannot turn up in another's
// search.
class ChatRecall : public ::testing::Test {
protected:
  ChatRecall() {
    storage = session::SessionStorage::create(folder.path() / "data").value();
    sessions = std::make_shared<session::SessionManager>(storage);
    // Built without an owning session; a test that needs one replaces recall over the same store.
    recall = std::make_shared<ChatRecallExtension>(sessions, nullptr);
  }
  std::string new_session(std::string name) {
    return runtime
        .block_on(sessions->create_session("/w", std::move(name), session_record::SessionType::User,
                                           provider::TovanMode::Auto))
        ->id;
  }
  // The ASSERT macro needs a void function and ends only this helper, so after a failed add the
  // test itself carries on with the failure recorded.
  void say(const std::string& id, const std::string& text, bool user = true) {
    Message m = user ? Message::user() : Message::assistant();
    ASSERT_TRUE(runtime.block_on(sessions->add_message(id, std::move(m).with_text(text))));
  }
  // The default caller is a made-up id, so one of the test's own sessions is left out of a search
  // as the caller's only when the test passes that session's id.
  std::pair<std::string, bool> call(std::optional<Json> args, std::string caller = "caller",
                                    std::string name = "chatrecall") {
    mcp_client::ToolCallContext ctx;
    ctx.session_id = std::move(caller);
    auto r = runtime.block_on(recall->call_tool(ctx, std::move(name), std::move(args), {}));
    EXPECT_TRUE(r);
    // A result that leaves the error flag unset counts as a success.
    return {r->content[0]["text"].get<std::string>(), r->is_error.value_or(false)};
  }

  // Members are destroyed in reverse order, so this fixture lets go of the extension, the manager
  // and the storage before the runtime ends and the folder goes. Keep the folder first.
  os::TempFolder folder = os::TempFolder::create().value();
  async::Runtime runtime;
  std::shared_ptr<session::SessionStorage> storage;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ChatRecallExtension> recall;
};

TEST(RecallLimit, FallsBackOrCaps) {
  // Integers are capped at 50, and -1 lands on the cap too instead of being refused, while 0 stays
  // 0. A float, a string and an integer beyond the signed 64-bit range give the default of 10.
  const std::pair<Json, std::uint64_t> cases[] = {
      {Json(200), 50}, {Json(-1), 50},   {Json(0), 0},
      {Json(7), 7},    {Json(5.0), 10}, {Json("20"), 10},
      {Json(18446744073709551615ull), 10}};
  for (const auto& [value, limit] : cases) EXPECT_EQ(recall_limit(&value), limit) << value.dump();
  // A null pointer stands for a call without a limit.
  EXPECT_EQ(recall_limit(nullptr), 10u);
}

TEST_F(ChatRecall, BadCallsAreErrorResults) {
  // The store is asked for its own message first, so the last case checks that the tool passes it
  // on without fixing its wording here.
  const std::string missing = storage->get_session("nope", false).error().message;
  struct Case {
    std::optional<Json> args;
    std::string name;
    std::string answer;
  };
  // A limit alone does not make a call valid, and a session_id that is not a string counts as
  // absent, so with no query beside it the call is refused.
  const Case cases[] = {
      {Json{{"query", "x"}}, "other", "Error: Unknown tool: other"},
      {std::nullopt, "chatrecall", "Error: Missing arguments"},
      {Json{{"limit", 3}}, "chatrecall", "Error: Missing required parameter: query or session_id"},
      {Json{{"session_id", 5}}, "chatrecall", "Error: Missing required parameter: query or session_id"},
      {Json{{"session_id", "nope"}}, "chatrecall", "Error: Failed to load session: " + missing},
  };
  for (const auto& c : cases) {
    auto [text, error] = call(c.args, "caller", c.name);
    EXPECT_EQ(text, c.answer);
    EXPECT_TRUE(error);
  }
  // A blank query is not refused: it is searched, finds nothing and is quoted with its spaces.
  EXPECT_EQ(call(Json{{"query", "   "}}).first, "No results found for query: '   '");
}

TEST_F(ChatRecall, SearchListsOtherSessionsMatchesWhole) {
  // The word occurs in both sessions, but the second is the caller's own and is left out, hence
  // one match in one session. The query's capital R against the stored small one shows that case
  // is ignored.
  const std::string past = new_session("Release planning");
  const std::string self = new_session("now");
  say(past, "ship the release\r\non friday\n");
  say(past, "unrelated");
  say(self, "release here too");
  // A string session id wins; a number one is ignored and the query runs.
  auto [text, error] = call(Json{{"query", "Release"}, {"session_id", 5}, {"after_date", "2025-10-01"}}, self);
  EXPECT_FALSE(error);
  // The listing shows the stored description, which a new session has empty.
  const std::string id_line = "1. Session:  (ID: " + past + ")\n";
  // The time of the last activity changes from run to run, so the answer is checked from its start
  // and from its end, leaving that value out.
  EXPECT_TRUE(text.starts_with("Found 1 matching message(s) across 1 session(s) for query: 'Release'\n\n" + id_line +
                               "   Working Dir: /w\n   Last Activity: "))
      << text;
  // The total of 2 counts the unrelated message as well. The carriage return and the final line
  // break of the stored text are gone, and its second line is indented by three spaces where the
  // first has six.
  EXPECT_TRUE(text.ends_with("   Showing 1 of 2 total message(s) in session:\n\n   1.1 [user]\n      ship the "
                             "release\n   on friday\n\n"))
      << text;
}

// An extension serving an ACP session recalls only ACP sessions; any other only user
// and scheduled ones.
TEST_F(ChatRecall, TheOwningSessionsKindChoosesWhatIsSearched) {
  // Both sessions hold the query word and neither is the caller, so only their kind can decide
  // which one is found.
  const std::string user = new_session("u");
  const std::string acp = runtime
                              .block_on(sessions->create_session("/w", "a", session_record::SessionType::Acp,
                                                                 provider::TovanMode::Auto))
                              ->id;
  say(user, "kiwi from the terminal");
  say(acp, "kiwi from the editor");
  // The owner is a bare record with just its type set and is not saved in the store; the type
  // alone has to steer the search.
  auto owner = std::make_shared<const session_record::Session>(session_record::Session{.session_type = session_record::SessionType::Acp});
  recall = std::make_shared<ChatRecallExtension>(sessions, owner);
  auto from_acp = call(Json{{"query", "kiwi"}}).first;
  EXPECT_NE(from_acp.find("kiwi from the editor"), std::string::npos) << from_acp;
  EXPECT_EQ(from_acp.find("kiwi from the terminal"), std::string::npos) << from_acp;
  recall = std::make_shared<ChatRecallExtension>(sessions, nullptr);
  auto from_cli = call(Json{{"query", "kiwi"}}).first;
  EXPECT_NE(from_cli.find("kiwi from the terminal"), std::string::npos) << from_cli;
  EXPECT_EQ(from_cli.find("kiwi from the editor"), std::string::npos) << from_cli;
}

// Seven messages leave exactly one, m4, between the first three and the last three. The numbers
// give the place in the session, so the second block starts at 5. The query sent along has no
// effect once a session id is given.
TEST_F(ChatRecall, LoadShowsTheFirstAndLastThreeMessages) {
  const std::string id = new_session("seven");
  for (int i = 1; i <= 7; ++i) say(id, "m" + std::to_string(i), i % 2 == 1);
  auto [text, error] = call(Json{{"session_id", id}, {"query", "ignored"}});
  EXPECT_FALSE(error);
  EXPECT_EQ(text, "Session: seven (ID: " + id +
                      ")\nWorking Dir: /w\nTotal Messages: 7\n\n--- First Few Messages ---\n\n1. [User] m1\n\n"
                      "2. [Assistant] m2\n\n3. [User] m3\n\n--- Last Few Messages ---\n\n5. [User] m5\n\n"
                      "6. [Assistant] m6\n\n7. [User] m7\n\n");
  const std::string empty = new_session("empty");
  // A session without messages is answered with one sentence in place of the headings.
  EXPECT_EQ(call(Json{{"session_id", empty}}).first, "Session " + empty + " has no messages.");
}

// Load mode shows what the model saw: a text meant for the user alone is left out, and a
// message of nothing else is not counted at all.
TEST_F(ChatRecall, LoadLeavesOutWhatWasNotMeantForTheModel) {
  const std::string id = new_session("audiences");
  // Builds a text whose audience names the user role alone, leaving the other annotation fields
  // empty.
  auto for_user = [](std::string text) {
    conversation::TextContent c;
    c.text = std::move(text);
    c.annotations = conversation::Annotations{std::vector<conversation::Role>{conversation::Role::User}, {}, {}};
    return conversation::MessageContent(std::move(c));
  };
  ASSERT_TRUE(runtime.block_on(sessions->add_message(id, Message::user().with_content(for_user("only the user")))));
  // This message mixes both kinds: its hidden text must vanish while "shown" keeps the message in
  // the count.
  ASSERT_TRUE(runtime.block_on(
      sessions->add_message(id, Message::assistant().with_content(for_user("hidden")).with_text("shown"))));
  auto [text, error] = call(Json{{"session_id", id}});
  EXPECT_FALSE(error);
  // The first message drops out whole, so the second is numbered 1 and the total is 1. With so few
  // messages there is no block for the last ones.
  EXPECT_EQ(text, "Session: audiences (ID: " + id +
                      ")\nWorking Dir: /w\nTotal Messages: 1\n\n--- First Few Messages ---\n\n1. [Assistant] shown\n\n");
}

}  // namespace
}  // namespace tovan::platform_extensions
