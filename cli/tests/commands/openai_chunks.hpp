#pragma once
// Streamed chat-completion chunks, as the loopback provider sends them for `openai`.

#include <string>
#include <string_view>

namespace tovan::cli::testing {

// One chunk carrying `delta` (a JSON object's text) and no finish reason.
inline std::string openai_chunk(std::string_view delta) {
  return R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":)" +
         std::string(delta) + R"(,"finish_reason":null}]})";
}

// The last chunk, ending the choice for `reason` ("stop", "tool_calls").
inline std::string openai_finish(std::string_view reason) {
  return R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":")" +
         std::string(reason) + R"("}]})";
}

// The assistant's text as one chunk; `text` must not need JSON escaping.
inline std::string text_reply(std::string_view text) {
  return openai_chunk(R"({"role":"assistant","content":")" + std::string(text) + R"("})");
}

inline const std::string kStop = openai_finish("stop");

}  // namespace tovan::cli::testing
