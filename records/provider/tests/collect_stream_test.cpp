/*
 * Checks how collect_stream folds a stream of partial messages and usage records into one
 * completed message. Small builders make the stream items, and collect runs the coroutine to its
 * end so each test can inspect a plain result. The tests cover streams without a message or
 * without usage, an error in mid-stream, the rules for joining neighbouring content, and which
 * piece supplies the message's id, role and metadata.
 */
#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/provider/message_stream.hpp"

namespace tovan::provider {
namespace {

using conversation::Annotations;
using conversation::Message;
using conversation::MessageContent;
using conversation::Role;
using conversation::TextContent;
using conversation::ThinkingContent;
using Item = std::expected<StreamItem, ProviderError>;

// The item carries a message and no usage; usage_of builds the reverse, so a test decides which
// half of a StreamItem arrives and when.
Item piece(std::vector<MessageContent> content, std::optional<std::string> id = std::nullopt) {
  Message m = Message::assistant();
  m.id = std::move(id);
  m.content = std::move(content);
  return StreamItem{std::move(m), std::nullopt};
}

Item usage_of(std::string model) {
  ProviderUsage u;
  u.model = std::move(model);
  return StreamItem{std::nullopt, std::move(u)};
}

// Annotations are created only when an audience is given, so plain text has none at all rather
// than an empty set.
MessageContent text(std::string t, std::optional<std::vector<Role>> audience = std::nullopt) {
  std::optional<Annotations> annotations;
  if (audience) {
    annotations = Annotations{};
    annotations->audience = std::move(audience);
  }
  return TextContent{.text = std::move(t), .meta = std::nullopt, .annotations = std::move(annotations)};
}

MessageContent thinking(std::string t, std::string signature) {
  return ThinkingContent{std::move(t), std::move(signature)};
}

// Blocks until the stream is drained; the items are moved in, so a caller's vector is spent
// afterwards.
std::expected<CompletedMessage, ProviderError> collect(std::vector<Item> items) {
  return loopback::run_task(collect_stream(stream_of(std::move(items))));
}

TEST(CollectStream, AnEmptyStreamFailsAndUsageAloneGivesAnEmptyAnswer) {
  auto none = collect({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ProviderErrorKind::ExecutionError);
  EXPECT_EQ(none.error().details, "Stream yielded no message");

  // Usage without any message still succeeds, and the last record wins: m1 is replaced by m2.
  auto only_usage = collect({usage_of("m1"), usage_of("m2")});
  ASSERT_TRUE(only_usage);
  EXPECT_TRUE(only_usage->message.content.empty());
  EXPECT_EQ(only_usage->message.role, Role::Assistant);
  EXPECT_EQ(only_usage->usage.model, "m2");

  auto no_usage = collect({piece({text("hi")})});
  ASSERT_TRUE(no_usage);
  EXPECT_EQ(no_usage->usage.model, "unknown");
  EXPECT_EQ(no_usage->usage, default_collected_usage());

  // An error after a good piece fails the whole collection; the text "a" already received is not
  // returned.
  ProviderError failure = ProviderError::execution_error("down");
  auto failed = collect({piece({text("a")}), std::unexpected(failure)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().details, "down");
}

TEST(CollectStream, TheFirstPieceIsTakenWholeAndLaterItemsJoinTheLastOne) {
  using Content = std::vector<MessageContent>;
  struct Case {
    const char* name;
    std::vector<Item> items;
    Content expected;
  };
  const std::vector<Role> user{Role::User};
  const std::vector<Role> both{Role::User, Role::Assistant};
  // Joining looks only at the last item collected so far. "a" followed by a piece holding "b" and
  // "c" gives "abc", yet "a" and "b" inside the first piece stay two items. Thinking signed s1
  // does not absorb thinking signed s2, and thinking that shares its piece with other items is
  // appended separately.
  std::vector<Case> cases = {
      {"first piece items stay apart", {piece({text("a"), text("b")})}, {text("a"), text("b")}},
      {"later texts join, also within one piece", {piece({text("a")}), piece({text("b"), text("c")})}, {text("abc")}},
      {"same audience joins", {piece({text("a", user)}), piece({text("b", user)})}, {text("ab", user)}},
      {"different audiences stay apart",
       {piece({text("a", user)}), piece({text("b", both)}), piece({text("c")})},
       {text("a", user), text("b", both), text("c")}},
      {"thinking joins and takes the new signature",
       {piece({thinking("x", "")}), piece({thinking("y", "s1")}), piece({thinking("z", "s1")})},
       {thinking("xyz", "s1")}},
      {"thinking with another signature stays apart",
       {piece({thinking("x", "s1")}), piece({thinking("y", "s2")})},
       {thinking("x", "s1"), thinking("y", "s2")}},
      {"thinking in a piece of several items stays apart",
       {piece({thinking("x", "")}), piece({thinking("y", ""), text("t")})},
       {thinking("x", ""), thinking("y", ""), text("t")}},
  };
  // The loop variable is a non-const reference because the items are moved out of each case.
  for (auto& c : cases) {
    auto collected = collect(std::move(c.items));
    ASSERT_TRUE(collected) << c.name;
    EXPECT_EQ(collected->message.content, c.expected) << c.name;
  }
}

TEST(CollectStream, TheFirstPieceKeepsItsIdRoleAndMetadata) {
  Item first = piece({text("a")}, "m1");
  first->message->role = Role::User;
  first->message->metadata.agent_visible = false;
  Item later = piece({text("b")}, "m2");
  later->message->metadata.output_token_limit_reached = true;
  auto collected = collect({std::move(first), std::move(later)});
  ASSERT_TRUE(collected);
  EXPECT_EQ(collected->message.id, "m1");
  EXPECT_EQ(collected->message.role, Role::User);
  EXPECT_FALSE(collected->message.metadata.agent_visible);
  // The later piece set this flag and the id m2, but only its content is merged, so neither shows
  // in the result.
  EXPECT_FALSE(collected->message.metadata.output_token_limit_reached);
}

}  // namespace
}  // namespace tovan::provider
