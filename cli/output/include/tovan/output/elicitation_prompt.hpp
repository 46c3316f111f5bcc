#pragma once
// Asking the user for what an MCP elicitation requests: a single-choice list for one
// property with listed values, a yes/no approval for a schema without properties, or a
// form of one question per property.

#include "tovan/base/error.hpp"
#include "tovan/conversation/json.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/output/terminal_prompts.hpp"

namespace tovan::output {

struct ElicitationAnswer {
  conversation::ElicitationAction action = conversation::ElicitationAction::Cancel;
  // An object: property name to answer; empty for decline and cancel.
  conversation::Json content = conversation::Json::object();
};

[[nodiscard]] Result<ElicitationAnswer> prompt_elicitation(std::string_view message, const conversation::Json& schema,
                                                           TerminalPrompts& prompts);
// With the line prompts of the terminal.
[[nodiscard]] Result<ElicitationAnswer> prompt_elicitation(std::string_view message, const conversation::Json& schema);

}  // namespace tovan::output
