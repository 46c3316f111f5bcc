/*
 * Checks the chat history search against a real store: which messages match, which are only
 * counted, and how sessions, dates and limits shape the answer. The fixture adds messages through
 * the store and then rewrites their stored timestamps with SQL, so every test controls the order
 * of its messages. Tests then compare either the flattened texts or the full result with its
 * counts.
 */
#include "tovan/session/chat_history_search.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace tovan::session::testing {
namespace {

using conversation::Message;
using conversation::Role;

class ChatHistorySearch : public StoreTest {
protected:
  // Adds the message and stamps it with the given stored time.
  void add(const session_record::Session& s, conversation::Message m, const std::string& at) {
    ASSERT_TRUE(store().add_message(s.id, std::move(m)));
    // The highest id is the row just added, so this must follow the insert with no other message
    // added between.
    exec("UPDATE messages SET timestamp = '" + at + "' WHERE id = (SELECT MAX(id) FROM messages)");
  }
  void add_text(const session_record::Session& s, const std::string& text, const std::string& at, Role role = Role::User) {
    add(s, text_message(text, 1, role), at);
  }
  ChatRecallResults search(ChatHistoryQuery q) {
    auto r = search_chat_history(store(), q);
    // EXPECT is used because the ASSERT macros need a function returning void; after a failed
    // search the test goes on with an empty result.
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : ChatRecallResults{};
  }
  // The texts found, newest session first, newest message first.
  std::vector<std::string> found(ChatHistoryQuery q) {
    std::vector<std::string> out;
    for (const auto& s : search(std::move(q)).sessions) {
      for (const auto& m : s.messages) out.push_back(m.content);
    }
    return out;
  }
  static ChatHistoryQuery q(std::string text) { return ChatHistoryQuery{.query = std::move(text)}; }
};

// One session holds seven messages, each visible or damaged in a different way, so that matching
// and counting can be told apart.
TEST_F(ChatHistorySearch, KeywordsMatchVisibleTextCaseInsensitivelyInsideWords) {
  auto s = make_session("a");
  add_text(s, "the catalog is big", "2025-10-01 10:00:00");
  add_text(s, "we use POSTGRES here", "2025-10-02 10:00:00", Role::Assistant);
  add_text(s, "postgres and catalog both", "2025-10-03 10:00:00");
  conversation::Message hidden = text_message("postgres hidden", 1);
  hidden.metadata.agent_visible = false;
  add(s, hidden, "2025-10-04 10:00:00");
  conversation::Message context = text_message("postgres turn context", 1);
  context.metadata.turn_context = true;
  add(s, context, "2025-10-05 10:00:00");
  conversation::Message for_user = text_message("", 1);
  // Text addressed to the user alone: it never shows up among the matches below, yet it counts
  // towards the session's total.
  for_user.content[0] = conversation::TextContent{"postgres user only", std::nullopt,
                                                  conversation::Annotations{.audience = std::vector{Role::User}}};
  add(s, for_user, "2025-10-06 10:00:00");
  add_text(s, "postgres broken metadata", "2025-10-07 10:00:00");
  // Damages the metadata of the message just added; the search is expected to treat such a message
  // as visible, not to fail.
  exec("UPDATE messages SET metadata_json = 'not json' WHERE id = (SELECT MAX(id) FROM messages)");

  // Either word is enough for a match, and "log" is found inside "catalog".
  EXPECT_EQ(found(q("Postgres log")),
            (std::vector<std::string>{"postgres broken metadata", "postgres and catalog both", "we use POSTGRES here",
                                      "the catalog is big"}));
  auto r = search(q("postgres"));
  ASSERT_EQ(r.sessions.size(), 1u);
  // The three are the POSTGRES message, the one with both words and the one with broken metadata.
  EXPECT_EQ(r.total_matches, 3u);
  // Hidden and turn-context messages are not counted; the unreadable metadata one is.
  EXPECT_EQ(r.sessions[0].total_messages_in_session, 5);
  EXPECT_EQ(r.sessions[0].session_working_dir, "/work/project");

  // A query of nothing but whitespace finds nothing, where it might otherwise match every message.
  EXPECT_TRUE(search(q(" \t ")).sessions.empty());
  auto none = q("postgres");
  none.limit = 0;
  EXPECT_EQ(search(none).total_matches, 0u);
}

// Messages of two ordinary sessions alternate in time, so the limit and the session order have to
// work across sessions and not within one.
TEST_F(ChatHistorySearch, FiltersLimitAndOrderAcrossSessions) {
  auto a = make_session("a");
  auto b = make_session("b");
  auto acp = make_session("c", session_record::SessionType::Acp);
  add_text(a, "deploy one", "2025-10-01 12:00:00");
  add_text(b, "deploy two", "2025-10-02 09:00:00");
  add_text(a, "deploy three", "2025-10-03 09:00:00");
  add_text(b, "deploy four", "2025-10-15 18:00:00");
  add_text(acp, "deploy acp", "2025-10-20 09:00:00");

  auto limited = q("deploy");
  // The limit counts messages, not sessions. With the Acp session filtered out, the newest three
  // are "four", "three" and "two", so "one" drops out.
  limited.limit = 3;
  limited.session_types = {session_record::SessionType::User, session_record::SessionType::Scheduled};
  auto r = search(limited);
  ASSERT_EQ(r.sessions.size(), 2u);
  EXPECT_EQ(r.total_matches, 3u);
  // Session b leads because its newest match, of 15 October, is later than the newest one in a.
  EXPECT_EQ(r.sessions[0].session_id, b.id);
  EXPECT_EQ(r.sessions[0].messages.size(), 2u);
  EXPECT_EQ(r.sessions[0].total_messages_in_session, 2);
  EXPECT_EQ(r.sessions[1].messages[0].content, "deploy three");

  auto dated = q("deploy");
  // The Acp message of 20 October falls after the upper bound, and "one" and "three" go with the
  // excluded session, which leaves the two messages of b.
  dated.after_date = parse_rfc3339("2025-10-01T00:00:00Z").value();
  dated.before_date = parse_rfc3339("2025-10-15T23:59:59Z").value();
  dated.exclude_session_id = a.id;
  EXPECT_EQ(found(dated), (std::vector<std::string>{"deploy four", "deploy two"}));
  // A space sorts before "T": a message later on the bound's own day is before it.
  auto same_day = q("deploy");
  same_day.after_date = parse_rfc3339("2025-10-01T00:00:00Z").value();
  same_day.session_types = {session_record::SessionType::User};
  // Of the four messages in the User sessions, "deploy one" is lost: its "2025-10-01 12:00:00"
  // sorts before the bound's "2025-10-01T".
  EXPECT_EQ(found(same_day).size(), 3u);

  auto only_acp = q("deploy");
  only_acp.session_types = {session_record::SessionType::Acp};
  EXPECT_EQ(found(only_acp), (std::vector<std::string>{"deploy acp"}));
}

// The word searched for stands only in the text piece, but the tool request of the same message
// must come back with it, as one entry joined by a newline.
TEST_F(ChatHistorySearch, AMatchShowsEveryVisiblePieceOfItsMessage) {
  auto s = make_session("a");
  conversation::Message m = text_message("run the build", 1, Role::Assistant);
  conversation::CallToolRequestParams params;
  params.name = "shell";
  params.arguments = conversation::Json{{"command", "make"}};
  m.content.push_back(
      conversation::tool_request_content("t1", conversation::ToolResult<conversation::CallToolRequestParams>(params)));
  add(s, m, "2025-10-01 10:00:00");
  auto texts = found(q("build"));
  ASSERT_EQ(texts.size(), 1u);
  // Only the start and the end are compared, which leaves open how the arguments between them are
  // written out.
  EXPECT_TRUE(texts[0].starts_with("run the build\n[Tool: Tool: shell, Args: ")) << texts[0];
  EXPECT_TRUE(texts[0].ends_with("]")) << texts[0];
}

}  // namespace
}  // namespace tovan::session::testing
