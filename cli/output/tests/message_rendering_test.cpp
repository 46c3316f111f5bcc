#include "tovan/output/message_rendering.hpp"

#include <gtest/gtest.h>

#include "terminal_fixture.hpp"
#include "tovan/output/thinking.hpp"

namespace tovan::output {
namespace {

using conversation::DocumentContent;
using conversation::ErrorContent;
using conversation::Message;
using conversation::RedactedThinkingContent;
using conversation::SystemNotificationContent;
using conversation::SystemNotificationType;
using testing::on_fresh_thread;
using testing::Terminal;

Message assistant() { return Message::assistant(); }
Message thinking(std::string t) { return assistant().with_content(conversation::thinking_content(std::move(t), "")); }

// Colour off on a terminal: markdown goes through the highlighter, which ends each piece
// with a line break.
os::MapEnvironment plain_tty_env(bool show_thinking) {
  os::MapEnvironment env{{"NO_COLOR", ""}, {"RANDOM_THINKING_MESSAGES", "false"}};
  if (show_thinking) env.set("TOVAN_CLI_SHOW_THINKING", "true");
  return env;
}

TEST(RenderMessageTest, ItemsByKind) {
  Terminal term(true, plain_tty_env(false));
  Message m = assistant()
                  .with_text("Hello")
                  .with_content(conversation::ImageContent{"DATA", "image/png", {}, {}})
                  .with_content(conversation::thinking_content("hidden", ""))
                  .with_content(RedactedThinkingContent{"x"})
                  .with_content(SystemNotificationContent{SystemNotificationType::InlineMessage, "note", {}})
                  .with_content(ErrorContent{conversation::ErrorContentKind::Other, "bad"})
                  .with_content(DocumentContent{"d", "text/plain", {}});
  m.metadata.output_token_limit_reached = true;
  on_fresh_thread([&] { render_message(m, false); });
  EXPECT_EQ(term.out(),
            "Hello\nImage: [data: DATA, type: image/png]\n\nThinking:\nThinking was redacted\n\n· note\n\nerror: bad\n"
            "\nWarning: Response reached the model's output-token limit and may be incomplete.\n");
  EXPECT_EQ(term.err(), "WARNING: Message content type could not be rendered\n");

  term.clear();
  Message user = Message::user().with_text("u");
  user.metadata.output_token_limit_reached = true;
  Message hidden = assistant().with_text("secret");
  hidden.metadata.user_visible = false;
  hidden.metadata.output_token_limit_reached = true;
  on_fresh_thread([&] {
    render_message(user, false);
    render_message(hidden, false);
  });
  EXPECT_EQ(term.out(), "u\n");
}

TEST(RenderMessageTest, HistoryCountsVisibleMessages) {
  Terminal term(false);
  conversation::Conversation conv;
  conv.push(Message::user().with_id("1").with_text("a"));
  conv.push(assistant().with_id("2").with_text("b"));
  Message hidden = Message::user().with_id("3").with_text("c");
  hidden.metadata.user_visible = false;
  conv.push(hidden);
  conv.push(assistant().with_id("4").with_text("d"));
  on_fresh_thread([&] { render_message_history(conv, false); });
  EXPECT_EQ(term.out(), "\n  ↻ 3 messages restored\nabd\n");

  term.clear();
  on_fresh_thread([&] { render_message_history(conversation::Conversation{}, false); });
  EXPECT_EQ(term.out(), "");
}

TEST(RenderMessageStreamingTest, ThinkingRunsPrintUnderOneHeader) {
  Terminal term(true, plain_tty_env(true));
  on_fresh_thread([&] {
    StreamingBuffer buffer;
    bool open = false;
    for (const char* piece : {"Let", " me", " see"}) render_message_streaming(thinking(piece), buffer, open, false);
    EXPECT_TRUE(open);
    render_message_streaming(assistant().with_text("Done."), buffer, open, false);
    EXPECT_FALSE(open);
    render_message_streaming(thinking("again"), buffer, open, false);
    render_message_streaming(assistant().with_content(RedactedThinkingContent{"x"}), buffer, open, false);
    render_message_streaming(thinking(""), buffer, open, false);
  });
  EXPECT_EQ(term.out(), "\nThinking:\nLet me see\nDone.\n\nThinking:\nagain\n\nThinking:\nThinking was redacted\n");
}

TEST(RenderMessageStreamingTest, PendingTextIsForcedOutBeforeOtherItems) {
  Terminal term(true, plain_tty_env(false));
  on_fresh_thread([&] {
    StreamingBuffer buffer;
    bool open = false;
    render_message_streaming(assistant().with_text("**Ans"), buffer, open, false);
    EXPECT_EQ(term.out(), "");
    // Thinking that is not shown forces nothing out.
    render_message_streaming(thinking("t"), buffer, open, false);
    EXPECT_EQ(buffer.text(), "**Ans");
    render_message_streaming(
        assistant().with_content(conversation::tool_request_content(
            "id", conversation::CallToolRequestParams{{}, "load", {}, {}, {}})),
        buffer, open, false);
    EXPECT_EQ(term.out(), "**Ans\n");

    term.clear();
    Message limited = assistant().with_text("part *x");
    limited.metadata.output_token_limit_reached = true;
    render_message_streaming(limited, buffer, open, false);
    Message invisible = thinking("zz");
    invisible.metadata.user_visible = false;
    render_message_streaming(invisible, buffer, open, false);
    EXPECT_FALSE(open);
  });
  EXPECT_EQ(term.out(),
            "part \n*x\n\nWarning: Response reached the model's output-token limit and may be incomplete.\n");
}

TEST(RenderMessageStreamingTest, DocumentWarnsOnStandardErrorOnly) {
  Terminal term(false);
  on_fresh_thread([&] {
    StreamingBuffer buffer;
    bool open = false;
    render_message_streaming(assistant().with_content(DocumentContent{"d", "text/plain", {}}), buffer, open, false);
  });
  EXPECT_EQ(term.out(), "");
  EXPECT_EQ(term.err(), "WARNING: Message content type could not be rendered\n");
}

TEST(NoticesTest, NotificationsDriveTheIndicatorAndCreditsNotice) {
  Terminal term(true, plain_tty_env(false));
  on_fresh_thread([&] {
    render_message(assistant().with_content(
                       SystemNotificationContent{SystemNotificationType::ThinkingMessage, "Reading files", {}}),
                   false);
    EXPECT_EQ(thinking_message(), "Reading files");
    term.clear();
    render_message(assistant().with_content(SystemNotificationContent{
                       SystemNotificationType::CreditsExhausted, "Out of credits",
                       conversation::Json{{"top_up_url", "https://pay.example/top-up"}}}),
                   false);
    // The notice takes the indicator off the screen before it prints.
    EXPECT_EQ(thinking_message(), std::nullopt);
    render_message(assistant().with_content(SystemNotificationContent{
                       SystemNotificationType::CreditsExhausted, "Again", conversation::Json{{"top_up_url", 3}}}),
                   false);
  });
  EXPECT_EQ(term.out(), "\r\x1b[2K\nwarning: Out of credits\ntop up: https://pay.example/top-up\n\nwarning: Again\n");
}

TEST(ThinkingIndicatorTest, ShownOnlyOnATerminal) {
  {
    Terminal redirected(false, {{"TOVAN_CLI_SHOW_THINKING", "true"}});
    on_fresh_thread([] {
      EXPECT_FALSE(should_show_thinking());
      show_thinking();
      EXPECT_EQ(thinking_message(), std::nullopt);
      hide_thinking();
    });
    EXPECT_EQ(redirected.out(), "");
  }
  Terminal term(true, {{"NO_COLOR", ""}, {"RANDOM_THINKING_MESSAGES", "false"}});
  on_fresh_thread([] {
    hide_thinking();
    show_thinking();
    EXPECT_EQ(thinking_message(), "Thinking...  (Ctrl+C to interrupt)");
    set_thinking_message("Reading files");
    EXPECT_EQ(thinking_message(), "Reading files");
    hide_thinking();
    hide_thinking();
    EXPECT_EQ(thinking_message(), std::nullopt);
  });
  EXPECT_EQ(term.out(), "\r\x1b[2K⠋ Thinking...  (Ctrl+C to interrupt)\r\x1b[2K⠋ Reading files\r\x1b[2K");
}

TEST(ThinkingIndicatorTest, RandomPhraseByDefault) {
  Terminal term(true, {{"NO_COLOR", ""}});
  on_fresh_thread([] {
    show_thinking();
    const auto message = thinking_message();
    ASSERT_TRUE(message);
    const auto phrases = thinking_phrases();
    ASSERT_EQ(phrases.size(), 208u);
    EXPECT_EQ(phrases[147], phrases[168]);
    EXPECT_EQ(phrases[149], phrases[169]);
    bool found = false;
    for (auto p : phrases) found = found || *message == std::string(p) + "...  (Ctrl+C to interrupt)";
    EXPECT_TRUE(found) << *message;
    hide_thinking();
  });
}

}  // namespace
}  // namespace tovan::output
