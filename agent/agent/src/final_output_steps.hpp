#pragma once
// The reply loop's use of the final-output tool: at a turn end without tool calls the
// kept answer becomes the reply's last message, or the model is told to call the tool.

#include <optional>
#include <string>

#include <tovan/agent/agent.hpp>

namespace tovan::agent {

struct FinalOutputTurnEnd {
  enum class Kind { NoTool, Taken, Nudged };
  Kind kind = Kind::NoTool;
  // The answer as an assistant message, or the nudge for the model; both with ids.
  std::optional<conversation::Message> message;
};

// Takes the kept answer out of the tool (which then holds none).
FinalOutputTurnEnd final_output_turn_end(Agent& agent);

// The kept answer as the reply's closing assistant message.
conversation::Message final_output_message(const std::string& output);

}  // namespace tovan::agent
