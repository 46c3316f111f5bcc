/*
 * Covers the life of a conversation: messages are pushed as streamed parts, filtered into the
 * views that the user and the agent see, and repaired into a sequence of turns. push may extend
 * the newest message, update metadata on an earlier one, append or discard. The views work on
 * copies and filter by the audience of each item as well as by the flags of the message.
 * fix_conversation returns a new conversation together with a list of issues, and the tests
 * compare that list in order, so the order of its repair steps is fixed here too.
 */
#include "tovan/conversation/conversation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tovan::conversation {
namespace {

using ::testing::ElementsAre;

// No id is set, so push keeps such messages apart until a test adds one with with_id.
Message user(std::string text) { return Message::user().with_created(1).with_text(std::move(text)); }
Message assistant(std::string text) { return Message::assistant().with_created(1).with_text(std::move(text)); }
MessageContent request(std::string id) {
  return tool_request_content(std::move(id), CallToolRequestParams{{}, "tool", Json::object(), {}, {}});
}
// The default text is not empty, so the repair step that fills in empty tool results leaves these
// responses alone.
MessageContent response(std::string id, std::string text = "ok") {
  CallToolResult r;
  r.content.push_back(TextContent{std::move(text), {}, {}});
  return tool_response_content(std::move(id), r);
}
TextContent for_audience(std::string text, std::vector<Role> audience) {
  return TextContent{std::move(text), {}, Annotations{std::move(audience), {}, {}}};
}

// ---- push ----------------------------------------------------------------------------

TEST(ConversationPushTest, MergesStreamedPartsSharingAnId) {
  Conversation c;
  c.push(assistant("Hel").with_id("m1"));
  c.push(assistant("lo").with_id("m1"));
  // The second part has the same id and holds a single text, so it is joined to the text already
  // there instead of becoming a new item.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c.messages()[0].content.size(), 1u);
  EXPECT_EQ(c.messages()[0].as_concat_text(), "Hello");

  // Two items are appended as separate items.
  c.push(Message::assistant().with_id("m1").with_text("a").with_text("b"));
  // 1 + 2 = 3: with more than one item in the part, not even "a" is joined to "Hello".
  EXPECT_EQ(c.messages()[0].content.size(), 3u);

  // Texts of different audiences stay apart.
  c.push(Message::assistant().with_id("m1").with_content(for_audience("u", {Role::User})));
  EXPECT_EQ(c.messages()[0].content.size(), 4u);
}

// An empty signature doesn't count as a difference. Unsigned "a" and signed "b" become "ab" with
// "sig", "c" with the same signature extends it to "abc", and "d" with another signature starts a
// second item, because a signature must not end up on text from a different block.
TEST(ConversationPushTest, ThinkingMergesUnlessSignaturesDiffer) {
  Conversation c;
  c.push(Message::assistant().with_id("m").with_content(thinking_content("a", "")));
  c.push(Message::assistant().with_id("m").with_content(thinking_content("b", "sig")));
  ASSERT_EQ(c.messages()[0].content.size(), 1u);
  EXPECT_EQ(std::get<ThinkingContent>(c.messages()[0].content[0]), (ThinkingContent{"ab", "sig"}));
  c.push(Message::assistant().with_id("m").with_content(thinking_content("c", "sig")));
  EXPECT_EQ(std::get<ThinkingContent>(c.messages()[0].content[0]), (ThinkingContent{"abc", "sig"}));
  c.push(Message::assistant().with_id("m").with_content(thinking_content("d", "other")));
  EXPECT_EQ(c.messages()[0].content.size(), 2u);
}

// Two missing ids are not treated as equal.
TEST(ConversationPushTest, MessagesWithoutIdNeverMerge) {
  Conversation c;
  c.push(assistant("a"));
  c.push(assistant("b"));
  EXPECT_EQ(c.size(), 2u);
}

TEST(ConversationPushTest, MetadataOnlyUpdates) {
  Conversation c;
  c.push(assistant("a").with_id("x"));
  c.push(user("u"));
  Message hidden = assistant("hidden").with_id("h");
  // This is the newest assistant message, so the inference update below must pass over it to reach
  // index 0.
  hidden.metadata.user_visible = false;
  c.push(hidden);

  // Inference attaches to the newest user-visible message of the role, whatever its id.
  Message update = Message::assistant().with_id("other");
  update.metadata.inference = InferenceMetadata{"p", "m", {}, {}};
  c.push(update);
  // Still three messages: the update had no content and was absorbed.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_TRUE(c.messages()[0].metadata.inference);
  EXPECT_FALSE(c.messages()[2].metadata.inference);

  // The output-limit flag needs a matching id; without one the update is appended.
  Message limit = Message::assistant().with_id("x");
  limit.metadata.output_token_limit_reached = true;
  c.push(limit);
  // The id "x" belongs to the first message, which takes the flag although two messages follow it.
  EXPECT_EQ(c.size(), 3u);
  EXPECT_TRUE(c.messages()[0].metadata.output_token_limit_reached);
  Message unmatched = Message::assistant().with_id("nope");
  unmatched.metadata.output_token_limit_reached = true;
  c.push(unmatched);
  EXPECT_EQ(c.size(), 4u);
  // The appended message has no content; it is kept for the sake of its flag.
  EXPECT_TRUE(c.messages()[3].content.empty());

  // Inference alone with no target is discarded.
  Conversation empty;
  empty.push(update);
  EXPECT_TRUE(empty.empty());
}

// ---- views ---------------------------------------------------------------------------

TEST(ConversationViewTest, AudienceFiltering) {
  CallToolResult result;
  result.content.push_back(TextContent{"both", {}, {}});
  result.content.push_back(for_audience("user only", {Role::User}));
  Message m = Message::assistant()
                  .with_content(for_audience("for user", {Role::User}))
                  .with_content(for_audience("for model", {Role::Assistant}))
                  .with_content(thinking_content("t", "s"))
                  .with_content(tool_response_content("r", result));
  // Four items go in and three come out, in their old order: the text for the user is dropped,
  // while the text for the model, the thinking and the tool response stay. The filter also reaches
  // inside the tool response, where one of its two texts remains.
  Message agent = agent_visible_copy(m);
  ASSERT_EQ(agent.content.size(), 3u);
  EXPECT_EQ(std::get<TextContent>(agent.content[0]).text, "for model");
  EXPECT_EQ(std::get<ToolResponse>(agent.content[2]).tool_result->content.size(), 1u);

  // Thinking has no audience annotation and is still kept from the user, so its kind decides.
  EXPECT_FALSE(filter_by_audience(thinking_content("t", ""), Role::User));
  EXPECT_TRUE(filter_by_audience(thinking_content("t", ""), Role::Assistant));
  EXPECT_TRUE(filter_by_audience(MessageContent{ErrorContent{}}, Role::User));

  Conversation c({Message::user().with_content(for_audience("x", {Role::User})), user("visible")});
  // The first message has nothing left for the agent after filtering and is left out, not returned
  // empty.
  EXPECT_EQ(c.agent_visible_messages().size(), 1u);
}

TEST(ConversationViewTest, UserVisibleCopyJoinsAdjacentTextsOfOneAudience) {
  Message m = Message::user().with_text("a").with_text("b");
  // Adjacent texts are joined without a separator, unlike merged user messages, which get a
  // newline.
  EXPECT_THAT(user_visible_copy(m).content, ElementsAre(text_content("ab")));
  Message m2 = Message::user().with_text("a").with_content(for_audience("b", {Role::Assistant}));
  EXPECT_THAT(user_visible_copy(m2).content, ElementsAre(text_content("a")));
  Message m3 = Message::user().with_text("a").with_content(ImageContent{"d", "image/png", {}, {}}).with_text("b");
  // The image between the texts keeps them apart, so their order around it survives.
  EXPECT_EQ(user_visible_copy(m3).content.size(), 3u);

  Message filtered_away = Message::user().with_content(for_audience("x", {Role::Assistant}));
  Message hidden = user("hidden");
  hidden.metadata.user_visible = false;
  Conversation c({filtered_away, hidden, user("shown")});
  auto visible = c.user_visible_messages();
  // One message is dropped because filtering empties it, the other because of its flag.
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0].as_concat_text(), "shown");
}

// ---- repair --------------------------------------------------------------------------

std::vector<std::string> kinds(const Conversation& c) {
  std::vector<std::string> out;
  for (const auto& m : c.messages()) {
    // Puts role and text in one string, so a whole conversation can be compared as a list such as
    // "U:q", "A:a".
    out.push_back((m.role == Role::User ? "U:" : "A:") + m.as_concat_text());
  }
  return out;
}

TEST(FixConversationTest, EachPassReportsItsIssue) {
  struct Case {
    const char* name;
    std::vector<Message> input;
    std::vector<std::string> issues;
    std::vector<std::string> result;
  };
  Message empty_assistant = Message::assistant();
  // Some repairs set off others. In the whitespace-only case the reply is trimmed to nothing and
  // then removed, which leaves q and r side by side to be merged as "q\nr". A lone assistant
  // message is removed as leading, and the empty conversation then gets the "Hello" placeholder.
  // Trimming also covers white space outside ASCII.
  std::vector<Case> cases = {
      {"merge text", {user("q"), Message::assistant().with_text("a").with_text("b"), user("r")},
       {"Merged text content"}, {"U:q", "A:ab", "U:r"}},
      {"trim", {user("q"), assistant("a \n\xE3\x80\x80"), user("r")},
       {"Trimmed trailing whitespace from assistant message"}, {"U:q", "A:a", "U:r"}},
      {"whitespace-only assistant", {user("q"), assistant("   "), user("r")},
       {"Trimmed trailing whitespace from assistant message", "Removed empty message", "Merged consecutive user messages"},
       {"U:q\nr"}},
      {"leading and trailing", {assistant("a"), user("q"), assistant("b")},
       {"Removed leading assistant message", "Removed trailing assistant message"}, {"U:q"}},
      {"single assistant", {assistant("a")},
       {"Removed leading assistant message", "Added placeholder user message to empty conversation"}, {"U:Hello"}},
      {"empty", {}, {"Added placeholder user message to empty conversation"}, {"U:Hello"}},
      {"consecutive user", {user("a"), user("b")}, {"Merged consecutive user messages"}, {"U:a\nb"}},
  };
  for (auto& c : cases) {
    auto fixed = fix_conversation(Conversation(c.input));
    EXPECT_EQ(fixed.issues, c.issues) << c.name;
    EXPECT_EQ(kinds(fixed.conversation), c.result) << c.name;
  }
}

// Requests belong in assistant messages and responses in user messages, and a request takes one
// response. So 'x' and 'bad' go for being on the wrong side, the second 't1' because the first
// already answered the request, and 't2' because no answer follows. That last issue comes at the
// end, since a request is known to be unanswered only when no messages remain.
TEST(FixConversationTest, ToolPairing) {
  Message a1 = Message::assistant().with_text("calling").with_content(request("t1")).with_content(response("x"));
  Message u1 = Message::user()
                   .with_content(response("t1"))
                   .with_content(response("t1"))
                   .with_content(request("bad"))
                   .with_content(ToolConfirmationRequest{"c1", "tool", Json::object(), {}})
                   .with_content(thinking_content("t", "s"));
  Message a2 = Message::assistant().with_text("again").with_content(request("t2"));
  Message u2 = user("done");
  auto fixed = fix_conversation(Conversation({user("go"), a1, u1, a2, u2}));
  EXPECT_THAT(fixed.issues,
              ElementsAre("Removed tool response 'x' from assistant message", "Removed orphaned tool response 't1'",
                          "Removed tool request 'bad' from user message",
                          "Removed tool confirmation request 'c1' from user message",
                          "Removed thinking content from user message", "Removed orphaned tool request 't2'"));
  const auto& out = fixed.conversation.messages();
  ASSERT_EQ(out.size(), 5u);
  // The text and request t1 are left; response 'x' is gone.
  EXPECT_EQ(out[1].content.size(), 2u);
  EXPECT_THAT(out[2].content, ElementsAre(response("t1")));
  // The text "again" keeps this message alive after its request is removed.
  EXPECT_EQ(out[3].content.size(), 1u);
}

// Pairing runs forward, so a response that comes first finds no open request, and the later
// request is left unanswered. The texts beside them keep both messages from becoming empty, which
// would add further issues.
TEST(FixConversationTest, ResponseBeforeItsRequestIsOrphanedAndSoIsTheRequest) {
  auto fixed = fix_conversation(Conversation({Message::user().with_text("q").with_content(response("t")),
                                              Message::assistant().with_text("a").with_content(request("t")),
                                              user("r")}));
  EXPECT_THAT(fixed.issues, ElementsAre("Removed orphaned tool response 't'", "Removed orphaned tool request 't'"));
}

TEST(FixConversationTest, EmptyToolResultsGetAPlaceholder) {
  // Audio alone counts as empty, as does a text of "", while a resource with a text body doesn't;
  // hence issues for '1' and '2' but not for '3'.
  CallToolResult audio_only;
  audio_only.content.push_back(AudioContent{"d", "audio/wav", {}, {}});
  CallToolResult with_resource;
  with_resource.content.push_back(EmbeddedResource{TextResourceContents{"u", {}, "body", {}}, {}, {}});
  Message a = Message::assistant().with_text("a").with_content(request("1")).with_content(request("2")).with_content(
      request("3"));
  Message u = Message::user()
                  .with_content(tool_response_content("1", audio_only))
                  .with_content(response("2", ""))
                  .with_content(tool_response_content("3", with_resource));
  auto fixed = fix_conversation(Conversation({user("q"), a, u, user("next")}));
  EXPECT_THAT(fixed.issues, ElementsAre("Added placeholder to empty tool result '1'",
                                        "Added placeholder to empty tool result '2'"));
  const auto& items = fixed.conversation.messages()[2].content;
  const auto& first = std::get<ToolResponse>(items[0]).tool_result->content;
  // The placeholder is added after the audio, which is kept.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(std::get<TextContent>(first[1]), (TextContent{"(empty result)", {}, {}}));
  // A tool message and a plain user message are different kinds and stay apart.
  EXPECT_EQ(fixed.conversation.size(), 4u);
}

TEST(FixConversationTest, DuplicateSignedThinkingIsDropped) {
  Message a1 = Message::assistant()
                   .with_content(thinking_content("t", "sig"))
                   .with_content(RedactedThinkingContent{"r"})
                   .with_content(thinking_content("u", ""))
                   .with_text("a");
  // Repeats blocks of a1 across a user turn, so duplicates are looked for in the whole
  // conversation and not just within one message. The same thinking text under another signature
  // is not a duplicate.
  Message a2 = Message::assistant()
                   .with_content(thinking_content("t", "sig"))
                   .with_content(RedactedThinkingContent{"r"})
                   .with_content(thinking_content("u", ""))
                   .with_content(thinking_content("t", "other"))
                   .with_text("b");
  auto fixed = fix_conversation(Conversation({user("q"), a1, user("r"), a2, user("s")}));
  EXPECT_THAT(fixed.issues, ElementsAre("Removed duplicate signed thinking block"));
  // Five items shrink to three although one issue is listed, so the issue list doesn't count
  // removed blocks.
  EXPECT_EQ(fixed.conversation.messages()[3].content.size(), 3u);
}

TEST(FixConversationTest, MergeComparesVisibilityAndTurnContext) {
  Message context = user("ctx");
  context.metadata.turn_context = true;
  // The two are neighbouring user messages that differ in turn_context, which is enough to stop
  // the merge.
  auto fixed = fix_conversation(Conversation({context, user("q")}));
  EXPECT_TRUE(fixed.issues.empty());
  EXPECT_EQ(fixed.conversation.size(), 2u);
  // Without the comparison they merge and the second message's metadata is dropped.
  auto merged = merge_adjacent_messages({context, user("q")});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_TRUE(merged[0].metadata.turn_context);
}

// Repair runs on the agent-visible messages a and B, leaving B alone. N then returns to its old
// index 1, so B fills index 0 and now stands before N. It is the index that is kept, not the order
// relative to the neighbours.
TEST(FixConversationTest, MessagesHiddenFromTheAgentKeepTheirPlaces) {
  Message a = Message::user();  // agent-visible, no content: removed
  Message n = user("N");
  n.metadata.agent_visible = false;
  Message b = user("B");
  const Conversation input({a, n, b});
  auto fixed = fix_conversation(input);
  EXPECT_THAT(kinds(fixed.conversation), ElementsAre("U:B", "U:N"));
  EXPECT_THAT(fixed.issues, ElementsAre("Removed empty message"));
  EXPECT_EQ(input.size(), 3u);  // the input is untouched
}

}  // namespace
}  // namespace tovan::conversation
