#pragma once
// The loopback provider's answer that calls one tool, as `openai` streams it.

#include <string>

#include <nlohmann/json.hpp>

#include "openai_chunks.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {

inline loopback::Reply tool_call(const std::string& name, const nlohmann::ordered_json& arguments,
                                 const std::string& id = "call_1") {
  nlohmann::ordered_json call{
      {"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
  nlohmann::ordered_json delta{{"role", "assistant"}, {"tool_calls", nlohmann::ordered_json::array({call})}};
  return loopback::Reply::sse_data({openai_chunk(delta.dump()), openai_finish("tool_calls"), "[DONE]"});
}

}  // namespace tovan::cli::testing
