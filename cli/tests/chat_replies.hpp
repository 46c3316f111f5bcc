#pragma once
// The loopback model's chunks built from JSON values, with the shared answers, and the
// texts read back out of the requests the program made.

#include <string>

#include <nlohmann/json.hpp>

#include "commands/tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {

// One chat-completion chunk carrying `delta`; it ends the choice when `finish` is given.
inline std::string chunk(const nlohmann::json& delta, const char* finish) {
  return openai_chunk(delta.dump(), finish ? nlohmann::json(finish).dump() : "null");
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
