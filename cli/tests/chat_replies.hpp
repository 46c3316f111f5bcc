#pragma once
// The loopback model's chunks built from JSON values, with the shared answers, and the
// texts read back out of the requests the program made.

#include <algorithm>
#include <string>
#include <vector>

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

// What one completion request offered and brought back: its tools' names and the tool
// results' texts (a string as it is, anything else as JSON).
struct SentRequest {
  std::vector<std::string> tools;
  std::vector<std::string> tool_results;
  bool offers(const std::string& name) const { return std::find(tools.begin(), tools.end(), name) != tools.end(); }
};

inline SentRequest sent_request(const std::string& body) {
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  SentRequest s;
  for (const auto& t : parsed.value("tools", nlohmann::json::array())) s.tools.push_back(t["function"].value("name", ""));
  for (const auto& m : parsed.value("messages", nlohmann::json::array())) {
    if (m.value("role", "") != "tool") continue;
    const auto content = m.value("content", nlohmann::json(""));
    s.tool_results.push_back(content.is_string() ? content.get<std::string>() : content.dump());
  }
  return s;
}

}  // namespace tovan::cli::testing
