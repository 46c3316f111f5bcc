#pragma once
// The loopback provider's whole answers as `openai` streams them: a text, or one tool call.

#include <string>

#include "tovan/base/json.hpp"

#include "openai_chunks.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {

// The assistant's text, then the end of the stream.
inline loopback::Reply text_answer(std::string_view text) {
  return loopback::Reply::sse_data({text_reply(text), kStop, "[DONE]"});
}

inline loopback::Reply tool_call(const std::string& name, const Json& arguments,
                                 const std::string& id = "call_1") {
  Json call{
      {"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  Json delta{{"role", "assistant"}, {"tool_calls", Json::array({call})}};
  return loopback::Reply::sse_data({openai_chunk(delta.dump()), openai_finish("tool_calls"), "[DONE]"});
}

// A call of the shell tool, by default the developer extension's, running `command`.
inline loopback::Reply shell_call(const std::string& command, const std::string& tool = "developer__shell") {
  return tool_call(tool, {{"command", command}});
}

}  // namespace tovan::cli::testing
