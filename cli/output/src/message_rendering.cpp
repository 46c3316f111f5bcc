/*
 * Prints conversation messages to the console, either whole or as streamed deltas. History replay
 * goes through render_message, which prints each item at once, while render_message_streaming
 * passes text through a StreamingBuffer that the caller owns and keeps between deltas. Both work
 * from cleaned copies and hand items other than text and thinking to render_other. In the
 * streaming path the buffer is flushed before visible thinking or another kind of item is printed;
 * otherwise that item would appear ahead of text that arrived before it. Text still held when the
 * stream ends comes out through flush_streamed_text or end_streamed_message.
 */
#include "tovan/output/message_rendering.hpp"

#include <ostream>

#include "tovan/streaming_markdown/code_block_truncation.hpp"
#include "tovan/output/console.hpp"
#include "tovan/output/markdown.hpp"
#include "tovan/output/notices.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/output/thinking.hpp"
#include "tovan/output/tool_request.hpp"
#include "tovan/output/tool_result.hpp"

namespace tovan::output {

using namespace conversation;

namespace {

void thinking_header() {
  *console().out << '\n' << out_style("Thinking:", Style::Dim | Style::Italic) << '\n';
}

// The items both renderers print alike: everything but text and thinking.
void render_other(const MessageContent& item, Theme theme, bool debug) {
  auto& out = *console().out;
  // Text and thinking match no branch and print nothing here, because each renderer deals with
  // them before calling this function.
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ImageContent>) {
          out << "Image: [data: " << c.data << ", type: " << c.mime_type << "]\n";
        } else if constexpr (std::is_same_v<T, ToolRequest>) {
          render_tool_request(c, theme, debug);
        } else if constexpr (std::is_same_v<T, ToolResponse>) {
          render_tool_response(c, debug);
        } else if constexpr (std::is_same_v<T, ActionRequired>) {
          std::visit(
              [&](const auto& d) {
                using D = std::decay_t<decltype(d)>;
                if constexpr (std::is_same_v<D, ToolConfirmation>) {
                  out << "action_required(tool_confirmation): " << d.tool_name << '\n';
                } else if constexpr (std::is_same_v<D, Elicitation>) {
                  out << "action_required(elicitation): " << d.message << '\n';
                } else if constexpr (std::is_same_v<D, ElicitationResponse>) {
                  out << "action_required(elicitation_response): " << d.id << '\n';
                } else {
                  // Catches the one kind of action not tested above, so a new alternative would be
                  // printed under this label until it gets its own branch.
                  out << "action_required(tool_confirmation_response): " << d.id << '\n';
                }
              },
              c.data);
        } else if constexpr (std::is_same_v<T, RedactedThinkingContent>) {
          thinking_header();
          print_markdown("Thinking was redacted", theme);
        } else if constexpr (std::is_same_v<T, SystemNotificationContent>) {
          switch (c.notification_type) {
            case SystemNotificationType::ThinkingMessage:
            case SystemNotificationType::ProgressMessage:
              // Both kinds only change the thinking display; no line is written to out here.
              show_thinking();
              set_thinking_message(c.msg);
              break;
            case SystemNotificationType::InlineMessage:
              hide_thinking();
              out << '\n' << out_style("·", Style::Dim) << ' ' << c.msg << '\n';
              break;
            case SystemNotificationType::CreditsExhausted:
              render_credits_exhausted(c);
              break;
          }
        } else if constexpr (std::is_same_v<T, ErrorContent>) {
          hide_thinking();
          out << '\n' << out_style("error:", Style::Red | Style::Bold) << ' ' << c.message << '\n';
        } else if constexpr (std::is_same_v<T, DocumentContent> || std::is_same_v<T, ToolConfirmationRequest>) {
          *console().err << "WARNING: Message content type could not be rendered\n";
        }
      },
      item);
}

// Streamed pieces leave their last line open for the next; whatever comes after the
// text starts on a line of its own at a terminal, and so does the text of another
// message in a pipe too (`end_line`).
void force_flush(streaming_markdown::StreamingBuffer& buffer, Theme theme, bool end_line = false) {
  // Has to be read before the flush, since it describes the line as it stood before the pending
  // text: print_markdown_piece needs to know what the new piece continues.
  const std::string line_start = buffer.open_line();
  const std::string pending = buffer.flush();
  if (!pending.empty()) print_markdown_piece(pending, line_start, theme);
  // With nothing pending, the line already on screen decides whether a break is missing. For
  // example, an open line "Hel" with pending "lo" is judged by "lo": a terminal gets a newline, a
  // pipe gets one only with `end_line`.
  const std::string_view last = pending.empty() ? std::string_view(line_start) : std::string_view(pending);
  if ((end_line || console().out_is_tty) && !last.empty() && last.back() != '\n') *console().out << '\n';
}

// What a message shows: its outside text cleaned, at a terminal and in a pipe alike, so
// only the printers' own styling drives what reads it.
Message shown_copy(const Message& visible) { return cleaned_for_display(visible); }

}  // namespace

void flush_streamed_text(streaming_markdown::StreamingBuffer& buffer) { force_flush(buffer, current_theme()); }

void end_streamed_message(streaming_markdown::StreamingBuffer& buffer) { force_flush(buffer, current_theme(), true); }

void render_message(const Message& message, bool debug) {
  // The flag on the message hides it as a whole; user_visible_copy then deals with what remains of
  // a message that is shown.
  if (!message.metadata.user_visible) return;
  const Message visible = shown_copy(user_visible_copy(message));
  const Theme theme = current_theme();
  auto& out = *console().out;
  for (const auto& item : visible.content) {
    if (const auto* text = std::get_if<TextContent>(&item)) {
      print_markdown(text->text, theme);
    } else if (const auto* thinking = std::get_if<ThinkingContent>(&item)) {
      // The header is printed only once there is thinking to put under it, so empty or
      // switched-off thinking leaves no bare heading.
      if (!thinking->thinking.empty() && should_show_thinking()) {
        thinking_header();
        print_markdown(thinking->thinking, theme);
      }
    } else {
      render_other(item, theme, debug);
    }
  }
  if (message.role == Role::Assistant && message.metadata.output_token_limit_reached) warn_output_token_limit();
  out.flush();
  // Resets the stream's error flags, so one failed write does not silence every later one.
  out.clear();
}

void render_message_history(const Conversation& conversation, bool debug) {
  const auto messages = conversation.user_visible_messages();
  // An empty history prints nothing at all, not even the "restored" line.
  if (messages.empty()) return;
  auto& out = *console().out;
  out << '\n'
      << "  " << out_style("↻", Style::Cyan) << ' '
      << out_style(std::to_string(messages.size()) + " messages restored", Style::Dim) << '\n';
  for (const auto& m : messages) render_message(m, debug);
  out << '\n';
}

// Renders one delta of a message. `thinking_open` carries over from call to call: it is true while
// the last visible output was streamed thinking, so the header is printed once for a run of
// thinking deltas and the run is closed by the first item of another kind.
void render_message_streaming(const Message& message, streaming_markdown::StreamingBuffer& buffer, bool& thinking_open, bool debug) {
  if (!message.metadata.user_visible) return;
  // Kept beside the cleaned copy because the two are read by the same index below. That holds
  // because cleaned_for_display rewrites items in place and neither adds nor drops any.
  const Message raw = user_visible_copy(message);
  const Message visible = shown_copy(raw);
  const Theme theme = current_theme();
  auto& out = *console().out;
  for (std::size_t i = 0; i < visible.content.size(); ++i) {
    const MessageContent& item = visible.content[i];
    const auto* thinking = std::get_if<ThinkingContent>(&item);
    if (thinking == nullptr && thinking_open) {
      out << '\n';
      thinking_open = false;
    }
    // Text goes into the buffer as it came and is cleaned when printed, once the buffer
    // has joined what the deltas split (an escape sequence, a character).
    if (const auto* text = std::get_if<TextContent>(&raw.content[i])) {
      // Taken before the push, which may change which line is open.
      const std::string line_start = buffer.open_line();
      // A push may yield nothing while the buffer waits for more text; then nothing is printed for
      // this delta.
      if (auto chunk = buffer.push(text->text)) print_markdown_piece(streaming_markdown::truncate_code_block(*chunk), line_start, theme);
    } else if (thinking != nullptr) {
      // Hidden thinking is skipped before the flush, so it does not force out text that the buffer
      // is still holding.
      if (thinking->thinking.empty() || !should_show_thinking()) continue;
      force_flush(buffer, theme);
      if (!thinking_open) {
        thinking_header();
        thinking_open = true;
      }
      // Printed as it comes, without markdown, since a delta may stop in the middle of a
      // construct. The flush makes each piece show up at once.
      out << out_style(thinking->thinking, Style::Dim);
      out.flush();
    } else {
      force_flush(buffer, theme);
      render_other(item, theme, debug);
    }
  }
  if (message.role == Role::Assistant && message.metadata.output_token_limit_reached) {
    // The held text belongs to the response the warning is about, so it has to come out first.
    force_flush(buffer, theme);
    warn_output_token_limit();
  }
  out.flush();
  out.clear();
}

}  // namespace tovan::output
