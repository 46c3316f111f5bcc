/*
 * Checks the three ways a session leaves or re-enters the store: copying it, exporting it as JSON
 * text and importing such a text. The tests fill a session through SQL and the store, run one of
 * these operations, and compare the result with the source, with a fresh load or with the record
 * writer's output. Copy and import carry different sets of fields, which the tests spell out.
 * Import errors are checked with their position in the text, and a refused import must leave the
 * number of sessions unchanged.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "tovan/session/session_record.hpp"
#include "tovan/session/session_update.hpp"

namespace tovan::session::testing {
namespace {

class SessionTransferTest : public StoreTest {
protected:
  // A session with settings in every column that copy or import carry over.
  session_record::Session rich_session() {
    auto s = make_session("Source", session_record::SessionType::Scheduled);
    // Sets the columns directly, including ones that a copy must drop, such as token counts, cost,
    // parent and archive time. If those were left empty, their absence in the copy would prove
    // nothing.
    exec("UPDATE sessions SET extension_data = '{\"todo.v0\":{\"a\":1}}', schedule_id = 'job', "
         "recipe_json = '{\"title\":\"R\",\"description\":\"D\"}', user_recipe_values_json = '{\"k\":\"v\"}', provider_name = 'openai', "
         "model_config_json = '{\"model_name\":\"gpt-4o\",\"toolshim\":false}', project_id = 'p', "
         "tovan_mode = 'chat', total_tokens = 30, input_tokens = 10, output_tokens = 20, "
         "accumulated_total_tokens = 300, accumulated_cost = 1.5, parent_session_id = 'parent', "
         "archived_at = '2026-01-01T00:00:00+00:00' WHERE id = '" + s.id + "'");
    EXPECT_TRUE(store().add_message(s.id, text_message("first", 1700000000)));
    EXPECT_TRUE(store().add_message(s.id, text_message("second", 1700000001, conversation::Role::Assistant)));
    // Loads the session again after the SQL update, because the record returned by make_session
    // predates it. Passing true brings the messages along.
    return *store().get_session(s.id, true);
  }
};

// A copy is a new session with the same setup. Kind, mode, provider, model, recipe and project
// come over, while counters, cost, parent and archive time start unset. The given name is stored
// with its spaces, unlike an imported name, which is trimmed.
TEST_F(SessionTransferTest, CopyCarriesSettingsAndMessagesButNotUsage) {
  auto source = rich_session();
  auto copy = store().copy_session(source.id, "  Fork  ");
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_NE(copy->id, source.id);
  EXPECT_EQ(copy->name, "  Fork  ");
  EXPECT_FALSE(copy->user_set_name);
  EXPECT_EQ(copy->session_type, session_record::SessionType::Scheduled);
  EXPECT_EQ(copy->tovan_mode, provider::TovanMode::Chat);
  EXPECT_EQ(copy->extension_data, source.extension_data);
  EXPECT_EQ(copy->schedule_id, "job");
  EXPECT_EQ(copy->recipe, source.recipe);
  EXPECT_EQ(copy->user_recipe_values, source.user_recipe_values);
  EXPECT_EQ(copy->provider_name, "openai");
  EXPECT_EQ(copy->model_config->model_name, "gpt-4o");
  EXPECT_EQ(copy->project_id, "p");
  EXPECT_FALSE(copy->usage.total_tokens.has_value());
  EXPECT_FALSE(copy->accumulated_cost.has_value());
  EXPECT_FALSE(copy->parent_session_id.has_value());
  EXPECT_FALSE(copy->archived_at.has_value());
  ASSERT_EQ(copy->conversation->size(), 2u);
  EXPECT_EQ(copy->conversation->at(1).created, 1700000001);

  // A source without optional settings leaves them unset; an empty conversation copies as none.
  auto bare = make_session("Bare");
  auto bare_copy = store().copy_session(bare.id, "B2");
  ASSERT_TRUE(bare_copy);
  // Asks the table itself, since a load could hide the difference between NULL and a stored text
  // such as "null". Four N letters mean that all four columns are really NULL.
  EXPECT_EQ(query("SELECT COALESCE(schedule_id, 'N') || COALESCE(recipe_json, 'N') || COALESCE(provider_name, 'N') "
                  "|| COALESCE(model_config_json, 'N') FROM sessions WHERE id = '" + bare_copy->id + "'"),
            "NNNN");
  EXPECT_TRUE(bare_copy->conversation->empty());
  EXPECT_EQ(store().copy_session("nope", "x").error().message, "Session not found");
}

// Import keeps other fields than copy does: counters and cost survive the trip, but provider,
// model settings and project are left unset although the exported text contains them.
TEST_F(SessionTransferTest, ExportThenImport) {
  auto source = rich_session();
  auto text = store().export_session(source.id);
  ASSERT_TRUE(text) << text.error().message;
  // The first ten characters show the indented layout, a line break and two spaces before the
  // first key, with id leading as in the record writer.
  EXPECT_EQ(text->substr(0, 10), "{\n  \"id\": ");
  auto imported = store().import_session(*text, std::nullopt);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_NE(imported->id, source.id);
  EXPECT_EQ(imported->working_dir, source.working_dir);
  EXPECT_EQ(imported->name, "Source");
  EXPECT_EQ(imported->session_type, session_record::SessionType::Scheduled);
  EXPECT_EQ(imported->tovan_mode, provider::TovanMode::Chat);
  EXPECT_EQ(imported->extension_data, source.extension_data);
  EXPECT_EQ(imported->recipe, source.recipe);
  EXPECT_EQ(imported->usage.total_tokens, 30);
  EXPECT_EQ(imported->accumulated_usage.total_tokens, 300);
  EXPECT_EQ(imported->accumulated_cost, 1.5);
  EXPECT_FALSE(imported->provider_name.has_value());
  EXPECT_FALSE(imported->model_config.has_value());
  EXPECT_FALSE(imported->project_id.has_value());
  // Loads the new session separately, so the messages are compared as stored and not as the import
  // call reported them.
  auto stored = store().get_session(imported->id, true);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(imported->message_count, 2);
  ASSERT_EQ(stored->conversation->size(), 2u);
  EXPECT_EQ(stored->conversation->at(0).content, source.conversation->at(0).content);
  EXPECT_EQ(stored->conversation->at(1).content, source.conversation->at(1).content);

  // A kind passed by the caller takes precedence over the Scheduled in the text. With
  // std::nullopt, as above, the text's own kind is used.
  auto overridden = store().import_session(*text, session_record::SessionType::Hidden);
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->session_type, session_record::SessionType::Hidden);
  EXPECT_EQ(store().export_session("nope").error().message, "Session not found");
}

TEST_F(SessionTransferTest, ImportTextRules) {
  // Ends in a comma with the object still open, so each case adds the remaining members and the
  // closing brace itself.
  const std::string head =
      R"({"id":"x","working_dir":"/w","created_at":"2025-03-01T09:30:00Z","updated_at":"2025-03-01T09:30:00Z",)"
      R"("extension_data":{},"message_count":0,)";
  auto named = store().import_session(head + R"("name":"  Mine  ","user_set_name":true})", std::nullopt);
  ASSERT_TRUE(named) << named.error().message;
  // The name is trimmed and, since something is left of it, the mark that the user chose it is
  // kept.
  EXPECT_EQ(named->name, "Mine");
  EXPECT_TRUE(named->user_set_name);
  auto blank = store().import_session(head + R"("name":"   ","user_set_name":true})" "\n\n", std::nullopt);
  ASSERT_TRUE(blank) << blank.error().message;
  // Trimming would leave nothing, so the name stays as given and the mark is cleared even though
  // the text sets it. The line breaks after the object are accepted.
  EXPECT_EQ(blank->name, "   ");
  EXPECT_FALSE(blank->user_set_name);
  // No conversation member: no messages; flat counters of older exports are read.
  auto flat = store().import_session(head + R"("name":"f","input_tokens":4,"accumulated_total_tokens":9})",
                                     std::nullopt);
  ASSERT_TRUE(flat) << flat.error().message;
  EXPECT_EQ(flat->message_count, 0);
  EXPECT_EQ(flat->usage.input_tokens, 4);
  EXPECT_EQ(flat->accumulated_usage.total_tokens, 9);

  // Taken after the successful imports and compared at the end, so that the failing texts below
  // can be shown to add no row.
  const std::string count = query("SELECT COUNT(*) FROM sessions");
  // The position is that of the second opening brace: the first object ends at column 150, a space
  // follows, and the brace is at 152.
  EXPECT_EQ(store().import_session(head + R"("name":"n"} {})", std::nullopt).error().message,
            "trailing characters at line 1 column 152");
  // Positions are those of the text as given.
  EXPECT_EQ(store().import_session(R"({"id":"x"})", std::nullopt).error().message,
            "missing field `working_dir` at line 1 column 10");
  // The letter n starts the word null, so the reader fails at the o in column 2, where the word
  // stops matching.
  EXPECT_EQ(store().import_session("not json", std::nullopt).error().message, "expected ident at line 1 column 2");
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions"), count);
}

// The conversation is stored a message at a time as it is read; a text of another shape
// reads whole, and either way the result and the errors are the whole text's.
TEST_F(SessionTransferTest, ImportReadsTheConversationAsTheWholeTextWould) {
  const std::string head =
      R"({"id":"x","working_dir":"/w","created_at":"2025-03-01T09:30:00Z","updated_at":"2025-03-01T09:30:00Z",)"
      R"("extension_data":{},"message_count":0,"name":"n",)";
  auto message = [](std::string_view text) {
    return R"({"role":"user","created":5,"content":[{"type":"text","text":")" + std::string(text) +
           R"("}],"metadata":{"userVisible":true,"agentVisible":true}})";
  };
  // An operation whose value is `depth` objects deep.
  auto nested = [&](int depth) {
    std::string value = "{}";
    // The innermost {} is already one level, so the loop wraps it depth - 1 times. For a depth of
    // 3 the value is {"a":{"a":{}}}.
    for (int i = 1; i < depth; ++i) value = R"({"a":)" + value + "}";
    return R"({"role":"user","created":5,"content":[],"metadata":{"userVisible":true,"agentVisible":true,"operations":{"o":)" +
           value + "}}}";
  };
  struct Case {
    std::string text;
    std::vector<std::string> texts;  // the stored messages' texts, in order
  };
  // The first text has brackets, braces and an escaped quote inside a string. A scan that took
  // them for structure would cut the message at the wrong place.
  const std::vector<Case> read = {
      {head + R"("conversation":[)" + message(R"(a ] } \" [ {)") + " ,\n " + message("b") + "]}",
       {R"(a ] } " [ {)", "b"}},
      {head + R"("conversation": [ ] })", {}},
      // A key written with an escape is the same key.
      {head + R"("conversatio\u006e":[)" + message("escaped") + "]}", {"escaped"}},
      {head + R"("conversation":null})", {}},
  };
  for (const auto& c : read) {
    auto imported = store().import_session(c.text, std::nullopt);
    ASSERT_TRUE(imported) << c.text << ": " << imported.error().message;
    auto stored = store().get_session(imported->id, true);
    ASSERT_TRUE(stored);
    std::vector<std::string> texts;
    // A conversation that is not set counts as no messages, so the null and the empty list can
    // share one expectation.
    for (const auto& m : stored->conversation.value_or(session_record::Conversation{})) texts.push_back(m.as_concat_text());
    EXPECT_EQ(texts, c.texts) << c.text;
  }

  struct Refused {
    std::string text;
    std::string error;
  };
  // Four of these texts have a good message before the fault, so the import has already read a
  // part when it fails. The columns point at the offending character. For a repeated key that is
  // its closing quote, which is why the escaped spelling, five characters longer, fails at 307 and
  // not 302.
  const std::vector<Refused> refused = {
      {head + R"("conversation":[)" + message("a") + ",\n" + R"({"created":5}]})",
       "missing field `role` at line 2 column 13"},
      {head + R"("conversation":[)" + message("a") + ",]}", "trailing comma at line 1 column 286"},
      // The key twice, however it is written.
      {head + R"("conversation":[)" + message("old") + R"(],"conversation":[)" + message("new") + "]}",
       "duplicate field `conversation` at line 1 column 302"},
      {head + R"("conversation":[)" + message("old") + R"(],"conversatio\u006e":[)" + message("new") + "]}",
       "duplicate field `conversation` at line 1 column 307"},
      // Two containers are open around a message: its depth counts from the session's.
      {head + R"("conversation":[)" + nested(123) + "]}", "recursion limit exceeded at line 1 column 886"},
  };
  const std::string count = query("SELECT COUNT(*) FROM sessions");
  for (const auto& c : refused) {
    auto imported = store().import_session(c.text, std::nullopt);
    ASSERT_FALSE(imported) << c.text;
    EXPECT_EQ(imported.error().message, c.error);
  }
  // A refused import leaves no half-filled session behind, even when its first message was fine.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions"), count);
  // Five containers surround the value: session, conversation list, message, metadata and
  // operations. With 122 levels inside, the total of 127 is accepted, while 123 makes 128 and is
  // refused above.
  auto deep = store().import_session(head + R"("conversation":[)" + nested(122) + "]}", std::nullopt);
  EXPECT_TRUE(deep) << deep.error().message;
}

// The export writes each message as it reads it; its text is the record writer's for the
// whole session: a hidden message, a tool round, a user-only notice and nested values
// keep their places and indentation, and a session without messages has an empty list.
TEST_F(SessionTransferTest, TheExportIsTheWholeRecordWrittenOut) {
  auto source = rich_session();
  auto hidden = text_message("not shown", 1700000002);
  // Visibility to the user does not filter an export, so this message must appear in the text like
  // the others.
  hidden.metadata.user_visible = false;
  ASSERT_TRUE(store().add_message(source.id, hidden));
  conversation::CallToolRequestParams call;
  call.name = "developer__shell";
  // Mixes an object, a list, an integer, a fraction and a text with line breaks, so that wrong
  // indentation or escaping at a deeper level would show.
  call.arguments = Json{{"command", "ls -la"}, {"nested", {{"list", {1, 2.5, "three\nlines"}}}}};
  ASSERT_TRUE(store().add_message(
      source.id, conversation::Message::assistant().with_created(1700000003).with_content(
                     conversation::tool_request_content("call_1", std::move(call)))));
  // Uses the same call id as the request before it, so the two messages form a complete tool
  // round.
  conversation::CallToolResult result;
  result.content.push_back(conversation::TextContent{"a\nb\n\"quoted\""});
  ASSERT_TRUE(store().add_message(source.id, conversation::Message::user().with_created(1700000004).with_content(
                                                 conversation::tool_response_content("call_1", std::move(result)))));
  // The second session has no messages, which covers the empty list beside the full one.
  for (const auto& id : {source.id, make_session("Empty").id}) {
    SCOPED_TRACE(id);
    auto exported = store().export_session(id);
    ASSERT_TRUE(exported) << exported.error().message;
    auto whole = store().get_session(id, true);
    ASSERT_TRUE(whole);
    // Compares byte for byte with the record loaded whole, so the two ways of producing the text
    // must be changed together.
    EXPECT_EQ(*exported, *session_to_pretty_json(*whole));
  }
}

// A stored metadata text that is no JSON, and a row of another role, are read as a load
// with messages reads them: the message counts as visible, the other row is left out.
TEST_F(SessionTransferTest, AnExportReadsOddRowsAsALoadDoes) {
  auto s = make_session("Odd");
  ASSERT_TRUE(store().add_message(s.id, text_message("kept", 1700000000)));
  // Damages the stored metadata through SQL after the message was added normally, so its content
  // stays good and only its metadata is unreadable.
  exec("UPDATE messages SET metadata_json = 'not json' WHERE session_id = '" + s.id + "'");
  exec("INSERT INTO messages (session_id, role, content_json, created_timestamp) VALUES ('" + s.id +
       "', 'system', '[]', 1700000001)");
  auto exported = store().export_session(s.id);
  ASSERT_TRUE(exported) << exported.error().message;
  auto whole = store().get_session(s.id, true);
  ASSERT_TRUE(whole) << whole.error().message;
  // Two rows exist for the session, but the one with the role 'system' is not counted. The export
  // must agree with this count as well as with the message list.
  EXPECT_EQ(whole->message_count, 1);
  EXPECT_EQ(*exported, *session_to_pretty_json(*whole));
}

}  // namespace
}  // namespace tovan::session::testing
