#pragma once
// Streamed chat-completion chunks, as the loopback provider sends them for `openai`.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovan/base/json.hpp"

namespace tovan::cli::testing {

// One chunk carrying `delta` (a JSON object's text) and `finish_reason` (JSON text: null
// or a quoted reason).
inline std::string openai_chunk(std::string_view delta, std::string_view finish_reason = "null") {
  return R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":)" +
         std::string(delta) + R"(,"finish_reason":)" + std::string(finish_reason) + "}]}";
}

// The last chunk, ending the choice for `reason` ("stop", "tool_calls").
inline std::string openai_finish(std::string_view reason) {
  return openai_chunk("{}", nlohmann::json(std::string(reason)).dump());
}

// The assistant's text as one chunk.
inline std::string text_reply(std::string_view text) {
  return openai_chunk(Json{{"role", "assistant"}, {"content", std::string(text)}}.dump());
}

inline const std::string kStop = openai_finish("stop");

}  // namespace tovan::cli::testing
