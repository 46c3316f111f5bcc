/*
 * Checks what conversation messages look like once rendered, whole or streamed in deltas, together
 * with the thinking indicator that shares the same terminal line. Streaming carries two pieces of
 * state from call to call, both owned by the caller: a buffer of markdown that cannot be printed
 * yet, and a flag telling whether a thinking header is open. Most steps run on a new thread with
 * the theme reset, so that nothing kept from an earlier step colours the result. Expected strings
 * are compared byte for byte, including the erase sequences and the blank lines between items.
 */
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
// The empty second argument leaves the thinking content without a signature, since these tests
// look at its text alone.
Message thinking(std::string t) { return assistant().with_content(conversation::thinking_content(std::move(t), "")); }

// Colour off on a terminal: markdown goes through the highlighter, which ends each piece
// with a line break.
os::MapEnvironment plain_tty_env(bool show_thinking) {
  // Random phrases are switched off as well, because an indicator text picked by chance could not
  // be compared with a fixed string.
  os::MapEnvironment env{{"NO_COLOR", ""}, {"RANDOM_THINKING_MESSAGES", "false"}};
  if (show_thinking) env.set("TOVAN_CLI_SHOW_THINKING", "true");
  return env;
}

TEST(RenderMessageTest, ItemsByKind) {
  Terminal term(true, plain_tty_env(false));
  // One item of each kind in a single message, so the expected text also fixes the order and the
  // blank lines between them. The plain thinking item leaves no trace because showing it is not
  // enabled, whereas the redacted one prints its header and a fixed line regardless.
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
  // The document has no rendering; its warning goes to standard error and the items around it
  // still print.
  EXPECT_EQ(term.err(), "WARNING: Message content type could not be rendered\n");

  term.clear();
  Message user = Message::user().with_text("u");
  // The limit flag on a user message adds no warning, and a message hidden from the user prints
  // neither its text nor its warning. That leaves "u" as the whole output.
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


// Requests for the user's action name their kind and what they are about, whole and streamed.
TEST(RenderMessageTest, ActionRequiredItemsNameTheirKind) {
  using conversation::ActionRequired;
  Message m = assistant()
                  .with_content(ActionRequired{conversation::ToolConfirmation{"c1", "developer__shell", {}, "run?"}})
                  .with_content(ActionRequired{conversation::Elicitation{"e1", "Pick a colour", {}}})
                  .with_content(ActionRequired{conversation::ElicitationResponse{"e2", {}}})
                  .with_content(ActionRequired{conversation::ToolConfirmationResponse{"c2"}});
  // The detail after the colon depends on the kind: the tool name for a confirmation, the message
  // for an elicitation, and the id for the two responses.
  const std::string expected =
      "action_required(tool_confirmation): developer__shell\naction_required(elicitation): Pick a colour\n"
      "action_required(elicitation_response): e2\naction_required(tool_confirmation_response): c2\n";
  Terminal term(true, plain_tty_env(false));
  on_fresh_thread([&] { render_message(m, false); });
  EXPECT_EQ(term.out(), expected);

  term.clear();
  // The streaming path must give the same text as the whole one, so both are compared with one
  // string.
  on_fresh_thread([&] {
    streaming_markdown::StreamingBuffer buffer;
    bool open = false;
    render_message_streaming(m, buffer, open, false);
  });
  EXPECT_EQ(term.out(), expected);
  EXPECT_EQ(term.err(), "");
}
TEST(RenderMessageTest, HistoryCountsVisibleMessages) {
  Terminal term(false);
  conversation::Conversation conv;
  conv.push(Message::user().with_id("1").with_text("a"));
  conv.push(assistant().with_id("2").with_text("b"));
  Message hidden = Message::user().with_id("3").with_text("c");
  // Hidden messages are neither counted nor printed: four are pushed, but the line says 3 and "c"
  // is absent from the output.
  hidden.metadata.user_visible = false;
  conv.push(hidden);
  conv.push(assistant().with_id("4").with_text("d"));
  on_fresh_thread([&] { render_message_history(conv, false); });
  // The texts run together as "abd" because output that is not a terminal gets no added line
  // breaks.
  EXPECT_EQ(term.out(), "\n  ↻ 3 messages restored\nabd\n");

  term.clear();
  // An empty conversation prints no "0 messages" line either.
  on_fresh_thread([&] { render_message_history(conversation::Conversation{}, false); });
  EXPECT_EQ(term.out(), "");
}

TEST(RenderMessageStreamingTest, ThinkingRunsPrintUnderOneHeader) {
  Terminal term(true, plain_tty_env(true));
  on_fresh_thread([&] {
    streaming_markdown::StreamingBuffer buffer;
    bool open = false;
    // The first piece prints the header and sets the flag; the next two find it set and just
    // append, giving "Let me see" on one line.
    for (const char* piece : {"Let", " me", " see"}) render_message_streaming(thinking(piece), buffer, open, false);
    EXPECT_TRUE(open);
    // Ordinary text has to end the thinking line before it prints, which is where the line break
    // after "see" comes from. It also clears the flag, so the later piece "again" gets a header of
    // its own.
    render_message_streaming(assistant().with_text("Done."), buffer, open, false);
    EXPECT_FALSE(open);
    render_message_streaming(thinking("again"), buffer, open, false);
    // Redacted thinking does not join the open run: it closes that line and prints its own header.
    render_message_streaming(assistant().with_content(RedactedThinkingContent{"x"}), buffer, open, false);
    // An empty piece must not print a header with nothing below it.
    render_message_streaming(thinking(""), buffer, open, false);
  });
  EXPECT_EQ(term.out(), "\nThinking:\nLet me see\nDone.\n\nThinking:\nagain\n\nThinking:\nThinking was redacted\n");
}

TEST(RenderMessageStreamingTest, PendingTextIsForcedOutBeforeOtherItems) {
  Terminal term(true, plain_tty_env(false));
  on_fresh_thread([&] {
    streaming_markdown::StreamingBuffer buffer;
    bool open = false;
    // The bold marker is still unclosed, so the text waits in the buffer for a delta that may
    // complete it.
    render_message_streaming(assistant().with_text("**Ans"), buffer, open, false);
    EXPECT_EQ(term.out(), "");
    // Thinking that is not shown forces nothing out.
    render_message_streaming(thinking("t"), buffer, open, false);
    EXPECT_EQ(buffer.text(), "**Ans");
    // A tool request ends the wait: the buffered text is printed as it stands, with its marker
    // unstyled, so that it comes before whatever follows.
    render_message_streaming(
        assistant().with_content(conversation::tool_request_content(
            "id", conversation::CallToolRequestParams{{}, "load", {}, {}, {}})),
        buffer, open, false);
    EXPECT_EQ(term.out(), "**Ans\n");

    term.clear();
    Message limited = assistant().with_text("part *x");
    // Reaching the limit also forces out pending text. The unfinished "*x" must appear ahead of
    // the warning, not after it.
    limited.metadata.output_token_limit_reached = true;
    render_message_streaming(limited, buffer, open, false);
    Message invisible = thinking("zz");
    // A message the user may not see leaves the flag alone, or the next visible text would start
    // with a stray line break.
    invisible.metadata.user_visible = false;
    render_message_streaming(invisible, buffer, open, false);
    EXPECT_FALSE(open);
  });
  EXPECT_EQ(term.out(),
            "part *x\n\nWarning: Response reached the model's output-token limit and may be incomplete.\n");
}

// A reply streamed in the given deltas, then ended as the turn ends it.
void streamed(const std::vector<std::string>& deltas) {
  on_fresh_thread([&] {
    streaming_markdown::StreamingBuffer buffer;
    bool open = false;
    for (const auto& delta : deltas) render_message_streaming(assistant().with_text(delta), buffer, open, false);
    // Without this last step, text still held for an unfinished marker or an open last line would
    // be lost or left without its line break.
    flush_streamed_text(buffer);
  });
}

// Deltas join into the lines they make, however they split the markdown, and the reply's
// end closes its last line. Colour on, in the ANSI theme, so styles that a split broke show.
TEST(RenderMessageStreamingTest, DeltasJoinIntoTheirLines) {
  // The name is printed when a comparison fails, since the loop runs every case through the same
  // lines.
  struct Case {
    std::string name;
    std::vector<std::string> deltas;
    std::string shown;
  };
  const std::string bold = "\x1b[1m";
  const std::string code = "\x1b[36m";
  const std::string fence = "\x1b[90m";
  const std::string quote = "\x1b[32m";
  const std::string end = "\x1b[0m";
  // What has been printed cannot be restyled. In "a marker split stays plain" the "1" is already
  // out when ". first" arrives, so no list colour is possible, while "- " arrives complete and is
  // coloured. Text that could still become a marker is held: "a *" waits until "**bold**" is
  // whole. The quote closes its colour after "quo" and opens it again for "ted", so a delta does
  // not leave the terminal coloured.
  const std::vector<Case> cases{
      {"small deltas", {"The", " quick", " brown", " fox", " jumps", "."}, "The quick brown fox jumps.\n"},
      {"a delta ending in a line feed", {"One.\n", "Two."}, "One.\nTwo.\n"},
      {"paragraphs", {"One.\n\nTw", "o.\n\n"}, "One.\n\nTwo.\n\n"},
      {"bold split inside its marker", {"a *", "*bold*", "* b"}, "a " + bold + "**bold**" + end + " b\n"},
      {"code fence split", {"Run:\n``", "`py\nprint(1)\n", "``", "`\nok"},
       "Run:\n" + fence + "```py" + end + "\n" + code + "print(1)" + end + "\n" + fence + "```" + end + "\nok\n"},
      {"character split between deltas", {"na\xc3", "\xafve"}, "na\xc3\xafve\n"},
      {"quote goes on in its colour", {"> quo", "ted\n", "plain"},
       quote + "> quo" + end + quote + "ted" + end + "\nplain\n"},
      {"list item goes on", {"- ", "first"}, "\x1b[33m-\x1b[0m first\n"},
      {"a marker split stays plain", {"1", ". first"}, "1. first\n"},
      {"a rule split stays plain", {"-", "--\n"}, "---\n"},
      {"table after text", {"Sum:\n| a | b |\n", "|---|---|\n| 1 | 2 |\n", "done"},
       "Sum:\n| a | b |\n|---|---|\n| 1 | 2 |\ndone\n"},
  };
  for (const auto& c : cases) {
    // A new terminal for each case keeps the captured output separate, and the theme is fixed so
    // that the escapes are known.
    Terminal term(true, {{"TOVAN_CLI_THEME", "ansi"}});
    streamed(c.deltas);
    EXPECT_EQ(term.out(), c.shown) << c.name;
  }
}

// Off a terminal the deltas are written as they came, no line break added, but their
// control characters are shown all the same.
TEST(RenderMessageStreamingTest, RedirectedDeltasAreWrittenWithTheirControlsShown) {
  Terminal term(false);
  // The carriage return ends one delta and its line feed starts the next; the pair comes out as a
  // single line break. The title sequence is split as well, yet its escape and bell appear as \e
  // and ^G.
  streamed({"The", " quick\x1b[2J", " fox", ".\r", "\n\x1b]0;PW", "NED\x07"});
  EXPECT_EQ(term.out(), "The quick\\e[2J fox.\n\\e]0;PWNED^G");
}

// Escape sequences the model repeats, whole or split between deltas, reach the terminal
// made visible, never as the sequences they were.
TEST(RenderMessageStreamingTest, ModelTextReachesTheTerminalCleaned) {
  Terminal term(true, plain_tty_env(true));
  // The bytes c2 9b form one control character, U+009B, which terminals may take as the start of a
  // sequence, and here they arrive in separate deltas. The literal "\x9b" is closed before "2J"
  // because a hex escape would otherwise swallow the 2. U+202E reverses the text direction and is
  // spelled out for that reason.
  streamed({"safe \x1b]0;PW", "NED\x07 title", " \xc2", "\x9b" "2J", "\x1b[", "2J", "screen \u202e", "end"});
  EXPECT_EQ(term.out(), "safe \\e]0;PWNED^G title \\u009b2J\\e[2Jscreen \\u202eend\n");

  // Thinking pieces and the items printed whole, at a terminal and in a pipe.
  for (const bool tty : {true, false}) {
    Terminal shown(tty, plain_tty_env(true));
    on_fresh_thread([&] {
      streaming_markdown::StreamingBuffer buffer;
      bool open = false;
      render_message_streaming(thinking("think\x1b[2J"), buffer, open, false);
      render_message_streaming(assistant().with_content(ErrorContent{.message = "bad\x1b]0;x\x07"}), buffer, open, false);
      render_message(assistant().with_text("whole \x1b[1Atext"), false);
    });
    // Colour is off in this environment, so an escape byte found here could not be the printer's
    // own styling.
    EXPECT_EQ(shown.out().find('\x1b'), std::string::npos) << shown.out();
    EXPECT_EQ(shown.out().find('\x07'), std::string::npos) << shown.out();
    // Thinking shows only at a terminal.
    std::vector<std::string> texts{"bad\\e]0;x^G", "whole \\e[1Atext"};
    if (tty) texts.emplace_back("think\\e[2J");
    for (const auto& text : texts) {
      EXPECT_NE(shown.out().find(text), std::string::npos) << text << "\n" << shown.out();
    }
  }
}

TEST(RenderMessageStreamingTest, DocumentWarnsOnStandardErrorOnly) {
  Terminal term(false);
  on_fresh_thread([&] {
    streaming_markdown::StreamingBuffer buffer;
    bool open = false;
    render_message_streaming(assistant().with_content(DocumentContent{"d", "text/plain", {}}), buffer, open, false);
  });
  // Standard output stays empty, so a pipe reading the reply does not receive the warning as part
  // of it.
  EXPECT_EQ(term.out(), "");
  EXPECT_EQ(term.err(), "WARNING: Message content type could not be rendered\n");
}

TEST(NoticesTest, NotificationsDriveTheIndicatorAndCreditsNotice) {
  Terminal term(true, plain_tty_env(false));
  on_fresh_thread([&] {
    // The notification sets the indicator's text even though no show_thinking call came before it.
    render_message(assistant().with_content(
                       SystemNotificationContent{SystemNotificationType::ThinkingMessage, "Reading files", {}}),
                   false);
    EXPECT_EQ(thinking_message(), "Reading files");
    // Drops the indicator's first drawing, leaving the final check to start at the erase sequence.
    term.clear();
    render_message(assistant().with_content(SystemNotificationContent{
                       SystemNotificationType::CreditsExhausted, "Out of credits",
                       conversation::Json{{"top_up_url", "https://pay.example/top-up"}}}),
                   false);
    // The notice takes the indicator off the screen before it prints.
    EXPECT_EQ(thinking_message(), std::nullopt);
    // A top_up_url that is not a string is ignored: the notice prints without the link line. No
    // erase sequence comes before it either, as the indicator is already gone.
    render_message(assistant().with_content(SystemNotificationContent{
                       SystemNotificationType::CreditsExhausted, "Again", conversation::Json{{"top_up_url", 3}}}),
                   false);
  });
  EXPECT_EQ(term.out(), "\r\x1b[2K\nwarning: Out of credits\ntop up: https://pay.example/top-up\n\nwarning: Again\n");
}

TEST(ThinkingIndicatorTest, ShownOnlyOnATerminal) {
  {
    // The setting asks for thinking to be shown, but output that is not a terminal overrules it.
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
    // Hiding an indicator that is not shown writes nothing, here and at the second hide below. The
    // expected output therefore holds a single erase at its end.
    hide_thinking();
    show_thinking();
    EXPECT_EQ(thinking_message(), "Thinking...  (Ctrl+C to interrupt)");
    // A given message replaces the whole text, including the hint about Ctrl+C.
    set_thinking_message("Reading files");
    EXPECT_EQ(thinking_message(), "Reading files");
    hide_thinking();
    hide_thinking();
    EXPECT_EQ(thinking_message(), std::nullopt);
  });
  // A redraw first returns to the line start and erases it, or the longer old text would show
  // behind the shorter new one. The frame symbol stays the same because the fixture turns the
  // spinner's ticking off.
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
    // These phrases occur twice in the list. Removing the repeats would change the count of 208
    // and shift the positions after them.
    EXPECT_EQ(phrases[147], phrases[168]);
    EXPECT_EQ(phrases[149], phrases[169]);
    bool found = false;
    // The choice is random, so the test accepts any phrase from the list as long as the fixed
    // ending follows it.
    for (auto p : phrases) found = found || *message == std::string(p) + "...  (Ctrl+C to interrupt)";
    EXPECT_TRUE(found) << *message;
    hide_thinking();
  });
}

}  // namespace
}  // namespace tovan::output
