/*
 * Decides how a turn without tool calls ends, by taking the answer from the agent's final-output
 * slot and wrapping the outcome in a message.
 */
#include "final_output_steps.hpp"

#include <tovan/agent/log_target.hpp>
#include <tovan/log/log.hpp>

#include "agent_messages.hpp"

namespace tovan::agent {

FinalOutputTurnEnd final_output_turn_end(Agent& agent) {
  FinalOutputTurnEnd out;
  auto taken = agent.final_output().take_output();
  if (!taken) {
    return out;
  }
  // The outer optional said a tool is installed; this one says whether it holds an answer. Without
  // one, the model gets a user message telling it so.
  if (*taken) {
    out.kind = FinalOutputTurnEnd::Kind::Taken;
    out.message = final_output_message(**taken);
    return out;
  }
  log::warn(kLogTarget, "Final output tool has not been called yet. Continuing agent loop.");
  out.kind = FinalOutputTurnEnd::Kind::Nudged;
  out.message = conversation::Message::user().with_text(std::string(tool_pipeline::kFinalOutputNotCalled)).ensure_id();
  return out;
}

conversation::Message final_output_message(const std::string& output) { return assistant_text(output).ensure_id(); }

}  // namespace tovan::agent
