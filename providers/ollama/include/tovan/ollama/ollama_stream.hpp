#pragma once
// The answer of an Ollama chat request: body lines under a stall time-out, read as chat
// completions, with tool calls that the model wrote as "<function=...>" text turned into
// tool requests at the end, every item written to the request log.

#include <cstdint>
#include <string>

#include "tovan/http/http_client.hpp"
#include "tovan/provider/message_stream.hpp"
#include "tovan/provider/request_log.hpp"

namespace tovan::ollama {

// "Ollama stream stalled: no data received for {seconds}s. ..."
std::string stall_text(std::uint64_t seconds);

// Watches the text of an answer for "<function=": once it appears, all-text pieces are held
// back and the whole text is parsed into tool requests when the answer ends. Other pieces
// (tool requests, thinking) pass at once.
provider::MessageStreamPtr xml_tool_call_stream(provider::MessageStreamPtr inner);

provider::MessageStreamPtr stream_ollama_response(http::HttpResponse response, provider::RequestLog log,
                                                  std::uint64_t stall_timeout_secs);

}  // namespace tovan::ollama
