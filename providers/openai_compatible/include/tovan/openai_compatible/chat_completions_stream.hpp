#pragma once
// The body of a streamed chat-completions answer as a message stream: lines cut as the
// bytes arrive, parsed, and each item written to the request log before it goes out.

#include <chrono>
#include <cstddef>
#include <string>

#include "tovan/http/http_client.hpp"
#include "tovan/wire_formats/openai_stream.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/request_log.hpp"

namespace tovan::openai_compatible {

// What one streamed answer may send in whole lines, all told: far above any real answer,
// images included. Past it the stream fails; the open line has its own bound (kMaxLineBytes).
inline constexpr std::size_t kMaxStreamBytes = std::size_t{64} << 20U;

// Lines of a response body: cut at "\n", one "\r" before it dropped, a last unterminated
// line kept. A line that is not UTF-8, a failed read and lines past kMaxStreamBytes are
// read errors.
std::unique_ptr<wire_formats::openai::LineSource> body_lines(http::HttpResponse response);
// The same for a server that may go quiet mid-answer: the first line is awaited without a
// limit of its own; each later wait ends after `stall`, counted from when the line is asked
// for, with a read error carrying `stall_text`.
std::unique_ptr<wire_formats::openai::LineSource> body_lines(http::HttpResponse response,
                                                                  std::chrono::milliseconds stall,
                                                                  std::string stall_text);

// The outer layer of every stream adapter: each item of `inner` is written to the request
// log before it goes out; a failed write ends the stream with ExecutionError.
provider::MessageStreamPtr logged_stream(provider::MessageStreamPtr inner, provider::RequestLog log);

provider::MessageStreamPtr chat_completions_stream(http::HttpResponse response, provider::RequestLog log);
// The same over any line source (other transports, tests).
provider::MessageStreamPtr chat_completions_stream(std::unique_ptr<wire_formats::openai::LineSource> lines,
                                                   provider::RequestLog log);

}  // namespace tovan::openai_compatible
