// "session/list" over a real connection and store: filters, pages and their cursor.
#include <tovan/acp/session_list.hpp>
#include <tovan/session/session_manager.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using testing::parse;
using conversation::Message;

// Sends "session/list" requests over a live connection and checks filtering, ordering, paging,
// refusals and snippets. SetUp() completes the "initialize" exchange first, so each test can start
// listing at once. Sessions are written directly into the server's store with a chosen message
// time, and list() then reads them back as a client would. The last test calls the snippet
// function alone, without a server.
class SessionListTest : public testing::ServerFixture {
protected:
  void SetUp() override {
    ServerFixture::SetUp();
    connect();
    ASSERT_TRUE(ask(1, "initialize", parse(R"({"protocolVersion":1})")));
  }
  // A session whose newest message was written at `at` seconds.
  std::string session_with_message(std::string name, std::int64_t at, session_record::SessionType type = session_record::SessionType::Acp,
                                   std::string text = "hello", std::filesystem::path dir = {}) {
    if (dir.empty()) dir = folder.path();
    auto made = runtime.block_on(server->session_manager->create_session(dir, std::move(name), type, session_record::TovanMode::Auto)).value();
    Message m = Message::user().with_text(std::move(text));
    // The time is set by hand so that the order of the listing depends on the test's numbers and
    // not on the clock.
    m.created = at;
    EXPECT_TRUE(runtime.block_on(server->session_manager->add_message(made.id, m)));
    return made.id;
  }
  std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& s : answer.at("sessions")) out.push_back(s.at("sessionId").get<std::string>());
    return out;
  }
  // Starts above the id 1 that SetUp() used, and grows with each request so that no id is repeated
  // on the connection.
  int next_id = 10;
  std::expected<Json, acp_protocol::Error> list(Json params) { return ask(next_id++, "session/list", std::move(params)); }
};

TEST_F(SessionListTest, NewestFirstFilteredByFolderTypeAndWords) {
  const auto other = folder.path() / "other";
  std::filesystem::create_directories(other);
  const auto a = session_with_message("a", 1000, session_record::SessionType::Acp, "fix the parser");
  const auto b = session_with_message("", 3000, session_record::SessionType::User, "write docs");
  const auto c = session_with_message("c", 2000, session_record::SessionType::Acp, "parser tests", other);
  (void)session_with_message("hidden", 4000, session_record::SessionType::Hidden);
  // No messages: never listed.
  (void)runtime.block_on(server->session_manager->create_session(folder.path(), "empty", session_record::SessionType::Acp,
                                                                 session_record::TovanMode::Auto));

  auto all = list(Json::object());
  ASSERT_TRUE(all) << json::write(*all.error().data);
  // Message times decide the order: b at 3000, c at 2000, a at 1000. The hidden session is left
  // out although its message, at 4000, is the newest.
  EXPECT_EQ(ids(*all), (std::vector<std::string>{b, c, a}));
  EXPECT_FALSE(all->contains("nextCursor"));
  const auto& first = all->at("sessions")[0];
  EXPECT_FALSE(first.contains("title"));  // an empty name
  EXPECT_EQ(first.at("cwd"), folder.path().string());
  EXPECT_EQ(first.at("_meta").at("sessionType"), "user");
  EXPECT_EQ(first.at("_meta").at("messageCount"), 1);
  // 3000 seconds after the epoch is 50 minutes, written as UTC.
  EXPECT_EQ(first.at("_meta").at("lastMessageAt"), "1970-01-01T00:50:00Z");
  EXPECT_EQ(first.at("_meta").at("hasRecipe"), false);

  EXPECT_EQ(ids(list(Json{{"cwd", other.string()}}).value()), std::vector<std::string>{c});
  EXPECT_EQ(ids(list(parse(R"({"_meta":{"types":["user"]}})")).value()), std::vector<std::string>{b});
  // The query is trimmed and compared without regard to case, so it finds "parser tests" and "fix
  // the parser", still newest first.
  EXPECT_EQ(ids(list(parse(R"({"_meta":{"query":"  PARSER "}})")).value()), (std::vector<std::string>{c, a}));
  // A query of blanks and an empty list of types filter nothing, just as if they had been left
  // out.
  EXPECT_EQ(ids(list(parse(R"({"_meta":{"query":"   ","types":[]}})")).value()), (std::vector<std::string>{b, c, a}));
}

TEST_F(SessionListTest, BadOptionsAreRefusedInOrder) {
  // Where a row holds two faults, the expected text shows which is checked first: the folder
  // before the query, and the query before the types. "users" is no session type at all, while
  // "hidden" is one that may not be listed, so they get different messages. The last cursor
  // decodes to valid JSON but lacks what a cursor needs.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cwd":"rel","_meta":{"query":5}})", "cwd must be an absolute path"},
      {R"({"_meta":{"query":5,"types":"user"}})", "query must be a string"},
      {R"({"_meta":{"types":"user"}})", "types must be an array of session type strings"},
      {R"({"_meta":{"types":["users"]}})", "types must be an array of session type strings"},
      {R"({"_meta":{"types":["user","hidden"]}})", "types may only include user, scheduled, or acp"},
      {R"({"_meta":{"tovan":true}})", "tovan must be an object"},
      {R"({"_meta":{"tovan":{"includeLastMessageSnippet":"yes"}}})", "tovan.includeLastMessageSnippet must be a boolean"},
      {R"({"cursor":"not base64!"})", "malformed session list cursor"},
      {R"({"cursor":"e30"})", "malformed session list cursor"},  // {}
  };
  for (const auto& [params, data] : cases) {
    auto a = list(parse(params));
    ASSERT_FALSE(a) << params;
    EXPECT_EQ(a.error(), (acp_protocol::Error{-32602, "Invalid params", Json(data)})) << params;
  }
}

TEST_F(SessionListTest, PagesOfFiftyWithACursorBoundToTheFilters) {
  std::vector<std::string> made;
  // One session more than a page holds. Times run from 10000 to 10500, so the first page goes from
  // s50 down to s1 and leaves s0 alone for the second.
  for (int i = 0; i < 51; ++i) made.push_back(session_with_message("s" + std::to_string(i), 10'000 + i * 10));
  auto first = list(Json::object());
  ASSERT_TRUE(first);
  ASSERT_EQ(first->at("sessions").size(), 50U);
  EXPECT_EQ(ids(*first).front(), made.back());
  ASSERT_TRUE(first->contains("nextCursor"));
  const auto cursor = first->at("nextCursor").get<std::string>();

  auto second = list(Json{{"cursor", cursor}});
  ASSERT_TRUE(second);
  EXPECT_EQ(ids(*second), std::vector<std::string>{made.front()});
  EXPECT_FALSE(second->contains("nextCursor"));

  // Reordered types make the same filters; others do not.
  auto same = list(Json{{"cursor", cursor}, {"_meta", parse(R"({"types":["acp","scheduled","user"]})")}});
  // The cursor came from a request that named no types, so naming all three listable types counts
  // as the same filter as naming none.
  EXPECT_TRUE(same);
  // All the sessions here are of type acp and contain "hello", so these filters would select the
  // same sessions. The cursor is still refused, because the filters themselves are compared and
  // not their results.
  for (const char* meta : {R"({"types":["acp"]})", R"({"query":"hello"})"}) {
    auto other = list(Json{{"cursor", cursor}, {"_meta", parse(meta)}});
    ASSERT_FALSE(other) << meta;
    EXPECT_EQ(other.error().data, Json("session list cursor does not match filters"));
  }
  auto elsewhere = list(Json{{"cursor", cursor}, {"cwd", folder.path().string()}});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().data, Json("session list cursor does not match filters"));
}

TEST_F(SessionListTest, SnippetsComeFromTheNewestMessageWithVisibleText) {
  const auto id = session_with_message("s", 100, session_record::SessionType::Acp, "first   line\n\nsecond");
  auto with = list(parse(R"({"_meta":{"tovan":{"includeLastMessageSnippet":true}}})"));
  ASSERT_TRUE(with);
  // Runs of spaces and line breaks each become a single space.
  EXPECT_EQ(with->at("sessions")[0].at("_meta").at("lastMessageSnippet"), "first line second");
  auto without = list(Json::object());
  EXPECT_FALSE(without->at("sessions")[0].at("_meta").contains("lastMessageSnippet"));

  Message hidden = Message::assistant().with_text("not for the user");
  // This message is newer, at 200 against 100, but is not visible to the user, so the snippet must
  // still come from the older one.
  hidden.metadata.user_visible = false;
  hidden.created = 200;
  ASSERT_TRUE(runtime.block_on(server->session_manager->add_message(id, hidden)));
  auto again = list(parse(R"({"_meta":{"tovan":{"includeLastMessageSnippet":true}}})"));
  EXPECT_EQ(again->at("sessions")[0].at("_meta").at("lastMessageSnippet"), "first line second");
}

TEST(SessionSnippet, LongTextIsCutAtOneHundredTwentyEightCharacters) {
  const std::string exact(128, 'x');
  EXPECT_EQ(snippet_from_message(Message::user().with_text(exact)), exact);
  // The text has 132 characters. The first 128 end in a space, which is dropped before the
  // ellipsis is added, leaving 127 letters.
  const std::string long_text = std::string(127, 'y') + " tail";
  EXPECT_EQ(snippet_from_message(Message::user().with_text(long_text)), std::string(127, 'y') + "\u2026");
  // Replacing one letter with a two-byte one gives 130 characters in 131 bytes. The cut keeps 128
  // characters, which are 129 bytes, so the limit counts characters and does not split one.
  const std::string wide = std::string(130, 'a').replace(0, 1, "\u00e9");
  auto cut = snippet_from_message(Message::user().with_text(wide));
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, "\u00e9" + std::string(127, 'a') + "\u2026");
  EXPECT_EQ(snippet_from_message(Message::user().with_text(" \n ")), std::nullopt);
}

}  // namespace
}  // namespace tovan::acp::server
