#pragma once
// Whole messages and streamed reply pieces, printed item by item: text as markdown,
// thinking, tool requests and results, notices and errors.

#include "tovan/conversation/conversation.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/streaming_markdown/streaming_buffer.hpp"
#include "tovan/output/theme.hpp"

namespace tovan::output {

void render_message(const conversation::Message& message, bool debug);
// The restored conversation of a resumed session, under a count of its messages.
void render_message_history(const conversation::Conversation& conversation, bool debug);
// One assistant message of a streamed reply: text goes through the buffer, which is
// forced out before anything else; a run of thinking pieces prints under one header.
void render_message_streaming(const conversation::Message& message, streaming_markdown::StreamingBuffer& buffer, bool& thinking_open,
                              bool debug);
// The reply's end: what the buffer still holds printed, and the last line of the reply's
// text ended on a terminal (the streamed pieces leave it open).
void flush_streamed_text(streaming_markdown::StreamingBuffer& buffer);
// The text of another message follows (a command's confirmation, then the model's answer):
// what the buffer holds printed and its last line ended, at a terminal and in a pipe.
void end_streamed_message(streaming_markdown::StreamingBuffer& buffer);

}  // namespace tovan::output
