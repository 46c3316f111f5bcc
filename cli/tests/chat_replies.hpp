#pragma once
// The loopback model's streamed answers as `openai` sends them, built from JSON values,
// and the texts read back out of the requests the program made.

#include <string>

#include <nlohmann/json.hpp>

#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {

// One chat-completion chunk carrying `delta`; it ends the choice when `finish` is given.
inline std::string chunk(const nlohmann::json& delta, const char* finish) {
  nlohmann::json c{{"id", "c1"}, {"object", "chat.completion.chunk"}, {"model", "gpt-4o"}};
  c["choices"] = nlohmann::json::array(
      {nlohmann::json{{"index", 0}, {"delta", delta}, {"finish_reason", finish ? nlohmann::json(finish) : nlohmann::json()}}});
  return c.dump();
}

// The assistant's whole answer, then the end of the stream.
inline loopback::Reply text_answer(const std::string& text) {
  return loopback::Reply::sse_data({chunk(nlohmann::json{{"role", "assistant"}, {"content", text}}, nullptr),
                                    chunk(nlohmann::json::object(), "stop"), "[DONE]"});
}

// A message content's text: the string itself, or its parts' texts joined.
inline std::string text_of(const nlohmann::json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string all;
  if (content.is_array()) {
    for (const auto& part : content) all += part.value("text", "");
  }
  return all;
}

}  // namespace tovan::cli::testing
