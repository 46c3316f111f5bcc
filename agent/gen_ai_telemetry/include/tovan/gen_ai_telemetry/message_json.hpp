#pragma once
// The generative-AI message form of a conversation message: the object that span
// attributes such as "gen_ai.input.messages" carry, one per message.
//
//   {"role":"assistant","parts":[{"type":"text","content":"Hi"},
//                                {"type":"tool_call","id":"c1","name":"x","arguments":{}}]}

#include <tovan/conversation/json.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::gen_ai_telemetry {

// The part object of one content item.
[[nodiscard]] conversation::Json content_part_json(const conversation::MessageContent& item);

// "role" ("tool" when every item is a tool response) and "parts"; consecutive text parts,
// and consecutive reasoning parts, are joined into one.
[[nodiscard]] conversation::Json message_json(const conversation::Message& message);

}  // namespace tovan::gen_ai_telemetry
